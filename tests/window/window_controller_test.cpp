// The window's state and handlers, driven without a screen: recorded labels,
// a scripted dialog and a counting drop registration stand in for the widgets.
#include "app/window/window_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/input_loader.h"
#include "tests/support/address_space.h"
#include "window_test_support.h"

namespace linemint {
namespace {

using namespace linemint::testing;

class WindowControllerTest : public WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    newController();
  }

  // A controller as at start-up, before its window is created: for a test
  // that starts over under other processor seams.
  void newController() {
    controller_ = std::make_unique<WindowController>();
    controller_->attach(&labels_, &dialog_);
  }
  void create() { controller_->onWindowCreated(drop_); }
  Captions captions() const { return labels_.captions(); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(dir_ / name)); }

  // Loads input, leaves the process some 30 MB more address space than it
  // takes then, and presses process. 0 when 标签3 reports the memory failure.
  // For a child process: the limit stays.
  int processWithLittleMemoryLeft(uint32_t sse2, const std::string& input) {
    platform::setSse2ForTesting(sse2);
    create();
    dialog_.choose(input);
    controller_->onImportClicked();
    if (!test::leaveAddressSpace(std::size_t{30} << 20)) return 3;
    controller_->onProcessClicked();
    return captions().outputPath == "无法写入 " + path("去重复_many.txt") + "：Cannot allocate memory" ? 0 : 1;
  }

  RecordingLabels labels_;
  ScriptedDialog dialog_;
  CountingDropTarget drop_;
  std::unique_ptr<WindowController> controller_;
};

TEST_F(WindowControllerTest, CreationRunsOnce) {
  create();
  const platform::HeapHandle heap = controller_->privateHeap();
  const uint32_t sse2 = controller_->hasSse2();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(sse2, platform::testSse2());
  platform::setSse2ForTesting(sse2 != 0 ? 0 : 0x4000000);
  create();
  EXPECT_EQ(controller_->privateHeap(), heap);
  EXPECT_EQ(controller_->hasSse2(), sse2);
  EXPECT_EQ(drop_.registrations, 1);
}

TEST_F(WindowControllerTest, ProcessAtOnceAfterStartWritesNothing) {
  create();
  controller_->onProcessClicked();
  expectCaptions(captions(), "", Status{0, 0}, "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

class ImportCancelTest : public WindowControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportCancelTest, ThenProcessWritesNothing) {
  const bool earlierLoad = GetParam();
  create();
  std::string shownAfter;  // 标签3 after the final process
  if (earlierLoad) {
    dialog_.choose(file("a.txt", "x\r\ny\r\nx\r\n"));
    controller_->onImportClicked();
    controller_->onProcessClicked();
    ASSERT_EQ(slurp(dir_ / "去重复_a.txt"), "x\r\ny\r\n");
    fs::remove(dir_ / "去重复_a.txt");
    shownAfter = path("去重复_a.txt");
  }
  const std::string statusBefore = captions().status;
  dialog_.cancel();
  controller_->onImportClicked();
  EXPECT_EQ(dialog_.fileNameWhenShown, "");  // the dialog opens with an empty name box
  EXPECT_TRUE(controller_->inputBytes().empty());
  EXPECT_EQ(captions().inputPath, "");
  EXPECT_EQ(captions().status, statusBefore);
  EXPECT_EQ(captions().outputPath, "");

  controller_->onProcessClicked();
  expectCaptions(captions(), "", Status{0, 0}, shownAfter);
  EXPECT_FALSE(exists("去重复_a.txt"));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutEarlierLoad, ImportCancelTest, ::testing::Bool());

// Without a dialog the import button acts as a cancelled import: the input
// and its captions still go.
TEST_F(WindowControllerTest, ImportWithoutADialogClearsAsACancelDoes) {
  create();
  controller_->onFileDropped(file("a.txt", "x\r\n"));
  controller_->onProcessClicked();
  ASSERT_TRUE(fs::remove(dir_ / "去重复_a.txt"));
  controller_->attach(&labels_, nullptr);
  controller_->onImportClicked();
  EXPECT_TRUE(controller_->inputBytes().empty());
  EXPECT_EQ(captions().inputPath, "");
  EXPECT_EQ(captions().outputPath, "");
  controller_->onProcessClicked();
  expectCaptions(captions(), "", Status{0, 0}, path("去重复_a.txt"));
  EXPECT_FALSE(exists("去重复_a.txt"));
}

TEST_F(WindowControllerTest, DropWhileEarlierResultIsShown) {
  create();
  dialog_.choose(file("a.txt", "1\r\n1\r\n2\r\n"));
  controller_->onImportClicked();
  controller_->onProcessClicked();
  const std::string earlierStatus = captions().status;
  expectCaptions(captions(), path("a.txt"), Status{3, 2}, path("去重复_a.txt"));

  const std::string b = file("b.txt", "q\r\n\r\nq\r\nr");
  controller_->onFileDropped(b);
  EXPECT_EQ(captions().inputPath, b);
  EXPECT_EQ(captions().status, earlierStatus);
  EXPECT_EQ(captions().outputPath, "");

  controller_->onProcessClicked();
  expectCaptions(captions(), b, Status{4, 2}, path("去重复_b.txt"));
  EXPECT_EQ(slurp(dir_ / "去重复_b.txt"), "q\r\nr\r\n");
  EXPECT_EQ(slurp(dir_ / "去重复_a.txt"), "1\r\n2\r\n");

  // A file chosen through the import leaves 标签2 to the next pass as well.
  const std::string afterB = captions().status;
  dialog_.choose(file("c.txt", "c\r\n"));
  controller_->onImportClicked();
  EXPECT_EQ(captions().inputPath, path("c.txt"));
  EXPECT_EQ(captions().status, afterB);
  EXPECT_EQ(captions().outputPath, "");
}

// Lines whose first byte is NUL all have the empty key. The shared table of
// the fallback stores it and keeps only the first such line; the fast table
// stores no empty key and keeps them all. So the output shows which variant
// ran, and the tables show which one was used.
TEST_F(WindowControllerTest, Sse2AloneSelectsTheVariantOfEveryPass) {
  struct Case {
    const char* what;
    uint32_t sse2;
    platform::CpuFeatures probed;  // what the start-up probe reports
    PassVariant variant;
    Status status;
    std::string output;
  };
  constexpr char kLines[] = "\0a\r\n\0b\r\nc\r\n\0a\r\n";
  constexpr char kFirstNulLineAndC[] = "\0a\r\nc\r\n";
  const std::string in(kLines, sizeof kLines - 1);
  const Case cases[] = {
      {"no SSE2, other features", 0, {0x4000000, 0x100000, 1}, PassVariant::fallback, {4, 2},
       std::string(kFirstNulLineAndC, sizeof kFirstNulLineAndC - 1)},
      {"SSE2, nothing else", 0x4000000, {0, 0, 0}, PassVariant::fast, {4, 4}, in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::setSse2ForTesting(c.sse2);
    platform::setCpuFeaturesForTesting(c.probed);
    newController();
    create();
    EXPECT_EQ(controller_->hasSse2(), c.sse2);
    EXPECT_EQ(controller_->variant(), c.variant);

    const std::string input = file("nul.txt", in);
    controller_->onFileDropped(input);
    for (int pass = 0; pass < 2; ++pass) {
      controller_->onProcessClicked();
      expectCaptions(captions(), input, c.status, path("去重复_nul.txt"));
      EXPECT_EQ(slurp(dir_ / "去重复_nul.txt"), c.output);
      const bool fast = c.variant == PassVariant::fast;
      EXPECT_EQ(controller_->sharedTable().isCreated(), !fast);
      EXPECT_EQ(controller_->fastTable().getBucketCount() != 0, fast);
    }
  }
}

// Also when a file happens to stand at the path the joined text spells (a
// folder "a.txt\r\n" holding the rest): that file was not dropped.
TEST_F(WindowControllerTest, DropOfTwoFilesLoadsNothing) {
  create();
  const std::string a = file("a.txt", "x\r\n");
  const std::string b = file("b.txt", "y\r\n");
  const std::string text = a + "\r\n" + b + "\r\n";
  const std::string message = "一次只能处理一个文件，拖入了 2 个";
  for (const bool joinedTextIsAFile : {false, true}) {
    if (joinedTextIsAFile) {
      fs::create_directories(fs::path(text).parent_path());
      spill(text, "joined\r\njoined\r\n");
    }
    controller_->onFileDropped(a);  // a file loaded before is let go
    ASSERT_FALSE(controller_->inputBytes().empty());
    controller_->onFileDropped(text, 2);
    // A drop leaves 标签2 as the last pass left it.
    expectCaptions(captions(), text, joinedTextIsAFile ? std::optional(Status{0, 0}) : std::nullopt, message);
    EXPECT_TRUE(controller_->inputBytes().empty());
    EXPECT_EQ(controller_->outputPath(), outputPathFor(text));

    controller_->onProcessClicked();
    expectCaptions(captions(), text, Status{0, 0}, message);
    EXPECT_FALSE(exists("去重复_a.txt"));
    EXPECT_FALSE(exists("去重复_b.txt"));
    EXPECT_FALSE(fs::exists(outputPathFor(text)));
  }
  // The message counts every path.
  const std::string three = text + file("c.txt", "z\r\n") + "\r\n";
  controller_->onFileDropped(a);
  controller_->onFileDropped(three, 3);
  EXPECT_TRUE(controller_->inputBytes().empty());
  EXPECT_EQ(captions().outputPath, "一次只能处理一个文件，拖入了 3 个");
}

TEST_F(WindowControllerTest, DropOfAFileWithCjkName) {
  create();
  const std::string in = file("数据 清单（一）.txt", "甲\r\n乙\r\n甲\r\n");
  controller_->onFileDropped(in);
  controller_->onProcessClicked();
  const std::string out = path("去重复_数据 清单（一）.txt");
  expectCaptions(captions(), in, Status{3, 2}, out);
  EXPECT_EQ(slurp(out), "甲\r\n乙\r\n");
}

TEST_F(WindowControllerTest, UnreadableInputIsReportedUntilTheNextLoad) {
  struct Case {
    const char* name;
    bool folder;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.txt", false, "No such file or directory"},
      {"folder.txt", true, "Is a directory"},
  };
  create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) fs::create_directory(dir_ / c.name);
    const std::string in = path(c.name);
    const std::string message = "无法读取 " + in + "：" + c.reason;
    dialog_.choose(in);
    controller_->onImportClicked();
    expectCaptions(captions(), in, std::nullopt, message);
    controller_->onProcessClicked();
    expectCaptions(captions(), in, Status{0, 0}, message);
    EXPECT_FALSE(exists(std::string("去重复_") + c.name));

    // A good load straight after it clears the failure.
    const std::string good = file("good.txt", "g\r\ng\r\n");
    controller_->onFileDropped(good);
    controller_->onProcessClicked();
    expectCaptions(captions(), good, Status{2, 1}, path("去重复_good.txt"));

    // A cancelled import lets the failure go with the input.
    dialog_.choose(in);
    controller_->onImportClicked();
    dialog_.cancel();
    controller_->onImportClicked();
    controller_->onProcessClicked();
    EXPECT_EQ(captions().outputPath, path(std::string("去重复_") + c.name));

    // A good load afterwards works as ever.
    spill(good, "g\r\n");
    controller_->onFileDropped(good);
    controller_->onProcessClicked();
    expectCaptions(captions(), good, Status{1, 1}, path("去重复_good.txt"));
    labels_ = RecordingLabels();
  }
}

TEST_F(WindowControllerTest, EmptyFileIsNotAnError) {
  create();
  for (const std::string bytes : {"", "z"}) {
    SCOPED_TRACE(bytes.size());
    const std::string in = file("small.txt", bytes);
    controller_->onFileDropped(in);
    expectCaptions(captions(), in, std::nullopt, "");
    controller_->onProcessClicked();
    expectCaptions(captions(), in, Status{0, 0}, path("去重复_small.txt"));
    EXPECT_FALSE(exists("去重复_small.txt"));
    labels_ = RecordingLabels();
  }
}

TEST_F(WindowControllerTest, OutputThatCannotBeWrittenIsReported) {
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& folder);  // after the load, before the pass
    const char* reason;
  };
  const Case cases[] = {
      {"a folder has the output's name",
       [](const fs::path& folder) { fs::create_directory(folder / "去重复_a.txt"); }, "Is a directory"},
      {"the folder is gone", [](const fs::path& folder) { fs::remove_all(folder); },
       "No such file or directory"},
  };
  create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / "in";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string in = (folder / "a.txt").string();
    spill(in, "k\r\nk\r\nm\r\n");
    controller_->onFileDropped(in);
    c.spoil(folder);
    controller_->onProcessClicked();
    const std::string out = (folder / "去重复_a.txt").string();
    expectCaptions(captions(), in, Status{3, 2}, "无法写入 " + out + "：" + c.reason);
    EXPECT_FALSE(fs::is_regular_file(out));
  }
}

// A pass whose table runs out of memory shows the failure in 标签3. With the
// fallback's table (on the process heap) holding all the memory it got,
// building the captions threw std::bad_alloc out of the handler.
TEST_F(WindowControllerTest, RunningOutOfMemoryIsShownNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  std::string lines;
  for (int i = 0; i < 1000000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  const std::string input = file("many.txt", lines);
  for (const uint32_t sse2 : {0u, 0x4000000u}) {
    SCOPED_TRACE(sse2 != 0 ? "fast" : "fallback");
    EXPECT_EXIT(std::_Exit(processWithLittleMemoryLeft(sse2, input)), ::testing::ExitedWithCode(0), "");
  }
  EXPECT_FALSE(exists("去重复_many.txt"));
}

// An output that is a FIFO nobody reads is reported, not waited for: the
// window froze until some process opened it for reading.
TEST_F(WindowControllerTest, OutputFifoWithoutReaderIsReported) {
  create();
  dialog_.choose(file("a.txt", "x\r\n"));
  controller_->onImportClicked();
  ASSERT_EQ(::mkfifo(path("去重复_a.txt").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(10);
        controller_->onProcessClicked();
        std::_Exit(captions().outputPath == "无法写入 " + path("去重复_a.txt") + "：No such device or address" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Refused after a pass over another file: that file's counts do not stay
// beside the refusal, as if they were this one's.
TEST_F(WindowControllerTest, OutputNamingTheInputIsRefused) {
  create();
  controller_->onFileDropped(file("b.txt", "b\r\nb\r\nc\r\n"));
  controller_->onProcessClicked();
  const std::string in = file("a.txt", "d\r\nd\r\n");
  fs::create_symlink("a.txt", dir_ / "去重复_a.txt");
  controller_->onFileDropped(in);
  controller_->onProcessClicked();
  expectCaptions(captions(), in, std::nullopt, "未处理：" + path("去重复_a.txt") + " 就是输入文件，不能覆盖");
  EXPECT_EQ(slurp(in), "d\r\nd\r\n");
}

TEST_F(WindowControllerTest, ProcessTwiceWritesTheSameOutputAgain) {
  create();
  const std::string in = file("a.txt", "x\r\ny\r\nx\r\n\r\nz\r\ny\r\n");
  controller_->onFileDropped(in);
  controller_->onProcessClicked();
  expectCaptions(captions(), in, Status{6, 3}, path("去重复_a.txt"));
  EXPECT_EQ(slurp(dir_ / "去重复_a.txt"), "x\r\ny\r\nz\r\n");
  fs::remove(dir_ / "去重复_a.txt");
  controller_->onProcessClicked();
  expectCaptions(captions(), in, Status{6, 3}, path("去重复_a.txt"));
  EXPECT_EQ(slurp(dir_ / "去重复_a.txt"), "x\r\ny\r\nz\r\n");
}

TEST_F(WindowControllerTest, ExitReleasesInputPathAndTables) {
  for (const uint32_t sse2 : {0u, 0x4000000u}) {  // the fallback's table, then the fast one's
    SCOPED_TRACE(sse2);
    platform::setSse2ForTesting(sse2);
    newController();
    create();
    controller_->onFileDropped(file("a.txt", "x\r\n"));
    controller_->onProcessClicked();
    ASSERT_TRUE(sse2 != 0 ? controller_->fastTable().getBucketCount() != 0 : controller_->sharedTable().isCreated());
    controller_->onExit();
    EXPECT_TRUE(controller_->inputBytes().empty());
    EXPECT_EQ(controller_->outputPath(), "");
    EXPECT_FALSE(controller_->sharedTable().isCreated());
    EXPECT_EQ(controller_->fastTable().getBucketCount(), 0);
  }
}

}  // namespace
}  // namespace linemint
