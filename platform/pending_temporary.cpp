#include "platform/pending_temporary.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace linemint::platform {

namespace {

// The slot's states. An owner moves it from free to making (its file being
// made), to set, and back to free. A handler that ends the process moves it
// to ended: from set through removing (the file being removed), or straight
// from free, so that no writer makes a file after the handler has looked.
// Nothing leaves ended.
enum SlotState : int { kFree, kMaking, kSet, kRemoving, kEnded };

// Layout: the file's folder (a descriptor) and name, NUL-terminated, written
// only by the owner while the state is making and read by a handler once it
// has moved the state from set to removing; the state; the owner, whose claim
// is a compare-exchange from null. Lock-free atomics, so that handlers may use
// them.
int gFolder = -1;
char gName[512];
std::atomic<int> gState{kFree};
std::atomic<const void*> gOwner{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const void*>::is_always_lock_free);

// Whether a second has passed since start.
bool aSecondSince(const timespec& start) {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long elapsed = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
  return elapsed >= 1000000000LL;
}

void removeAndReraise(int signal) {
  // Only async-signal-safe calls here: clock_gettime, unlinkat, sigaction and
  // raise. Every signal is blocked while a handler runs, so no handler nests
  // in another on one thread; but the same or another signal may be handled
  // on another thread meanwhile. While a writer is making its file (on a
  // thread that holds signals back) or another handler is removing it, this
  // one waits, for at most a second, so that the process does not end with
  // the file still there. A free slot is ended at once: a writer on another
  // thread then makes no file.
  const int savedErrno = errno;
  timespec start{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int state = gState.load();
    if (state == kSet && gState.compare_exchange_strong(state, kRemoving)) {
      ::unlinkat(gFolder, gName, 0);
      gState.store(kEnded);
      break;
    }
    if (state == kFree && gState.compare_exchange_strong(state, kEnded)) break;
    if (state == kEnded || ((state == kMaking || state == kRemoving) && aSecondSince(start))) break;
  }
  // The default action ends the process once this handler returns: the
  // signal raised here is blocked until then.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  errno = savedErrno;
  ::raise(signal);
}

// Holds back every signal in the calling thread for its lifetime; those that
// arrive meanwhile are delivered when it ends, or to another thread.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t all;
    sigfillset(&all);
    (void)::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Makes the file `name` in folder, its trailing XXXXXX replaced in place by
// random letters and digits, as mkostemp does for a path: created, never
// opened where something already is (O_EXCL, nor through a link), mode 0600.
int makeTemporaryIn(int folder, char* name, int flags) noexcept {
  const std::size_t n = std::strlen(name);
  if (n < 6 || std::memcmp(name + n - 6, "XXXXXX", 6) != 0) {
    errno = EINVAL;
    return -1;
  }
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      // No random bytes yet (early boot): the time, the process and the
      // attempt, mixed; O_EXCL keeps even a guessed name safe.
      timespec now{};
      (void)::clock_gettime(CLOCK_REALTIME, &now);
      bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
             (static_cast<uint64_t>(::getpid()) << 40) ^ attempt;
      bits ^= bits >> 33;
      bits *= 0xff51afd7ed558ccdULL;
      bits ^= bits >> 33;
    }
    for (std::size_t i = n - 6; i < n; ++i) {
      name[i] = kLetters[bits % (sizeof kLetters - 1)];
      bits /= sizeof kLetters - 1;
    }
    const int fd = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | flags, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// In the child of a fork the slot still names the parent's file, which is
// not the child's to remove: a child ended by a signal took the parent's
// temporary file away, and the parent's commit then failed. The child starts
// with a free slot of its own instead. A slot that a handler has ended stays
// ended.
void freeTheSlotInAChild() noexcept {
  const int state = gState.load();
  if (state == kSet || state == kMaking) {
    gState.store(kFree);
    gOwner.store(nullptr);
  }
}

}  // namespace

void removePendingTemporaryOnSignals() noexcept {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  (void)::pthread_once(&once, [] { (void)::pthread_atfork(nullptr, nullptr, freeTheSlotInAChild); });
  // Every signal that ends a process by default and may come from outside
  // or from the process's own limits: Ctrl-C and Ctrl-\, kill, a closed
  // terminal or pipe, timers and user signals (timeout -s, scripts), the file
  // size and CPU limits (ulimit -f, -t), abort, and the real-time signals.
  // Faults and traps (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) are
  // left alone.
  auto install = [](int signal) {
    struct sigaction old{};
    // Only where the default action holds: a signal ignored by the parent
    // stays ignored, and a handler set before main (a profiler's SIGPROF, a
    // preloaded tool's) stays in place.
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
      return;
    }
    // Not reset on entry (SA_RESETHAND): a repeat of the signal handled on
    // another thread would end the process before the file is removed.
    struct sigaction action{};
    action.sa_handler = removeAndReraise;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    (void)::sigaction(signal, &action, nullptr);
  };
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2,
                           SIGIO, SIGPWR, SIGSTKFLT, SIGXFSZ, SIGXCPU, SIGABRT}) {
    install(signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
}

int makePendingTemporary(const void* owner, int folder, char* nameTemplate, int flags) noexcept {
  // A signal on this thread between the making and the recording would leave
  // the file; one on another thread waits in its handler while the state is
  // making.
  const SignalsHeld held;
  const auto ending = [] {
    const int state = gState.load();
    return state == kRemoving || state == kEnded;
  };
  const std::size_t n = std::strlen(nameTemplate);
  const void* none = nullptr;
  if (owner == nullptr || n >= sizeof gName || !gOwner.compare_exchange_strong(none, owner)) {
    // Not covered; but once a handler is ending the process, no file at all.
    if (ending()) {
      errno = EINTR;
      return -1;
    }
    return makeTemporaryIn(folder, nameTemplate, flags);
  }
  // The owner's claim comes first; the state then goes from free to making
  // unless a handler has ended the slot (the process is ending).
  int state = kFree;
  if (!gState.compare_exchange_strong(state, kMaking)) {
    gOwner.store(nullptr);
    errno = EINTR;
    return -1;
  }
  gFolder = folder;
  std::memcpy(gName, nameTemplate, n + 1);
  const int fd = makeTemporaryIn(gFolder, gName, flags);
  const int madeErrno = errno;
  if (fd >= 0) {
    std::memcpy(nameTemplate, gName, n);
    gState.store(kSet);
  } else {
    gState.store(kFree);
    gOwner.store(nullptr);
  }
  errno = madeErrno;
  return fd;
}

void releasePendingTemporary(const void* owner) noexcept {
  if (owner == nullptr || gOwner.load() != owner) return;
  // A handler that has taken the slot is removing the file and ending the
  // process; the slot then stays as it is.
  int expected = kSet;
  if (gState.compare_exchange_strong(expected, kFree)) gOwner.store(nullptr);
}

}  // namespace linemint::platform
