// A file read in pieces, from the start to its end, for inputs that need not
// fit in memory. Reads loop over interruptions and return short counts only at
// the end of the file, so a FIFO or a pipe is read like a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"

namespace linemint::platform {

class FileReader {
 public:
  FileReader() noexcept = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Closes the file (standard input stays open).
  ~FileReader();

  // Opens the file at path for reading. An empty path is ENOENT; a directory
  // is EISDIR. With SpecialFiles::readAsEmpty, a file that is not regular (a
  // FIFO, device or socket) and that the user may read reads as an empty file
  // without being opened (one put in place of a regular file between the
  // check and the open is closed at once). A reader that is already open
  // answers EBUSY and stays as it was.
  IoError open(const std::string& path, SpecialFiles special = SpecialFiles::read) noexcept;

  // Reads standard input; errors name the path "-". REQUIRES: nothing open.
  void openStandardInput() noexcept;

  // Fills up to n bytes at buffer and sets *got to the count: less than n only
  // at the end of the file (0 once it is reached). Not open: EBADF.
  IoError read(uint8_t* buffer, std::size_t n, std::size_t* got) noexcept;

  // The path given to open ("-" for standard input).
  const std::string& path() const noexcept { return path_; }

  // True when the descriptor fd refers to the file being read (its access
  // mode is not checked) and what is written there would come back as input:
  // a regular file that holds bytes not read yet (standard output appending
  // to the input, as in `tool F >> F`), or the FIFO or pipe being read, whose
  // only reader is this one. False for a descriptor the reader opened itself.
  bool readsWhatIsWrittenTo(int fd) const noexcept;

  // True when path names (after links) the file, FIFO or device being read,
  // also when it is read as standard input. False when nothing is open.
  bool readsFileAt(const std::string& path) const noexcept;

  // True when the input is a FIFO or pipe and path names it (after links), so
  // that an output opened there would write into the input: the lines would
  // be read again, or fill the pipe and wait for a reader that is this one.
  bool readsFifoAt(const std::string& path) const noexcept;

  // The size a regular file had when it was opened, else 0: a hint for
  // reserving memory, since the file may still change.
  std::size_t sizeHint() const noexcept { return sizeHint_; }

 private:
  // Layout: the descriptor (-1: nothing open), whether it is standard input,
  // whether it stands for a special file read as empty, the size hint, and the
  // path for errors.
  int fd_ = -1;
  bool standardInput_ = false;
  bool readsAsEmpty_ = false;
  std::size_t sizeHint_ = 0;
  std::string path_;
};

}  // namespace linemint::platform
