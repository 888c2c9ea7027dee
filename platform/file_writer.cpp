#include "platform/file_writer.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/pending_temporary.h"

namespace linemint::platform {

namespace {

constexpr std::size_t kWriteChunk = std::size_t{1} << 30;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The descriptor that a name of one of this process's own open files stands
// for (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1. The
// kernel's links behind these names read back as a pipe's or socket's label,
// or as the path of a file that the shell may have opened for appending, so
// they are not followed as names.
int ownDescriptorNamed(const std::string& name) {
  if (name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    if (name.size() <= n || name.size() > n + 9 || name.compare(0, n, prefix) != 0) continue;
    // As the kernel spells a descriptor's number: "01" is no name there.
    if (name[n] == '0' && name.size() > n + 1) return -1;
    int fd = 0;
    for (std::size_t i = n; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return -1;
      fd = fd * 10 + (name[i] - '0');
    }
    return fd;
  }
  return -1;
}

// Follows symbolic links from path to the name that is not a link (it may not
// exist yet: writing through a dangling link creates its target). Stops at a
// name of one of the process's own descriptors and gives that descriptor in
// *own (else -1), and at a link of the kernel's under /proc (another
// process's /proc/PID/fd/N, say), setting *kernelLink: such a link's text
// ("pipe:[...]", or a path as that process sees it, perhaps since deleted or
// in another mount namespace) is no name to follow.
IoError resolveLinks(const std::string& path, std::string& target, int* own, bool* kernelLink) {
  target = path;
  *own = -1;
  *kernelLink = false;
  // Up to 40 links followed, as the kernel follows them: the 41st look finds
  // the file at the end of the longest chain.
  for (int followed = 0; followed <= 40; ++followed) {
    if ((*own = ownDescriptorNamed(target)) >= 0) return {0, path};
    struct stat st{};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {0, path};
    const std::string linkFolder = folderOf(target);
    struct statfs fileSystem{};
    if (::statfs(linkFolder.c_str(), &fileSystem) != 0) return {errno, path};
    if (fileSystem.f_type == PROC_SUPER_MAGIC) {
      *kernelLink = true;
      return {0, path};
    }
    // As the kernel's protected_symlinks does for its own lookups: in a
    // sticky folder that anyone may write (/tmp), a link is followed only when
    // it belongs to this user or to the folder's owner. Another user's link
    // there could otherwise point a privileged run at any file.
    struct stat folder{};
    if (::stat(linkFolder.c_str(), &folder) != 0) return {errno, path};
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && st.st_uid != ::geteuid() &&
        st.st_uid != folder.st_uid) {
      return {EACCES, path};
    }
    char buf[PATH_MAX];
    const ssize_t len = readlink(target.c_str(), buf, sizeof buf);
    if (len < 0) return {errno, path};
    if (static_cast<std::size_t>(len) == sizeof buf) return {ENAMETOOLONG, path};
    std::string next(buf, static_cast<std::size_t>(len));
    if (next.empty() || next[0] != '/') next = linkFolder + "/" + next;
    target = next;
  }
  return {ELOOP, path};
}

// The temporary file's name beside a target called name: hidden, and short
// enough to be a valid name wherever the target's is (a name of up to 255
// bytes is cut, the random suffix keeps it unique).
std::string temporaryName(const std::string& name) {
  constexpr std::size_t kKept = 200;
  std::string temporary(1, '.');
  temporary.append(name, 0, kKept);
  temporary.append(".XXXXXX");
  return temporary;
}

// The process's file mode creation mask. Read from /proc where it can be,
// since umask can only be read by setting it, and another thread that made a
// file meanwhile would make it with no mask at all.
mode_t currentUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char status[4096];
    const ssize_t n = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (n > 0) {
      status[n] = '\0';
      const char* line = std::strstr(status, "\nUmask:\t");
      char* end = nullptr;
      const unsigned long mask = line == nullptr ? 0 : std::strtoul(line + 8, &end, 8);
      if (line != nullptr && end != line + 8 && mask <= 0777) return static_cast<mode_t>(mask);
    }
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t defaultCreationMode() { return 0666 & ~currentUmask(); }

}  // namespace

FileWriter::~FileWriter() { abandon(); }

IoError FileWriter::open(const std::string& path, bool waitForReader) noexcept {
  // A second open would lose the first descriptor and its temporary file.
  if (kind_ != Kind::closed) return {EBUSY, path};
  try {
    path_ = path;
    error_ = {0, path};
    if (path.empty()) return {ENOENT, path};
    int own = -1;
    bool kernelLink = false;
    std::string target;
    if (IoError e = resolveLinks(path, target, &own, &kernelLink); e.failed()) return e;
    if (own >= 0) {
      // Written through a copy of that descriptor, as standard output would
      // be: into its pipe, or at its file's offset (appending when the shell
      // opened it so), never replaced.
      fd_ = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
      if (fd_ < 0) return {errno, path};
      kind_ = Kind::inPlace;
      return error_;
    }
    const int inPlaceFlags = O_WRONLY | O_CLOEXEC | (waitForReader ? 0 : O_NONBLOCK);
    if (kernelLink) {
      // Opened through the kernel's link itself, which leads to the open
      // file it stands for. Nothing can be renamed there: a pipe, FIFO or
      // device is written, a regular file appended to, as the shell's >>
      // would.
      fd_ = ::open(target.c_str(), inPlaceFlags);
      return keepInPlace(true, waitForReader);
    }

    // What the output is now, links followed: a device, FIFO or socket is
    // written in place, anything else replaced. Every step below opens or
    // checks target without following a link at its name.
    struct stat st{};
    const bool found = ::stat(path.c_str(), &st) == 0;
    if (!found && errno != ENOENT) return {errno, path};
    if (found && S_ISDIR(st.st_mode)) return {EISDIR, path};
    if (found && !S_ISREG(st.st_mode)) {
      // Devices, FIFOs and sockets: written in place, there is nothing to
      // rename. Opened at target without following a link there: a link
      // put at that name since resolveLinks looked (by another user, in a
      // sticky folder) would lead to a file of their choosing. A regular
      // file found there now came after the stat: it is not written in place.
      fd_ = ::open(target.c_str(), inPlaceFlags | O_NOFOLLOW);
      return keepInPlace(false, waitForReader);
    }
    // The file replaced is the one named `name` in the folder open as
    // folder_, and every step after this one goes through that descriptor:
    // its mode, owner and right to be written are read there without
    // following anything, the temporary file is made there and renamed
    // there. Looked up again by path, the steps could meet other folders or
    // files, if another user changed a link or folder of theirs on the path
    // meanwhile, and give a file of this user's to them. What is there must
    // still be a file (or nothing); anything else changed while this ran.
    // Everything that allocates comes before the folder is opened, so that
    // no failure leaves it open.
    const std::size_t slash = target.rfind('/');
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    temporary_ = temporaryName(name_);
    const std::string folderPath = folderOf(target);
    const char* const name = name_.c_str();
    folder_ = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return {errno, path};
    const auto fail = [&](int code) {
      ::close(folder_);
      folder_ = -1;
      return IoError{code, path};
    };
    existed_ = ::fstatat(folder_, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed_ && errno != ENOENT) return fail(errno);
    if (existed_ && S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (existed_ && !S_ISREG(st.st_mode)) return fail(EAGAIN);
    // A file that may not be written is not replaced either, although the
    // folder would allow the rename: a read-only file is refused as an open
    // for writing would refuse it (root may write it, as there).
    if (existed_ && ::faccessat(folder_, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno);
    }
    mode_ = existed_ ? (st.st_mode & 07777) : defaultCreationMode();
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    fd_ = makePendingTemporary(this, folder_, temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) return fail(errno);
    kind_ = Kind::replace;
    return error_;
  } catch (...) {
    return {ENOMEM, path};
  }
}

IoError FileWriter::keepInPlace(bool appendToFile, bool waitForReader) noexcept {
  if (fd_ < 0) return {errno, path_};
  struct stat opened{};
  int code = 0;
  if (::fstat(fd_, &opened) != 0) {
    code = errno;
  } else if (S_ISREG(opened.st_mode)) {
    if (!appendToFile) {
      code = EAGAIN;
    } else if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_APPEND) != 0) {
      code = errno;
    }
  }
  if (code != 0) {
    ::close(fd_);
    fd_ = -1;
    return {code, path_};
  }
  if (!waitForReader) (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  kind_ = Kind::inPlace;
  return error_;
}

FileWriter::Behind::~Behind() {
  if (opened_) ::close(fd_);
}

FileWriter::Behind FileWriter::descriptorBehind(const std::string& path) noexcept {
  try {
    std::string target;
    int own = -1;
    bool kernelLink = false;
    if (resolveLinks(path, target, &own, &kernelLink).failed()) return Behind();
    if (!kernelLink) return Behind(own);
    const int fd = ::open(target.c_str(), O_PATH | O_CLOEXEC);
    return Behind(fd, fd >= 0);
  } catch (...) {
    return Behind();
  }
}

void FileWriter::openStandardOutput() noexcept {
  kind_ = Kind::standardOutput;
  fd_ = STDOUT_FILENO;
  path_.assign(1, '-');
  error_ = {0, "-"};
}

IoError FileWriter::append(const uint8_t* data, std::size_t n) noexcept {
  if (kind_ == Kind::closed) return {EBADF, path_};
  while (n > 0 && !error_.failed()) {
    const std::size_t chunk = n > kWriteChunk ? kWriteChunk : n;
    const ssize_t put = ::write(fd_, data, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      error_.code = errno;
    } else if (put == 0) {
      error_.code = EIO;
    } else {
      data += put;
      n -= static_cast<std::size_t>(put);
    }
  }
  return error_;
}

IoError FileWriter::commit(bool syncToDisk) noexcept {
  if (kind_ == Kind::closed) return {EBADF, path_};
  IoError r = error_;
  const Kind kind = kind_;
  kind_ = Kind::closed;
  if (kind == Kind::standardOutput) return r;
  if (kind == Kind::replace && !r.failed()) {
    // The temporary file belongs to the writer, and to the folder's group in
    // a set-group-ID folder; the old file's owner and group go to it. Best
    // effort, as cp -p does: an unprivileged writer keeps its own owner, and
    // the old group where it may set that. Before the mode, since a change of
    // owner clears the set-user-ID and set-group-ID bits. When the owner and
    // group cannot both be kept, both bits are dropped, as cp -p drops them:
    // the file would run with other rights, or its owner's rights would go to
    // another group.
    struct stat now{};
    if (existed_ && ::fstat(fd_, &now) == 0 && (now.st_uid != uid_ || now.st_gid != gid_) &&
        ::fchown(fd_, uid_, gid_) != 0) {
      mode_ &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
      // The old group alone, then; when that fails too, the writer's stays.
      [[maybe_unused]] const int groupKept = now.st_gid != gid_ ? ::fchown(fd_, static_cast<uid_t>(-1), gid_) : 0;
    }
    if (::fchmod(fd_, mode_) != 0) r.code = errno;
    if (!r.failed() && syncToDisk && ::fsync(fd_) != 0) r.code = errno;
  }
  if (::close(fd_) != 0 && !r.failed()) r.code = errno;
  fd_ = -1;
  if (kind == Kind::inPlace) return r;
  if (!r.failed() && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) r.code = errno;
  if (r.failed()) ::unlinkat(folder_, temporary_.c_str(), 0);
  releasePendingTemporary(this);
  if (!r.failed() && syncToDisk) {
    // The rename is on disk once the folder is. A folder that cannot be
    // opened for reading cannot be flushed, and some file systems do not
    // flush folders (EINVAL); any other failure is reported, although the
    // new file is in place: it may not survive a crash of the machine.
    const int dfd = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      if (::fsync(dfd) != 0 && errno != EINVAL) r.code = errno;
      ::close(dfd);
    }
  }
  ::close(folder_);
  folder_ = -1;
  return r;
}

void FileWriter::abandon() noexcept {
  const Kind kind = kind_;
  kind_ = Kind::closed;
  if (kind == Kind::closed || kind == Kind::standardOutput) return;
  ::close(fd_);
  fd_ = -1;
  if (kind == Kind::replace) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    releasePendingTemporary(this);
    ::close(folder_);
    folder_ = -1;
  }
}

}  // namespace linemint::platform
