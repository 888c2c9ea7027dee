#include "platform/pending_temporary.h"

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace linemint::platform {

namespace {

// The slot's states. An owner moves it from free to making (its file being
// made), to set, and back to free; a handler moves it from set to removing
// and then removed, after which the process ends and nothing frees it.
enum SlotState : int { kFree, kMaking, kSet, kRemoving, kRemoved };

// Layout: the path, NUL-terminated, written only by the owner while the state
// is making and read by a handler once it has moved the state from set to
// removing; the state; the owner, whose claim is a compare-exchange from
// null. Lock-free atomics, so that handlers may use them.
char gPath[8192];
std::atomic<int> gState{kFree};
std::atomic<const void*> gOwner{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const void*>::is_always_lock_free);

// Waits, for at most a second, while a writer on another thread is making
// its file or another handler is removing it. The writer holds signals back
// while it makes the file, so this never waits on its own thread.
void waitForSlot() {
  timespec start{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const int state = gState.load();
    if (state != kMaking && state != kRemoving) return;
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 1) return;
  }
}

extern "C" void removeAndReraise(int signal) {
  // Only async-signal-safe calls here: clock_gettime, unlink and raise.
  // SA_RESETHAND has put the default action back, and the signal is blocked
  // until the handler returns, so it ends the process then.
  const int savedErrno = errno;
  waitForSlot();
  int expected = kSet;
  if (gState.compare_exchange_strong(expected, kRemoving)) {
    ::unlink(gPath);
    gState.store(kRemoved);
  }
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

}  // namespace

void removePendingTemporaryOnSignals() noexcept {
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
    struct sigaction action{};
    action.sa_handler = removeAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    (void)::sigaction(signal, &action, nullptr);
  };
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2,
                           SIGIO, SIGPWR, SIGSTKFLT, SIGXFSZ, SIGXCPU, SIGABRT}) {
    install(signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
}

int makePendingTemporary(const void* owner, char* pathTemplate, int flags) noexcept {
  // A signal on this thread between the making and the recording would leave
  // the file; one on another thread waits in its handler while the state is
  // making.
  const SignalsHeld held;
  const std::size_t n = std::strlen(pathTemplate);
  const void* none = nullptr;
  if (owner == nullptr || n >= sizeof gPath || !gOwner.compare_exchange_strong(none, owner)) {
    return ::mkostemp(pathTemplate, flags);
  }
  // The slot was free: its last owner released it (a handler that took it
  // ends the process and never frees the owner).
  std::memcpy(gPath, pathTemplate, n + 1);
  gState.store(kMaking);
  const int fd = ::mkostemp(gPath, flags);
  const int madeErrno = errno;
  if (fd >= 0) {
    std::memcpy(pathTemplate, gPath, n);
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
