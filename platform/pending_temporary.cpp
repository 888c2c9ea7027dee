#include "platform/pending_temporary.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace linemint::platform {

namespace {

// Layout: the path, NUL-terminated; whether it is set (read by the handler,
// so it is a sig_atomic_t written only after the path is complete); who set
// it (touched outside handlers only).
char gPath[8192];
volatile std::sig_atomic_t gSet = 0;
const void* gOwner = nullptr;

extern "C" void removeAndReraise(int signal) {
  // Only async-signal-safe calls here: unlink and raise. SA_RESETHAND has put
  // the default action back, and the signal is blocked until the handler
  // returns, so it ends the process then.
  if (gSet != 0) ::unlink(gPath);
  ::raise(signal);
}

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

SignalsHeld::SignalsHeld() noexcept {
  sigset_t all;
  sigfillset(&all);
  (void)::pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsHeld::~SignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool claimPendingTemporary(const void* owner, const char* path) noexcept {
  const std::size_t n = std::strlen(path);
  if (gOwner != nullptr || n >= sizeof gPath) return false;
  std::memcpy(gPath, path, n + 1);
  gOwner = owner;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gSet = 1;
  return true;
}

void releasePendingTemporary(const void* owner) noexcept {
  if (gOwner != owner || owner == nullptr) return;
  gSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gOwner = nullptr;
}

}  // namespace linemint::platform
