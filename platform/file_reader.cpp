#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace linemint::platform {

namespace {

constexpr std::size_t kReadCall = std::size_t{1} << 30;

std::size_t regularFileSize(int fd) noexcept {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0 && !standardInput_) ::close(fd_);
}

IoError FileReader::open(const std::string& path, SpecialFiles special) noexcept {
  if (fd_ >= 0 || readsAsEmpty_) return {EBUSY, path};  // would lose the first descriptor
  try {
    path_ = path;
  } catch (...) {
    return {ENOMEM, path};
  }
  if (path.empty()) return {ENOENT, path};
  const bool onlyRegular = special == SpecialFiles::readAsEmpty;
  struct stat st{};
  if (onlyRegular) {
    // A file that is not regular is never opened: opening a FIFO would wait
    // for a writer (or, without waiting, count as its reader and then leave
    // it to SIGPIPE), and opening a device can act on it.
    if (::stat(path.c_str(), &st) != 0) return {errno, path};
    if (S_ISDIR(st.st_mode)) return {EISDIR, path};
    if (!S_ISREG(st.st_mode)) {
      // One the user may not read is refused all the same, as an open would.
      if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return {errno, path};
      readsAsEmpty_ = true;
      return {0, path};
    }
  }
  // Without waiting, in case the name has become a FIFO since; a regular
  // file under a lease refuses that, and is opened again to wait for it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (onlyRegular ? O_NONBLOCK : 0));
  if (fd < 0 && onlyRegular && errno == EWOULDBLOCK) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, path};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return {code, path};
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {EISDIR, path};
  }
  if (onlyRegular) {
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      readsAsEmpty_ = true;
      return {0, path};
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  fd_ = fd;
  standardInput_ = false;
  sizeHint_ = regularFileSize(fd);
  return {0, path};
}

void FileReader::openStandardInput() noexcept {
  fd_ = STDIN_FILENO;
  standardInput_ = true;
  sizeHint_ = regularFileSize(fd_);
  // Not `path_ = "-"`: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
  path_.assign(1, '-');
}

IoError FileReader::read(uint8_t* buffer, std::size_t n, std::size_t* got) noexcept {
  *got = 0;
  if (readsAsEmpty_) return {0, path_};
  if (fd_ < 0) return {EBADF, path_};
  while (*got < n) {
    std::size_t want = n - *got;
    if (want > kReadCall) want = kReadCall;
    const ssize_t r = ::read(fd_, buffer + *got, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {errno, path_};
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return {0, path_};
}

bool FileReader::readsWhatIsWrittenTo(int fd) const noexcept {
  struct stat input{};
  struct stat output{};
  // A descriptor the reader opened itself is no output: the one named was not
  // open, and the reader took its number (a write to it fails, EBADF).
  // Standard input was open before, and may be open for writing too.
  if (fd_ < 0 || fd < 0 || (fd == fd_ && !standardInput_) || ::fstat(fd_, &input) != 0 ||
      ::fstat(fd, &output) != 0) {
    return false;
  }
  if (input.st_dev != output.st_dev || input.st_ino != output.st_ino) return false;
  if (S_ISFIFO(input.st_mode)) return true;
  if (!S_ISREG(input.st_mode)) return false;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at >= 0 && at < input.st_size;
}

bool FileReader::readsFileAt(const std::string& path) const noexcept {
  return fd_ >= 0 && namesOpenFile(path, fd_);
}

bool FileReader::readsFifoAt(const std::string& path) const noexcept {
  struct stat input{};
  return fd_ >= 0 && ::fstat(fd_, &input) == 0 && S_ISFIFO(input.st_mode) && readsFileAt(path);
}

}  // namespace linemint::platform
