// A file written in pieces, with the guarantees of writeWholeFile: a regular
// file (existing or new) is replaced atomically through a temporary file in
// the same folder, which is written, given the old file's permission bits and
// owner (see file_io.h), flushed with fsync when asked and renamed over the
// target, whose folder is then flushed too (an
// existing file that the process may not write is refused, EACCES). A device
// or FIFO is written through in place. A symbolic link is followed: the file
// that it names is replaced and the link itself stays, and the mode and owner
// kept are that file's. As Linux's protected_symlinks does, a link in a
// sticky folder that anyone may write (/tmp) is not followed (EACCES) unless
// it belongs to this user or to the folder's owner. A name of one of the
// process's own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor, wherever it leads, as
// standard output is: a file that the shell opened for appending is appended
// to, not replaced. Another process's (/proc/PID/fd/N, or any link of the
// kernel's under /proc) is opened through that link, to the open file it
// stands for: a pipe, FIFO or device is written, a regular file appended to.
//
// While a replacing write is open, its temporary file is the process's
// pending one (see pending_temporary.h), so that a signal does not leave it
// behind once the program has asked for that.
//
// Use: open (or openStandardOutput), append any number of times, commit. Until
// commit succeeds the old file is untouched; a failure anywhere, abandon, or
// destruction before commit removes the temporary file (unless its folder was
// made read-only meanwhile). The one failure that comes after the old file is
// replaced is a failed flush of its folder (the new file is then in place,
// but may not survive a crash of the machine). Once open, the writer keeps to
// the folder it found: the file is made, renamed and removed there through a
// descriptor, even if that folder is moved or another is put at its name.
// Links on the path to that folder are followed by the kernel, which refuses
// another user's in a sticky folder when protected_symlinks is on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"

namespace linemint::platform {

class FileWriter {
 public:
  FileWriter() noexcept = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Abandons a file that was opened and not committed.
  ~FileWriter();

  // Starts writing the file at path. Fails (nothing created) for an empty
  // path, a directory, a link loop, a link refused as above, a folder where
  // no file can be made, or a file that turned into something else while it
  // was being opened (EAGAIN).
  // A FIFO with no reader is waited for, or, with waitForReader false (a
  // window that must not freeze), refused with ENXIO. A writer that is
  // already open answers EBUSY and stays as it was.
  IoError open(const std::string& path, bool waitForReader = true) noexcept;

  // Starts writing to standard output; commit only reports, it never closes it.
  // REQUIRES: nothing open.
  void openStandardOutput() noexcept;

  // Appends n bytes, looping over short writes. The first failure sticks:
  // later calls write nothing and return it. Not open: EBADF.
  IoError append(const uint8_t* data, std::size_t n) noexcept;

  // Finishes the file (see the header comment) and closes it. Returns the
  // first failure of the whole write, in which case the old file is untouched
  // (unless the failure is the folder's flush after the rename) and no
  // temporary file is left (but see the header comment). Afterwards nothing
  // is open.
  IoError commit(bool syncToDisk) noexcept;

  // Drops an unfinished file: closes it and removes the temporary file. The
  // bytes already written in place to a device or FIFO stay written.
  void abandon() noexcept;

  bool isOpen() const noexcept { return kind_ != Kind::closed; }

  // A descriptor for what an open of path would write into without replacing
  // it: the process's own descriptor that path names (as /dev/stdout or
  // /dev/fd/N do, possibly behind symbolic links), or one opened here (O_PATH,
  // closed with this object) on what a kernel link under /proc leads to
  // (/proc/PID/fd/N, or an own descriptor spelled otherwise), whatever it is.
  // fd is -1 for any other path: a file that would be replaced, a device or
  // FIFO opened by its name, or nothing.
  class Behind {
   public:
    explicit Behind(int fd = -1, bool opened = false) noexcept : fd_(fd), opened_(opened) {}
    Behind(Behind&& other) noexcept : fd_(other.fd_), opened_(other.opened_) { other.opened_ = false; }
    Behind& operator=(Behind&&) = delete;
    ~Behind();
    int fd() const noexcept { return fd_; }

   private:
    // Layout: the descriptor, and whether this object opened it.
    int fd_;
    bool opened_;
  };
  static Behind descriptorBehind(const std::string& path) noexcept;

 private:
  enum class Kind { closed, replace, inPlace, standardOutput };

  // Takes fd_, just opened (or -1 with errno set) for writing in place, as
  // the output, or closes it and fails: a regular file is appended to when
  // appendToFile, else refused (EAGAIN: it appeared after the checks). With
  // waitForReader false, clears the O_NONBLOCK the open needed.
  IoError keepInPlace(bool appendToFile, bool waitForReader) noexcept;

  // Layout: what is open, its descriptor, the caller's path (for errors), when
  // replacing the folder of the file replaced (open as a descriptor) and the
  // names of that file and of the temporary file there, the old file's mode
  // and owner (when it existed), and the first failure.
  Kind kind_ = Kind::closed;
  int fd_ = -1;
  std::string path_;
  int folder_ = -1;
  std::string name_;
  std::string temporary_;
  bool existed_ = false;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  IoError error_;
};

}  // namespace linemint::platform
