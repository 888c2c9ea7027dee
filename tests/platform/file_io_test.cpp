#include "platform/file_io.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "platform/pending_temporary.h"
#include "tests/support/scratch_dir.h"

namespace linemint::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeScratchDir("linemint-io-");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Nothing but the named files: no temporary file may be left behind.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  fs::path dir_;
};

TEST_F(FileIoTest, ReadsWholeFileAndKeepsSpareCapacity) {
  const std::string text(100000, 'x');
  spit(dir_ / "in", text + "end");
  BigBuffer b;
  ASSERT_FALSE(readWholeFile((dir_ / "in").string(), b, 2).failed());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), b.size()), text + "end");
  EXPECT_GE(b.capacity() - b.size(), 2u);

  // A stream that fills the first buffer up to its spare bytes, or about:
  // the read after it had no room, read nothing and never ended.
  const auto readPipe = [](const std::string& bytes, BigBuffer& into) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
      EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fds[1]);
    });
    const IoError e = readWholeFile("/proc/self/fd/" + std::to_string(fds[0]), into, 2);
    writer.join();
    ::close(fds[0]);
    return e;
  };
  BigBuffer probe;
  ASSERT_FALSE(readPipe("x", probe).failed());
  ::alarm(30);  // a hang ends the test binary
  for (const std::size_t n : {probe.capacity() - 3, probe.capacity() - 2, probe.capacity() - 1}) {
    BigBuffer streamed;
    ASSERT_FALSE(readPipe(std::string(n, 's'), streamed).failed());
    EXPECT_EQ(streamed.size(), n);
  }
  ::alarm(0);
}

TEST_F(FileIoTest, ReadFailuresNameThePathAndTheReason) {
  struct Case { std::string path; int code; };
  const Case cases[] = {{(dir_ / "missing").string(), ENOENT}, {dir_.string(), EISDIR}, {"", ENOENT}};
  for (const Case& c : cases) {
    BigBuffer b;
    b.append("old", 3);
    const IoError e = readWholeFile(c.path, b, 2);
    EXPECT_EQ(e.code, c.code) << c.path;
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(e.describe(), c.path + ": " + e.reason());
  }
}

TEST_F(FileIoTest, WriteCreatesAndReplacesKeepingPermissions) {
  const fs::path out = dir_ / "out.txt";
  // A new file gets 0666 less the umask, as a file made with open() would.
  const mode_t umaskBefore = umask(027);
  const bool created = !writeWholeFile(out.string(), reinterpret_cast<const uint8_t*>("one"), 3).failed();
  umask(umaskBefore);
  ASSERT_TRUE(created);
  EXPECT_EQ(slurp(out), "one");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A replaced file keeps its own mode, whatever the umask.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_FALSE(writeWholeFile(out.string(), reinterpret_cast<const uint8_t*>("second"), 6).failed());
  EXPECT_EQ(slurp(out), "second");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_FALSE(writeWholeFile(out.string(), nullptr, 0).failed());
  EXPECT_EQ(slurp(out), "");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, WriteThroughASymbolicLinkReplacesItsTarget) {
  spit(dir_ / "target.txt", "old");
  fs::create_symlink("target.txt", dir_ / "link.txt");
  ASSERT_FALSE(writeWholeFile((dir_ / "link.txt").string(), reinterpret_cast<const uint8_t*>("new"), 3).failed());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(slurp(dir_ / "target.txt"), "new");
  EXPECT_EQ(entries(), 2u);
  // A chain of links as long as the kernel follows (40) is followed to its
  // end; one link more is a loop.
  std::string previous = "link.txt";
  for (int i = 2; i <= 41; ++i) {
    const std::string name = "link" + std::to_string(i);
    fs::create_symlink(previous, dir_ / name);
    previous = name;
  }
  ASSERT_FALSE(writeWholeFile((dir_ / "link40").string(), reinterpret_cast<const uint8_t*>("far"), 3).failed());
  EXPECT_EQ(slurp(dir_ / "target.txt"), "far");
  EXPECT_EQ(writeWholeFile((dir_ / "link41").string(), reinterpret_cast<const uint8_t*>("x"), 1).code, ELOOP);
  EXPECT_EQ(slurp(dir_ / "target.txt"), "far");
}

TEST_F(FileIoTest, FailedWriteLeavesNothingBehind) {
  const IoError e = writeWholeFile((dir_ / "no-such-folder" / "out").string(), reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(writeWholeFile(dir_.string(), reinterpret_cast<const uint8_t*>("x"), 1).code, EISDIR);
}

TEST_F(FileIoTest, DevicesAreWrittenThrough) {
  EXPECT_FALSE(writeWholeFile("/dev/null", reinterpret_cast<const uint8_t*>("x"), 1).failed());
  const IoError full = writeWholeFile("/dev/full", reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(full.code, ENOSPC);
  EXPECT_EQ(full.path, "/dev/full");
}

const uint8_t* bytesOf(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// A file written in pieces appears whole, and only at commit; until then the
// old file is what a reader sees.
TEST_F(FileIoTest, PiecesReplaceTheOldFileOnlyAtCommit) {
  const fs::path out = dir_ / "out.txt";
  spit(out, "old");
  FileWriter w;
  ASSERT_FALSE(w.open(out.string()).failed());
  EXPECT_FALSE(w.append(bytesOf("ab"), 2).failed());
  EXPECT_FALSE(w.append(bytesOf(""), 0).failed());
  EXPECT_FALSE(w.append(bytesOf("cd"), 2).failed());
  EXPECT_EQ(slurp(out), "old");
  EXPECT_FALSE(w.commit(true).failed());
  EXPECT_FALSE(w.isOpen());
  EXPECT_EQ(slurp(out), "abcd");
  EXPECT_EQ(entries(), 1u);
}

// Giving up, by abandon or by destruction, leaves the old file and no
// temporary file; a writer that is not open refuses.
TEST_F(FileIoTest, AnUnfinishedWriteLeavesTheOldFile) {
  const fs::path out = dir_ / "out.txt";
  spit(out, "old");
  {
    FileWriter w;
    ASSERT_FALSE(w.open(out.string()).failed());
    w.append(bytesOf("new"), 3);
  }
  EXPECT_EQ(slurp(out), "old");
  EXPECT_EQ(entries(), 1u);
  FileWriter w;
  ASSERT_FALSE(w.open(out.string()).failed());
  w.append(bytesOf("new"), 3);
  w.abandon();
  EXPECT_EQ(slurp(out), "old");
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(w.append(bytesOf("x"), 1).code, EBADF);
  EXPECT_EQ(w.commit(false).code, EBADF);
}

// The writer keeps to the folder it opened in: moved away while the file is
// written, and another folder put at its old name (as another user could do
// with a folder of theirs on the path), the new file still replaces the old
// one in the moved folder, and giving up still removes the temporary file
// there; the folder now at the old name is not touched.
TEST_F(FileIoTest, AFolderMovedWhileWritingKeepsTheWrite) {
  const fs::path work = dir_ / "work";
  const fs::path moved = dir_ / "moved";
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abandon");
    fs::create_directory(work);
    spit(work / "out.txt", "old");
    FileWriter w;
    ASSERT_FALSE(w.open((work / "out.txt").string()).failed());
    w.append(bytesOf("new"), 3);
    fs::rename(work, moved);
    fs::create_directory(work);
    spit(work / "out.txt", "other");
    if (commit) {
      EXPECT_FALSE(w.commit(false).failed());
    } else {
      w.abandon();
    }
    EXPECT_EQ(slurp(moved / "out.txt"), commit ? "new" : "old");
    EXPECT_EQ(slurp(work / "out.txt"), "other");
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
    fs::remove_all(work);
    fs::remove_all(moved);
  }
}

// A commit whose rename or write fails says so and leaves the old file (or
// none) and no temporary file; while it is written the temporary file is the
// user's alone, whatever the old file's mode.
TEST_F(FileIoTest, AFailedCommitIsReportedAndLeavesNoTemporaryFile) {
  const fs::path out = dir_ / "out.txt";
  {
    FileWriter w;
    ASSERT_FALSE(w.open(out.string()).failed());
    ASSERT_EQ(entries(), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(fs::directory_iterator(dir_)->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    w.append(bytesOf("new"), 3);
    fs::create_directory(out);  // the rename cannot replace a folder
    EXPECT_EQ(w.commit(false).code, EISDIR);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_EQ(entries(), 1u);
    fs::remove(out);
  }
  spit(out, "old");
  EXPECT_EXIT(
      {
        struct rlimit small{};
        small.rlim_cur = small.rlim_max = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(3);
        std::signal(SIGXFSZ, SIG_IGN);
        FileWriter w;
        if (w.open(out.string()).failed()) std::_Exit(4);
        const std::vector<uint8_t> big(8192, 'x');
        w.append(big.data(), big.size());
        std::_Exit(w.commit(false).code == EFBIG ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(out), "old");
  EXPECT_EQ(entries(), 1u);
}

// A FIFO whose reader is slower than the writer takes every byte, also when
// the writer would not wait for a reader to appear.
TEST_F(FileIoTest, AFifoTakesEveryByteFromASlowReader) {
  const std::string fifo = (dir_ / "p").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes(1 << 20, 'f');
  for (const bool waitForReader : {true, false}) {
    std::atomic<bool> ready{false};
    std::atomic<bool> writerOpened{false};
    std::size_t received = 0;
    std::thread reader([&] {
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ready.store(true);
      if (fd < 0) return;
      // A read before the writer is there would see the end of the stream.
      while (!writerOpened.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::fcntl(fd, F_SETFL, 0);
      char piece[65536];
      for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) received += static_cast<std::size_t>(n);
      ::close(fd);
    });
    while (!ready.load()) std::this_thread::yield();
    FileWriter w;
    const IoError opened = w.open(fifo, waitForReader);
    writerOpened.store(true);
    EXPECT_FALSE(opened.failed()) << opened.code;
    EXPECT_FALSE(w.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).failed());
    EXPECT_FALSE(w.commit(false).failed());
    reader.join();
    EXPECT_EQ(received, bytes.size()) << waitForReader;
  }
}

// The first failed write sticks: commit reports it with the caller's path.
TEST_F(FileIoTest, AFailedPieceFailsTheWholeWrite) {
  FileWriter w;
  ASSERT_FALSE(w.open("/dev/full").failed());
  EXPECT_EQ(w.append(bytesOf("x"), 1).code, ENOSPC);
  EXPECT_EQ(w.append(bytesOf("y"), 1).code, ENOSPC);
  const IoError e = w.commit(false);
  EXPECT_EQ(e.code, ENOSPC);
  EXPECT_EQ(e.path, "/dev/full");
}

// Pieces come back full until the end of the file, also from a pipe whose
// writer sends small bursts, and a reader that is not open refuses.
TEST_F(FileIoTest, ReaderFillsEveryPieceUntilTheEnd) {
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  spit(dir_ / "in", bytes);
  FileReader file;
  ASSERT_FALSE(file.open((dir_ / "in").string()).failed());
  std::string back;
  std::vector<std::size_t> counts;
  for (;;) {
    uint8_t piece[3333];
    std::size_t got = 0;
    ASSERT_FALSE(file.read(piece, sizeof piece, &got).failed());
    counts.push_back(got);
    back.append(reinterpret_cast<const char*>(piece), got);
    if (got < sizeof piece) break;
  }
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(counts, (std::vector<std::size_t>{3333, 3333, 3333, 1}));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(::write(fds[1], bytes.data() + 100 * i, 100), 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[1]);
  });
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  FileReader pipe;
  ASSERT_FALSE(pipe.open(path).failed());
  uint8_t piece[1000];
  std::size_t got = 0;
  EXPECT_FALSE(pipe.read(piece, sizeof piece, &got).failed());
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got, 500u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece), got), bytes.substr(0, 500));

  // A reader closes its file when it goes.
  const auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = descriptors();
  for (int i = 0; i < 3; ++i) {
    FileReader r;
    ASSERT_FALSE(r.open((dir_ / "in").string()).failed());
  }
  EXPECT_EQ(descriptors(), before);

  FileReader closed;
  EXPECT_EQ(closed.read(piece, 1, &got).code, EBADF);
  EXPECT_EQ(FileReader().open("").code, ENOENT);
  EXPECT_EQ(FileReader().open(dir_.string()).code, EISDIR);
}

// A name of one of the process's own descriptors is written through that
// descriptor: a pipe gets the bytes (its link reads back as "pipe:[N]", which
// names no file), and a file opened for appending is appended to, not
// replaced, also through a link of the user's own. A closed descriptor fails.
TEST_F(FileIoTest, OwnDescriptorNamesAreWrittenThrough) {
  const fs::path log = dir_ / "log.txt";
  spit(log, "old\n");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::create_symlink("/dev/fd/" + std::to_string(fd), dir_ / "link");
  for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd),
                                  (dir_ / "link").string()}) {
    EXPECT_FALSE(writeWholeFile(name, bytesOf("x\n"), 2).failed()) << name;
  }
  ::close(fd);
  EXPECT_EQ(slurp(log), "old\nx\nx\nx\n");
  EXPECT_EQ(entries(), 2u);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_FALSE(writeWholeFile("/proc/self/fd/" + std::to_string(fds[1]), bytesOf("piped"), 5).failed());
  ::close(fds[1]);
  char back[8] = {};
  EXPECT_EQ(::read(fds[0], back, sizeof back), 5);
  ::close(fds[0]);
  EXPECT_STREQ(back, "piped");

  EXPECT_EQ(writeWholeFile("/dev/fd/987654", bytesOf("x"), 1).code, EBADF);
  // Names that only look like a descriptor's name files that do not exist: a
  // number past the int range wrapped round to another descriptor (1), and
  // one with leading zeros, which the kernel does not take, was read as one.
  for (const char* name : {"/dev/fd/4294967297", "/dev/fd/1x", "/proc/self/fd/1x", "/dev/fd/01",
                           "/proc/self/fd/001", "/dev/fd/00"}) {
    EXPECT_EQ(writeWholeFile(name, bytesOf("x"), 1).code, ENOENT) << name;
  }
  // The folders themselves: an empty number is not descriptor 0.
  for (const char* name : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    EXPECT_EQ(writeWholeFile(name, bytesOf("x"), 1).code, EISDIR) << name;
  }
}

// The slot keeps its own copy of the name, in a fixed buffer; a template as
// long as that buffer, or longer, is never copied into it. (Such a name is
// too long for any folder, so the kernel refuses the file itself.)
TEST_F(FileIoTest, TemplatesLongerThanTheSlotsCopyAreNotCopied) {
  const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const std::size_t n : {511u, 512u, 513u}) {
    std::string name(n - 6, 'a');
    name += "XXXXXX";
    const int owner = 0;
    errno = 0;
    EXPECT_EQ(makePendingTemporary(&owner, folder, name.data(), O_CLOEXEC), -1) << n;
    EXPECT_EQ(errno, ENAMETOOLONG) << n;
    releasePendingTemporary(&owner);
  }
  ::close(folder);
  EXPECT_EQ(entries(), 0u);
}

// A descriptor named through another process's /proc/PID/fd/N (here this
// process's own number, which is not taken for "self") is written through
// the kernel's link, to the file it has open, never to what the link's text
// names: a deleted file's text names a file that is not there, and in
// another mount namespace it could name anything. A file is appended to, a
// FIFO written.
TEST_F(FileIoTest, AnotherProcesssDescriptorIsWrittenThroughTheKernelsLink) {
  const std::string fdFolder = "/proc/" + std::to_string(::getpid()) + "/fd/";
  struct Case {
    const char* what;
    bool fifo;
    bool removed;
  } cases[] = {{"file", false, false}, {"removed file", false, true}, {"removed FIFO", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path held = dir_ / "held";
    int fd = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
      fd = ::open(held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } else {
      spit(held, "old\n");
      fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    }
    ASSERT_GE(fd, 0);
    if (c.removed) fs::remove(held);
    EXPECT_FALSE(writeWholeFile(fdFolder + std::to_string(fd), bytesOf("new\n"), 4).failed());
    char back[16] = {};
    const ssize_t got = c.fifo ? ::read(fd, back, sizeof back - 1) : ::pread(fd, back, sizeof back - 1, 0);
    ::close(fd);
    EXPECT_EQ(std::string(back, got > 0 ? static_cast<std::size_t>(got) : 0), c.fifo ? "new\n" : "old\nnew\n");
    EXPECT_EQ(entries(), c.removed ? 0u : 1u);
    fs::remove(held);
  }
}

// In a sticky folder that anyone may write (as /tmp), a link is followed
// only when it belongs to the writer or to the folder's owner, as the
// kernel's protected_symlinks allows: another user's link there must not send
// a privileged writer to a file of that user's choosing. Elsewhere another
// user's link is followed as before.
TEST_F(FileIoTest, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another owner";
  spit(dir_ / "victim.txt", "old");
  ASSERT_EQ(::chmod((dir_ / "victim.txt").c_str(), 0444), 0);
  struct Case {
    const char* folder;
    mode_t mode;
    uid_t folderOwner;
    uid_t linkOwner;
    int expected;
  } cases[] = {
      {"sticky", 01777, 0, 65534, EACCES},
      {"sticky-own-link", 01777, 0, 0, 0},
      {"sticky-folder-owners-link", 01777, 65534, 65534, 0},
      {"sticky-not-for-others", 01770, 65534, 1234, 0},
      {"open", 0777, 0, 65534, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = dir_ / c.folder;
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const fs::path link = folder / "out.txt";
    fs::create_symlink(dir_ / "victim.txt", link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    EXPECT_EQ(writeWholeFile(link.string(), bytesOf(c.folder), std::strlen(c.folder), false).code, c.expected);
    EXPECT_EQ(slurp(dir_ / "victim.txt"), c.expected == 0 ? c.folder : "old");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(fs::status(dir_ / "victim.txt").permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Another user who swaps names in a folder of theirs on the output's path
// (renameat2 RENAME_EXCHANGE, as fast as it goes) cannot make the writer
// touch a file of their choosing, root's `private/secret`:
// - the link at the output's name with a file of theirs: the new file's
//   owner and mode are those of the file it replaces, never theirs given to
//   root's file;
// - a folder of theirs with a link to root's folder: the same;
// - in a sticky folder that anyone may write, a FIFO of theirs at the
//   output's name with a link of theirs to root's file: the FIFO may be
//   written in place, root's file never is.
TEST_F(FileIoTest, NamesSwappedWhileOpeningNeverLeadToAnotherFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const fs::path shared = dir_ / "shared";    // the other user's folder
  const fs::path victim = dir_ / "private";   // holds `secret`, root's own
  enum class Kind { linkAtName, folder, fifo };
  struct Scene {
    const char* what;
    Kind kind;
    const char* swapA;  // exchanged with swapB, under shared
    const char* swapB;
  } scenes[] = {
      {"link at the name and their file", Kind::linkAtName, "out", "decoy"},
      {"their folder and a link to root's", Kind::folder, "d", "e"},
      {"their FIFO and a link to root's file", Kind::fifo, "out", "x"},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.what);
    const fs::path a = shared / scene.swapA;
    const fs::path b = shared / scene.swapB;
    std::atomic<bool> swapping{false};
    std::atomic<bool> done{false};
    std::atomic<int> idle{0};
    std::thread swapper([&] {
      while (!done.load()) {
        if (swapping.load()) {
          (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        } else {
          idle.store(1);
          std::this_thread::yield();
        }
      }
    });
    // Joined however the scene ends, a failed assertion included.
    struct Joiner {
      std::atomic<bool>& done;
      std::thread& thread;
      ~Joiner() {
        done.store(true);
        thread.join();
      }
    } joiner{done, swapper};
    for (int round = 0; round < 1000; ++round) {
      fs::remove_all(shared);
      fs::remove_all(victim);
      fs::create_directories(shared);
      fs::create_directories(victim);
      spit(victim / "secret", "old");
      ASSERT_EQ(::chmod((victim / "secret").c_str(), 0600), 0);
      int fifoReader = -1;  // keeps the FIFO's opens from waiting
      if (scene.kind == Kind::fifo) {
        // A sticky folder that anyone may write, as /tmp: their link there
        // is never followed, but the FIFO at the name may be written.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::mkfifo((shared / "out").c_str(), 0666), 0);
        fifoReader = ::open((shared / "out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifoReader, 0);
        fs::create_symlink(victim / "secret", shared / "x");
        ASSERT_EQ(::lchown((shared / "x").c_str(), 65534, 65534), 0);
      } else {
        const fs::path theirs = scene.kind == Kind::folder ? shared / "d" / "secret" : shared / "decoy";
        if (scene.kind == Kind::folder) {
          fs::create_directory(shared / "d");
          fs::create_directory_symlink(victim, shared / "e");
        }
        spit(theirs, "theirs");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
        fs::create_symlink(scene.kind == Kind::folder ? "d/secret" : "../private/secret", shared / "out");
      }
      swapping.store(true);
      (void)writeWholeFile((shared / "out").string(), bytesOf("mine"), 4, false);
      idle.store(0);
      swapping.store(false);
      while (idle.load() == 0) std::this_thread::yield();
      if (fifoReader >= 0) ::close(fifoReader);
      struct stat st{};
      ASSERT_EQ(::stat((victim / "secret").c_str(), &st), 0);
      ASSERT_EQ(st.st_uid, 0u) << "round " << round;
      ASSERT_EQ(st.st_mode & 07777, 0600u) << "round " << round;
      if (scene.kind == Kind::fifo) {
        ASSERT_EQ(slurp(victim / "secret"), "old") << "round " << round;
      }
    }
  }
}

// An output name of 255 bytes, the most a folder entry may have, is written,
// and so are paths of PATH_MAX - 1 bytes, the longest the system takes, with
// a long or a short last name: the temporary file beside them must not need
// a longer name or path.
TEST_F(FileIoTest, LongestNamesAndPathsCanBeReplaced) {
  // Folders under dir_ whose path is `length` bytes long.
  const auto folderOfLength = [&](const std::string& top, std::size_t length) {
    std::string deep = (dir_ / top).string();
    fs::create_directory(deep);
    while (deep.size() < length) {
      const std::size_t left = length - deep.size() - 1;  // after the slash
      deep.append(1, '/').append(left > 200 ? 100 : left, 'd');
      fs::create_directory(deep);
    }
    return deep;
  };
  const std::string longName = folderOfLength("l", PATH_MAX - 1 - 61) + "/" + std::string(60, 'p');
  const std::string shortName = folderOfLength("s", PATH_MAX - 1 - 3) + "/ab";
  for (const std::string& out : {(dir_ / std::string(255, 'n')).string(), longName, shortName}) {
    ASSERT_EQ(out.size() == PATH_MAX - 1, out != (dir_ / std::string(255, 'n')).string());
    ASSERT_FALSE(writeWholeFile(out, bytesOf("one"), 3).failed()) << out.size();
    ASSERT_FALSE(writeWholeFile(out, bytesOf("two"), 3).failed()) << out.size();
    EXPECT_EQ(slurp(out), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(out).parent_path()), fs::directory_iterator()),
              out.size() == PATH_MAX - 1 ? 1 : 3);
  }
}

// Replacing a file of another owner keeps the owner and every mode bit,
// set-user-ID and set-group-ID included (a change of owner clears those).
TEST_F(FileIoTest, ReplacingKeepsAnotherOwnersSpecialModeBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const fs::path out = dir_ / "out";
  spit(out, "old");
  ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(out.c_str(), 06755), 0);
  ASSERT_FALSE(writeWholeFile(out.string(), bytesOf("new"), 3).failed());
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 06755u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(slurp(out), "new");
}

// In a set-group-ID folder a new file takes the folder's group; the
// replacement of a file of another group must still have the old one's (it
// took the folder's, with the old mode, set-group-ID bit included).
TEST_F(FileIoTest, ReplacingInASetGroupIdFolderKeepsTheOldGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another group";
  ASSERT_EQ(::chown(dir_.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 02777), 0);
  const fs::path out = dir_ / "out";
  spit(out, "old");
  ASSERT_EQ(::chown(out.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(out.c_str(), 02750), 0);
  ASSERT_FALSE(writeWholeFile(out.string(), bytesOf("new"), 3).failed());
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_EQ(slurp(out), "new");
}

// A writer that may not give the file back to both its owner and its group
// keeps the mode but drops both set-ID bits, as cp -p does: the new file
// belongs to the writer, so a bit would run with its rights, or hand the
// owner's rights to another group. The old group, where the writer may set
// it, is kept.
TEST_F(FileIoTest, SetIdBitsGoWithAnOwnerThatCannotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set up another owner's file";
  fs::permissions(dir_, fs::perms::all);
  struct Case {
    uid_t owner;  // of the old file; the writer runs as 65534:65534
    gid_t group;
    mode_t mode, expected;
  } cases[] = {
      {0, 65534, 06664, 0664},  // the group is the writer's, the owner is not
      {0, 0, 06666, 0666},      // neither owner nor group can be kept
      // The owner is the writer: set-user-ID was kept, and the owner's rights
      // went to the writer's group instead of root's.
      {65534, 0, 04750, 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "owner " << c.owner << ", group " << c.group);
    const fs::path out = dir_ / "shared";
    fs::remove(out);
    spit(out, "old");
    ASSERT_EQ(::chown(out.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
    EXPECT_EXIT(
        {
          if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
          std::_Exit(writeWholeFile(out.string(), bytesOf("new"), 3, false).failed() ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(slurp(out), "new");
  }
}

// A process ended by a signal in the middle of a replacing write leaves the
// old file and no temporary file, and still dies of that signal.
TEST_F(FileIoTest, ASignalRemovesTheUnfinishedTemporaryFile) {
  const fs::path out = dir_ / "out.txt";
  spit(out, "old");
  // SIGQUIT (Ctrl-\), SIGXFSZ (over ulimit -f), SIGVTALRM and the real-time
  // signals left the file behind. A writer whose temporary file could not be
  // made before (in /proc) kept later writers from being looked after.
  for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGXFSZ, SIGVTALRM, SIGRTMIN}) {
    EXPECT_EXIT(
        {
          const struct rlimit noCore{};  // no core file
          setrlimit(RLIMIT_CORE, &noCore);
          std::signal(signal, SIG_DFL);  // a parent may have left it ignored (nohup)
          removePendingTemporaryOnSignals();
          if (!FileWriter().open("/proc/self/linemint-no-file-here").failed()) std::_Exit(5);
          FileWriter w;
          if (w.open(out.string()).failed()) std::_Exit(3);
          w.append(bytesOf("half"), 4);
          std::raise(signal);
          std::_Exit(4);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(slurp(out), "old");
    EXPECT_EQ(entries(), 1u) << signal;
  }
}

// A signal may come at any moment of a writer's life, also between the
// making of its temporary file and its claim on the pending slot, which left
// the file behind (most of the time, in this loop of opens). In a process
// with another thread (the window has several) the signal goes to a thread
// that does not hold it back, so holding it back in the writer's thread alone
// did not help.
TEST_F(FileIoTest, ASignalAtAnyMomentOfOpeningLeavesNothing) {
  const std::string out = (dir_ / "out").string();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause(200, 3000);  // microseconds
  for (const bool otherThread : {false, true}) {
    for (int i = 0; i < 100; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        removePendingTemporaryOnSignals();
        if (otherThread) std::thread([] { for (;;) ::pause(); }).detach();
        for (;;) {
          // Once a handler on the other thread has begun to end the process,
          // an open makes no file and fails with EINTR.
          FileWriter w;
          if (const IoError e = w.open(out); e.code == EINTR) {
            for (;;) ::pause();
          } else if (e.failed()) {
            std::_Exit(3);
          }
          w.abandon();
        }
      }
      ::usleep(static_cast<useconds_t>(pause(random)));
      ::kill(child, SIGTERM);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      ASSERT_EQ(entries(), 0u) << "left after run " << i << (otherThread ? " with another thread" : "");
    }
  }
}

// A second signal that comes while the first one's handler runs, in a
// process with another thread: the handler of the first reset the action, so
// a repeat taken by the other thread ended the process at once, and a
// different signal nested in the first handler could wait there and then end
// it; both before the file was removed.
TEST_F(FileIoTest, ASecondSignalDuringTheFirstLeavesNothing) {
  const std::string out = (dir_ / "out").string();
  std::mt19937 random(11);
  std::uniform_int_distribution<int> gap(0, 20000);  // nanoseconds
  for (const int second : {SIGTERM, SIGINT}) {
    for (int i = 0; i < 300; ++i) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        removePendingTemporaryOnSignals();
        std::thread([] { for (;;) ::pause(); }).detach();
        FileWriter w;
        if (w.open(out).failed()) std::_Exit(3);
        if (::write(ready[1], "x", 1) != 1) std::_Exit(4);
        for (;;) {
        }
      }
      char x;
      ASSERT_EQ(::read(ready[0], &x, 1), 1);
      ::close(ready[0]);
      ::close(ready[1]);
      ::kill(child, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(gap(random));
      while (std::chrono::steady_clock::now() < until) {
      }
      ::kill(child, second);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      ASSERT_EQ(entries(), 0u) << "left after run " << i << " with signal " << second << " second";
    }
  }
}

// A child made by fork while a writer was open, and ended by a signal, took
// the parent's temporary file with it, so the parent's commit failed; and the
// child's own writer was not looked after, so its file stayed.
TEST_F(FileIoTest, AForkedChildEndedByASignalLeavesTheParentsFileAlone) {
  const fs::path out = dir_ / "out.txt";
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, SIG_DFL);
        removePendingTemporaryOnSignals();
        FileWriter w;
        if (w.open(out.string()).failed()) std::_Exit(3);
        w.append(bytesOf("parent"), 6);
        const pid_t child = ::fork();
        if (child < 0) std::_Exit(4);
        if (child == 0) {
          FileWriter own;
          if (own.open((dir_ / "child.txt").string()).failed()) std::_Exit(3);
          own.append(bytesOf("child"), 5);
          std::raise(SIGTERM);
          std::_Exit(5);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) {
          std::_Exit(6);
        }
        std::_Exit(w.commit(false).failed() ? 7 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(out), "parent");
  EXPECT_EQ(entries(), 1u);  // out.txt alone: no temporary file of either
}

// Opening a writer leaves the process's umask as it was at every moment: it
// was set to 0 and back to read it, and a file another thread made in
// between was made with no mask (world-writable).
TEST_F(FileIoTest, OpeningNeverClearsTheUmask) {
  const mode_t saved = ::umask(022);
  std::atomic<bool> done{false};
  std::atomic<int> unmasked{0};
  std::thread watcher([&] {
    const std::string probe = (dir_ / "probe").string();
    while (!done.load()) {
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct stat st{};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644) unmasked.fetch_add(1);
      if (fd >= 0) ::close(fd);
      ::unlink(probe.c_str());
    }
  });
  for (int i = 0; i < 3000; ++i) {
    FileWriter w;
    ASSERT_FALSE(w.open((dir_ / "out").string()).failed());
    w.abandon();
  }
  done.store(true);
  watcher.join();
  ::umask(saved);
  EXPECT_EQ(unmasked.load(), 0);
}

// A handler that was in place before (a profiler's SIGPROF, a preloaded
// tool's) is kept; it was replaced, so a profiled run died at its first tick.
// A signal the process inherited as ignored (the window ignores SIGPIPE) stays
// ignored.
TEST_F(FileIoTest, HandlersInstalledBeforeAreKept) {
  EXPECT_EXIT(
      {
        std::signal(SIGUSR1, [](int) { std::_Exit(7); });
        std::signal(SIGHUP, SIG_IGN);
        removePendingTemporaryOnSignals();
        std::raise(SIGHUP);
        std::raise(SIGUSR1);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(7), "");
}

// A second open of an open writer or reader is refused and changes nothing:
// it lost the first descriptor, and the writer its temporary file for good.
TEST_F(FileIoTest, OpeningAnOpenWriterOrReaderIsRefused) {
  spit(dir_ / "in.txt", "x");
  FileReader reader;
  ASSERT_FALSE(reader.open((dir_ / "in.txt").string()).failed());
  EXPECT_EQ(reader.open((dir_ / "in.txt").string()).code, EBUSY);
  FileWriter writer;
  ASSERT_FALSE(writer.open((dir_ / "a.txt").string()).failed());
  EXPECT_EQ(writer.open((dir_ / "b.txt").string()).code, EBUSY);
  writer.append(bytesOf("a"), 1);
  ASSERT_FALSE(writer.commit(false).failed());
  EXPECT_EQ(slurp(dir_ / "a.txt"), "a");
  EXPECT_EQ(entries(), 2u);  // in.txt and a.txt, no temporary file
  // Committed, it may be opened again.
  ASSERT_FALSE(writer.open((dir_ / "b.txt").string()).failed());
  writer.abandon();
  EXPECT_EQ(entries(), 2u);
}

TEST_F(FileIoTest, SameFileSeesThroughLinks) {
  spit(dir_ / "a", "1");
  spit(dir_ / "b", "1");
  fs::create_symlink("a", dir_ / "l");
  EXPECT_TRUE(sameFile((dir_ / "a").string(), (dir_ / "l").string()));
  EXPECT_FALSE(sameFile((dir_ / "a").string(), (dir_ / "b").string()));
  EXPECT_FALSE(sameFile((dir_ / "a").string(), (dir_ / "missing").string()));
}

}  // namespace
}  // namespace linemint::platform
