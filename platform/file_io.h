// Whole-file reading and writing.
//
// Reads loop over short reads and take files of any size (past 4 GiB too).
// Writes never leave a truncated file behind: a regular file (existing or new)
// is replaced atomically through a temporary file in the same folder that is
// written, flushed with fsync and renamed over the target. The old file's
// permission bits go to the new one, and its owner and group where the writer
// may set them (a set-ID bit whose owner or group cannot be kept is dropped).
// A device or FIFO is written through in place (there is nothing to rename).
// A symbolic link is followed: the file that it names is replaced and the
// link itself stays (another user's link in a sticky folder such as /tmp is
// refused; see file_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/big_buffer.h"

namespace linemint::platform {

// The outcome of a file operation: code 0 for success, else the errno value,
// with the path it concerns. Making and copying one never throws, so that the
// noexcept file operations can report even when memory has run out: a path
// that cannot be copied then is left empty (the code is kept).
struct IoError {
  int code = 0;
  std::string path;

  IoError() noexcept = default;
  IoError(int errorCode, std::string_view errorPath) noexcept : code(errorCode) { assignPath(errorPath); }
  IoError(const IoError& other) noexcept : code(other.code) { assignPath(other.path); }
  IoError(IoError&& other) noexcept = default;
  IoError& operator=(const IoError& other) noexcept {
    if (this != &other) {
      code = other.code;
      assignPath(other.path);
    }
    return *this;
  }
  IoError& operator=(IoError&& other) noexcept = default;

  bool failed() const noexcept { return code != 0; }
  // "<path>: <strerror(code)>", for messages to the user.
  std::string describe() const;
  // strerror(code) alone.
  std::string reason() const;

 private:
  void assignPath(std::string_view from) noexcept {
    try {
      path.assign(from);
    } catch (...) {
      path.clear();
    }
  }
};

// What reading does with a file that is not a regular file or a folder (a
// FIFO, a device, a socket): read it to its end, which may wait for a writer
// or never come (a program that reads what it is given), or take it as an
// empty file without opening it (a window that must not freeze on a dropped
// pipe or /dev/zero, nor act on a device).
enum class SpecialFiles { read, readAsEmpty };

// Reads the whole file at path into out (replacing its contents) and keeps
// `spare` more bytes of capacity after the data. Reads until end of file, so a
// FIFO (with SpecialFiles::read) or a file that grows while it is read is
// taken whole. On failure out is empty and the error names the path.
IoError readWholeFile(const std::string& path, BigBuffer& out, std::size_t spare,
                      SpecialFiles special = SpecialFiles::read) noexcept;

// The same for standard input; the error's path is "-".
IoError readStandardInput(BigBuffer& out, std::size_t spare) noexcept;

// Makes the file at path hold exactly the n bytes at data (see the header
// comment for how). With syncToDisk false the fsync is skipped (the rename is
// still atomic against crashes of the process, not of the machine). On failure
// the old file is untouched (unless only the folder's flush after the rename
// failed: the new file is then in place) and no temporary file is left (unless
// the folder was made read-only meanwhile).
IoError writeWholeFile(const std::string& path, const uint8_t* data, std::size_t n,
                       bool syncToDisk = true) noexcept;

// Writes n bytes to standard output, looping over short writes.
IoError writeStandardOutput(const uint8_t* data, std::size_t n) noexcept;

// True when both paths exist and name the same file (after links).
bool sameFile(const std::string& a, const std::string& b) noexcept;

// True when path exists and names the file, pipe or terminal that the
// descriptor fd is open on (after links). False for a descriptor not open.
bool namesOpenFile(const std::string& path, int fd) noexcept;

// True when path exists and names the file, pipe or terminal that standard
// output is open on (after links: /dev/stdout is one).
bool isStandardOutput(const std::string& path) noexcept;

// True when path names an existing directory.
bool isDirectory(const std::string& path) noexcept;

}  // namespace linemint::platform
