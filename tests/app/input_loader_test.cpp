#include "app/input_loader.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/scratch_dir.h"

namespace linemint {
namespace {

namespace fs = std::filesystem;

TEST(OutputPathFor, PrefixGoesBeforeTheFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/list.txt", "/data/去重复_list.txt"},
      {"/x.txt", "/去重复_x.txt"},
      {"x.txt", "去重复_x.txt"},  // no folder: the current one, never the input itself
      {"dir/去重复_a.txt", "dir/去重复_去重复_a.txt"},
      {"/目录/文件.txt", "/目录/去重复_文件.txt"},
      {"/a.b/c", "/a.b/去重复_c"},
      {"", "去重复_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(outputPathFor(in), out) << in;
}

class RecordingLabels : public LabelSink {
 public:
  void setCaption(Label label, const std::string& text) override { captions[label] = text; }
  std::map<Label, std::string> captions;
};

class LoadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeScratchDir("linemint-load-");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string load(const std::string& content, LineEnd lineEnd) {
    const fs::path p = dir_ / "in.txt";
    std::ofstream(p, std::ios::binary) << content;
    platform::BigBuffer b;
    std::string out;
    EXPECT_FALSE(loadInput(p.string(), lineEnd, b, out, nullptr).failed());
    EXPECT_EQ(out, (dir_ / "去重复_in.txt").string());
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  fs::path dir_;
};

TEST_F(LoadInputTest, LineEndsAreNormalised) {
  struct Case { std::string in; LineEnd mode; std::string expected; const char* what; };
  const Case cases[] = {
      {"", LineEnd::crlf, "", "empty file"},
      {"a", LineEnd::crlf, "", "one byte counts as empty"},
      {"\r\n", LineEnd::crlf, "\r\n", "CR LF alone is kept"},
      {"a\n", LineEnd::crlf, "a\n\r\n", "LF alone gains CR LF"},
      {"a\r", LineEnd::crlf, "a\r\r\n", "CR alone gains CR LF"},
      {"a\nb\n", LineEnd::crlf, "a\nb\n\r\n", "LF file is one line"},
      {"a\r\nb", LineEnd::crlf, "a\r\nb\r\n", "missing final CR LF"},
      {"", LineEnd::lf, "", "empty file in LF mode"},
      {"a", LineEnd::lf, "a\n", "one byte is a line in LF mode"},
      {"a\nb\n", LineEnd::lf, "a\nb\n", "ends with LF"},
      {"a\r\n", LineEnd::lf, "a\r\n", "CR LF ends with LF too"},
      {"\n", LineEnd::lf, "\n", "one empty line"},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.in, c.mode), c.expected) << c.what;
}

// Each load takes a buffer of its own size: a small file after a large one
// kept the large one's memory (a drop reuses the window's buffer).
TEST_F(LoadInputTest, ASmallFileAfterALargeOneTakesLittleMemory) {
  const fs::path big = dir_ / "big.txt";
  std::ofstream(big, std::ios::binary) << std::string(8 << 20, 'x') << "\r\n";
  const fs::path small = dir_ / "small.txt";
  std::ofstream(small, std::ios::binary) << "y\r\n";
  platform::BigBuffer b;
  std::string out;
  ASSERT_FALSE(loadInput(big.string(), LineEnd::crlf, b, out, nullptr).failed());
  ASSERT_GT(b.capacity(), std::size_t{8} << 20);
  ASSERT_FALSE(loadInput(small.string(), LineEnd::crlf, b, out, nullptr).failed());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "y\r\n");
  EXPECT_LT(b.capacity(), std::size_t{1} << 20);
}

TEST_F(LoadInputTest, LoadingTwiceGivesTheSameInput) {
  EXPECT_EQ(load("x\r\ny", LineEnd::crlf), load("x\r\ny", LineEnd::crlf));
}

// "-" is standard input, read to its end and normalised like a file, never a
// file of that name.
TEST_F(LoadInputTest, DashReadsStandardInput) {
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  std::ofstream("-", std::ios::binary) << "from the file\r\n";
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], "a\r\na", 4), 4);
  close(pipeEnds[1]);
  const int savedInput = dup(0);
  dup2(pipeEnds[0], 0);
  close(pipeEnds[0]);
  platform::BigBuffer b;
  std::string out;
  const platform::IoError e = loadInput("-", LineEnd::crlf, b, out, nullptr);
  dup2(savedInput, 0);
  close(savedInput);
  fs::current_path(here);
  EXPECT_FALSE(e.failed());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "a\r\na\r\n");
  EXPECT_EQ(out, "去重复_-");
}

TEST_F(LoadInputTest, MissingFileLoadsEmptyAndReportsWhy) {
  RecordingLabels labels;
  labels.captions[Label::outputPath] = "old";
  platform::BigBuffer b;
  b.append("stale", 5);
  std::string out = "previous";
  const std::string path = (dir_ / "missing.txt").string();
  const platform::IoError e = loadInput(path, LineEnd::crlf, b, out, &labels);
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_EQ(e.path, path);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(out, (dir_ / "去重复_missing.txt").string());
  EXPECT_EQ(labels.captions[Label::outputPath], "");
}

// A FIFO loads as an empty file, at once, as any file that is not regular:
// the window waited for a writer (or read /dev/zero until memory ran out).
TEST_F(LoadInputTest, AFifoLoadsAsEmptyWithoutWaiting) {
  const std::string fifo = (dir_ / "p.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(10);
        platform::BigBuffer b;
        std::string out;
        const platform::IoError e = loadInput(fifo, LineEnd::crlf, b, out, nullptr);
        std::_Exit(!e.failed() && b.size() == 0 && out == (dir_ / "去重复_p.txt").string() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A folder is an error, not an empty input, and so is a FIFO that the user
// may not read: only what could be opened for reading loads as empty.
TEST_F(LoadInputTest, FoldersAndUnreadableFifosAreErrors) {
  platform::BigBuffer b;
  std::string out;
  EXPECT_EQ(loadInput(dir_.string(), LineEnd::crlf, b, out, nullptr).code, EISDIR);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  const std::string fifo = (dir_ / "p.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        ::alarm(10);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
        platform::BigBuffer mine;
        std::string path;
        std::_Exit(loadInput(fifo, LineEnd::crlf, mine, path, nullptr).code == EACCES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Nor is a FIFO opened at all: opening it, even without waiting, woke a
// writer blocked in its own open, which then wrote into a pipe with no reader
// and died of SIGPIPE. inotify sees every open of the FIFO.
TEST_F(LoadInputTest, AFifoIsNotOpened) {
  const std::string fifo = (dir_ / "p.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  platform::BigBuffer b;
  std::string out;
  EXPECT_FALSE(loadInput(fifo, LineEnd::crlf, b, out, nullptr).failed());
  EXPECT_EQ(b.size(), 0u);
  char events[256];
  EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the FIFO was opened";
  ::close(watch);
}

}  // namespace
}  // namespace linemint
