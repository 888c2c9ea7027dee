// The temporary file that a FileWriter is filling, removed when the process
// is ended by a signal. A write that replaces its target goes through a
// hidden file in the target's folder; without this a Ctrl-C, a kill or a
// closed terminal in the middle of a long run would leave that file behind,
// as large as the output written so far.
//
// One slot for the whole process: the first writer to claim it is the one
// cleaned up (a program writes one output at a time; a second writer at the
// same moment is simply not covered).
#pragma once

#include <signal.h>

namespace linemint::platform {

// Holds back every signal in the calling thread for its lifetime; those that
// arrive meanwhile are delivered when it ends. Around the making and the
// claiming of a temporary file, so that no signal comes between the two and
// finds the file not yet claimed.
class SignalsHeld {
 public:
  SignalsHeld() noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Installs handlers for every signal that ends a process by default and is
// not a fault (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, the timers, user,
// I/O, power and stack-fault signals, SIGXFSZ, SIGXCPU, SIGABRT and the
// real-time ones) that remove the pending temporary file, if there is one,
// and then end the process by the same signal with its default action, so
// that the exit status still says which signal it was. Only signals whose
// action is still the default get one: one that the process inherited as
// ignored stays ignored, and a handler installed before (a profiler's) stays.
// Call once at start-up, before any writer opens.
void removePendingTemporaryOnSignals() noexcept;

// Records path as the pending temporary file of owner, when no other owner
// holds the slot and the path fits (a path that does not fit is not
// covered). Returns whether it was recorded.
bool claimPendingTemporary(const void* owner, const char* path) noexcept;

// Empties the slot if owner holds it. Call after the file is renamed away or
// removed.
void releasePendingTemporary(const void* owner) noexcept;

}  // namespace linemint::platform
