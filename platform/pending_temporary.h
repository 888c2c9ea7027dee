// The temporary file that a FileWriter is filling, removed when the process
// is ended by a signal. A write that replaces its target goes through a
// hidden file in the target's folder; without this a Ctrl-C, a kill or a
// closed terminal in the middle of a long run would leave that file behind,
// as large as the output written so far.
//
// One slot for the whole process: the first writer to claim it is the one
// cleaned up (a program writes one output at a time; a second writer at the
// same moment is simply not covered). Writers on different threads may claim
// and release it at the same time, and a signal may be handled on any thread.
#pragma once

namespace linemint::platform {

// Installs handlers for every signal that ends a process by default and is
// not a fault (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, the timers, user,
// I/O, power and stack-fault signals, SIGXFSZ, SIGXCPU, SIGABRT and the
// real-time ones) that remove the pending temporary file, if there is one,
// and then end the process by the same signal with its default action, so
// that the exit status still says which signal it was. Only signals whose
// action is still the default get one: one that the process inherited as
// ignored stays ignored, and a handler installed before (a profiler's) stays.
// A child made by fork starts with an empty slot, so that a signal ending it
// leaves the parent's file alone. Call once at start-up, before any writer
// opens.
void removePendingTemporaryOnSignals() noexcept;

// Makes a temporary file named nameTemplate, its trailing XXXXXX replaced in
// place by random letters and digits, in the folder open as `folder` (an
// O_PATH descriptor will do), as mkostemp does for a path: O_RDWR | O_CREAT |
// O_EXCL with flags added, mode 0600, never through a link. Records it as
// owner's pending temporary file, when no other owner holds the slot and the
// name fits (else the file is made all the same, and not covered). No signal
// comes between the making and the recording: this thread holds signals back
// meanwhile, and a handler on another thread waits until the file is made (at
// most a second) before it removes it; once a handler has begun to end the
// process, no file is made (EINTR). Returns the descriptor, or -1 with errno
// set. REQUIRES: folder stays open until the slot is released.
int makePendingTemporary(const void* owner, int folder, char* nameTemplate, int flags) noexcept;

// Empties the slot if owner holds it. Call after the file is renamed away or
// removed.
void releasePendingTemporary(const void* owner) noexcept;

}  // namespace linemint::platform
