// End-to-end runs of linemint-cli on temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/shown_name.h"
#include "tests/support/scratch_dir.h"

namespace linemint {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeScratchDir("linemint-cli-");
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::all);
    fs::remove_all(dir_);
  }

  // Runs the tool through the shell: `prefix` goes before it (an environment or
  // a user switch), `args` after it, verbatim.
  CliRun cli(const std::string& args, const std::string& prefix = "", const std::string& stdinFile = "") {
    const std::string outFile = (dir_ / ".stdout").string();
    const std::string errFile = (dir_ / ".stderr").string();
    std::string cmd = "cd " + quote(dir_.string()) + " && " + prefix + " " + quote(LINEMINT_CLI_PATH) + " " + args +
                      " >" + quote(outFile) + " 2>" + quote(errFile);
    if (!stdinFile.empty()) cmd += " <" + quote(stdinFile);
    const int status = std::system(cmd.c_str());
    CliRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
  }

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(CliTest, WritesBesideTheInputAndReports) {
  spit(dir_ / "a.txt", "x\r\ny\r\nx\r\n\r\nz");
  for (const char* variant : {"fallback", "auto"}) {
    const CliRun r = cli("--variant "s + variant + " a.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(dir_ / "去重复_a.txt"), "x\r\ny\r\nz\r\n");
    const std::string expectedTail = " ms 总行数：5  去重复剩余：3\n去重复_a.txt\n";
    EXPECT_EQ(r.out.rfind("耗时：", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - expectedTail.size()), expectedTail) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, LineEndModes) {
  spit(dir_ / "u.txt", "a\r\nb\nb\na\r\n");
  EXPECT_EQ(cli("-q u.txt").exitCode, 0);
  EXPECT_EQ(slurp(dir_ / "去重复_u.txt"), "a\r\nb\nb\na\r\n");  // CR LF mode: "b\nb\na" is one line
  EXPECT_EQ(cli("-q --line-end lf u.txt").exitCode, 0);
  EXPECT_EQ(slurp(dir_ / "去重复_u.txt"), "a\r\nb\n");
}

TEST_F(CliTest, NulBytesAndLoneCarriageReturns) {
  spit(dir_ / "n.txt", "\0\0\0\r\n\r\r\r\n\0\0\0\r\n\r\r\r\nab\rc"s);
  const CliRun r = cli("--variant fallback n.txt");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "去重复_n.txt"), "\0\0\0\r\n\r\r\r\nab\rc\r\n"s);
}

TEST_F(CliTest, StandardInputToStandardOutput) {
  spit(dir_ / "in", "b\nb\na\n");
  const CliRun r = cli("--line-end lf -", "", (dir_ / "in").string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "b\na\n");
  EXPECT_NE(r.err.find("总行数：3"), std::string::npos) << r.err;
  spit(dir_ / "one.txt", "1\r\n1\r\n");
  spit(dir_ / "two.txt", "2\r\n");
  const CliRun both = cli("--stdout -q one.txt two.txt");
  EXPECT_EQ(both.out, "1\r\n2\r\n");
  EXPECT_EQ(both.err, "");
}

// An input of several read pieces, with a line longer than a piece in the
// middle, from a file and from a pipe: the same output as the lines say.
TEST_F(CliTest, InputsLargerThanOneReadPiece) {
  std::string in;
  std::string expected;
  const std::string longLine(5u << 19, 'L');
  for (int i = 0; i < 200000; ++i) {
    const std::string line = "line-" + std::to_string(i % 70000) + "\r\n";
    in += line;
    if (i < 70000) expected += line;
    if (i == 100000) {
      in += longLine + "\r\n" + longLine + "\r\n";
      expected += longLine + "\r\n";
    }
  }
  spit(dir_ / "big.txt", in);
  for (const char* variant : {"fast", "fallback"}) {
    EXPECT_EQ(cli("-q --no-sync --variant "s + variant + " big.txt").exitCode, 0);
    EXPECT_TRUE(slurp(dir_ / "去重复_big.txt") == expected) << variant;
    const CliRun piped = cli("-q --variant "s + variant + " -", "cat big.txt |");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == expected) << variant;
  }
}

TEST_F(CliTest, MissingFileFailsWithPathAndReason) {
  spit(dir_ / "ok.txt", "k\r\n");
  const CliRun r = cli("missing.txt ok.txt");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "linemint-cli: missing.txt: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "去重复_missing.txt"));
  EXPECT_EQ(slurp(dir_ / "去重复_ok.txt"), "k\r\n");  // the other files still run
}

// Names that hold control characters reach the terminal in the shell's
// quoting, so that a file name cannot act on the screen or hide the message
// that follows it; a report read by a script keeps the bytes as they are.
TEST_F(CliTest, NamesWithControlCharactersAreQuotedInMessages) {
  const std::string evil = "evil\033]0;x\a\r.txt";
  CliRun r = cli(quote(evil) + " ''");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "linemint-cli: $'evil\\033]0;x\\007\\r.txt': No such file or directory\n"
            "linemint-cli: '': No such file or directory\n");
  // Each message is one write, although a name goes out a character at a
  // time: messages of runs that share a pipe do not mix.
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") == 0) {
    cli(quote(evil) + " ''", "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 strace -f -qq -o trace.txt -e trace=write");
    const std::string trace = slurp(dir_ / "trace.txt");
    std::size_t writes = 0;
    for (std::size_t at = 0; (at = trace.find(" write(2, ", at)) != std::string::npos; ++at) ++writes;
    EXPECT_EQ(writes, 2u) << trace;
  }

  const std::string odd = "t\tb\\'s\xC2\x9B.txt";
  spit(dir_ / odd, "a\r\na\r\n");
  r = cli(quote(odd) + " " + quote("-\033[2J"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown option $'-\\033[2J'\n"), std::string::npos) << r.err;
  r = cli(quote(odd));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / ("去重复_" + odd)), "a\r\n");
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "去重复_" + odd + "\n");
  // On a terminal (script(1) gives the tool one), the report quotes it too.
  const std::string onTerminal = "cd " + quote(dir_.string()) + " && script -qec " +
                                 quote(quote(LINEMINT_CLI_PATH) + " " + quote(odd)) + " /dev/null >tty.txt";
  EXPECT_EQ(std::system(onTerminal.c_str()), 0);
  const std::string tty = slurp(dir_ / "tty.txt");
  EXPECT_EQ(tty.substr(tty.find('\n') + 1), "$'去重复_t\\tb\\\\\\'s\\302\\233.txt'\r\n");
  r = cli("-o /dev/fd/3 " + quote(odd) + " 3>>" + quote(odd));
  EXPECT_EQ(r.err, "linemint-cli: $'t\\tb\\\\\\'s\\302\\233.txt': input file is output file\n");
}

TEST(CliShownName, QuotesOnlyWhatWouldActOnATerminal) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain 名 'x'\\.txt", "plain 名 'x'\\.txt"},
      {"\xC2\xA0nbsp\xFF", "\xC2\xA0nbsp\xFF"},  // not controls: printed as they are
      {"", "''"},
      {"a\nb\tc\rd", "$'a\\nb\\tc\\rd'"},
      {"it's\x7F\\\x01", "$'it\\'s\\177\\\\\\001'"},
      {"csi\xC2\x9B" "31m\xC2", "$'csi\\302\\23331m\xC2'"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::shownName(c.name), c.shown) << c.shown;
}

// The ends of each control range: 0x1F, DEL alone, and U+0080 and U+009F as
// two-byte characters; a lead byte before a byte that does not continue it,
// and the first characters past the ranges.
TEST(CliShownName, EveryControlCharacterAtTheEdgesOfItsRange) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\x1F", "$'a\\037'"},
      {"a\x7F", "$'a\\177'"},
      {"a\xC2\x80", "$'a\\302\\200'"},
      {"a\xC2\x9F", "$'a\\302\\237'"},
      {"a\xC2\x7F", "$'a\xC2\\177'"},
      {"a\xC2\xA0 ~", "a\xC2\xA0 ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::shownName(c.name), c.shown) << c.shown;
    EXPECT_EQ(cli::printsAsItIs(c.name), c.name == c.shown) << c.shown;
  }
}

// A name given as a view into a longer buffer ends where the view ends: a
// lead byte last in the view is not paired with the byte after it.
TEST(CliShownName, ANameEndsWhereItsViewEnds) {
  const char bytes[] = "ab\xC2\x85";
  const std::string_view name(bytes, 3);
  EXPECT_TRUE(cli::printsAsItIs(name));
  EXPECT_EQ(cli::shownName(name), "ab\xC2");
  const char controls[] = "a\x01\xC2\x85";
  EXPECT_EQ(cli::shownName(std::string_view(controls, 3)), "$'a\\001\xC2'");
}

// The output reaches the disk before it is renamed into place, and its
// folder after, so that a crash leaves the old output or the whole new one;
// --no-sync skips both. strace shows the calls (LeakSanitizer cannot run under
// it, so it is off for these runs).
TEST_F(CliTest, OutputAndFolderAreFlushedUnlessToldNot) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot run here";
  spit(dir_ / "a.txt", "a\r\na\r\n");
  spit(dir_ / "empty.txt", "");  // its empty result is written another way
  for (const bool noSync : {false, true}) {
    const CliRun r = cli(std::string(noSync ? "--no-sync " : "") + "-q a.txt empty.txt",
                         "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 strace -f -qq -o trace.txt "
                         "-e trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> calls;  // each line: pid, then the call
    std::istringstream trace(slurp(dir_ / "trace.txt"));
    for (std::string line; std::getline(trace, line);) {
      std::istringstream fields(line);
      std::string pid, call;
      fields >> pid >> call;
      calls.push_back(call.substr(0, call.find('(')));
    }
    const std::vector<std::string> expected =
        noSync ? std::vector<std::string>{"renameat", "renameat"}
               : std::vector<std::string>{"fsync", "renameat", "fsync", "fsync", "renameat", "fsync"};
    EXPECT_EQ(calls, expected) << noSync;
    EXPECT_EQ(slurp(dir_ / "去重复_a.txt"), "a\r\n");
    EXPECT_TRUE(fs::exists(dir_ / "去重复_empty.txt"));
  }
}

// Ended by a signal while its output is being written (the input, a FIFO,
// has sent a few pieces and stays open), the tool removes its temporary file
// and still dies of the signal.
TEST_F(CliTest, ASignalRemovesTheTemporaryFile) {
  ASSERT_EQ(::mkfifo((dir_ / "in").c_str(), 0600), 0);
  const std::string cmd = "cd " + quote(dir_.string()) + " && { " + quote(LINEMINT_CLI_PATH) +
                          " -q -o out.txt in & pid=$!; exec 3>in; yes | head -c 3000000 >&3; "
                          "for i in $(seq 100); do ls -A | grep -q '^[.]out[.]txt[.]' && break; sleep 0.05; done; "
                          "ls -A | grep -q '^[.]out[.]txt[.]' || echo none >status; "
                          "kill -TERM $pid; wait $pid; echo $? >>status; }";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "status"), "143\n");  // no "none": the temporary file was there
  fs::remove(dir_ / "status");
  fs::remove(dir_ / "in");
  EXPECT_EQ(entries(), 0u);
}

// A full device is a write error, whether it takes the kept lines or only
// the report.
TEST_F(CliTest, FullDeviceIsAWriteError) {
  spit(dir_ / "a.txt", "a\r\n");
  const CliRun r = cli("-o /dev/full a.txt");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "linemint-cli: /dev/full: No space left on device\n");
  for (const char* args : {"a.txt", "--help"}) {
    const std::string cmd = "cd " + quote(dir_.string()) + " && " + quote(LINEMINT_CLI_PATH) + " " + args +
                            " >/dev/full 2>err.txt";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << args;
    EXPECT_EQ(slurp(dir_ / "err.txt"), "linemint-cli: standard output: No space left on device\n") << args;
  }
}

// -o naming standard output writes where standard output goes, as --stdout
// does: into a pipe, or appended to a file that the shell opened for
// appending (not replacing it); the report then goes to standard error. And
// a report on standard output comes before the kept lines of a later "-".
TEST_F(CliTest, OutputNamingStandardOutputWritesThere) {
  spit(dir_ / "a.txt", "a\r\na\r\nb\r\n");
  spit(dir_ / "log.txt", "old\n");
  spit(dir_ / "in.txt", "s\r\ns\r\n");
  const std::string tool = "cd " + quote(dir_.string()) + " && " + quote(LINEMINT_CLI_PATH);
  ASSERT_EQ(std::system((tool + " -o /dev/stdout a.txt 2>piped.err | cat >piped.txt").c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "piped.txt"), "a\r\nb\r\n");
  EXPECT_NE(slurp(dir_ / "piped.err").find("总行数：3  去重复剩余：2\n/dev/stdout\n"), std::string::npos);
  ASSERT_EQ(std::system((tool + " -q -o /dev/stdout a.txt >>log.txt").c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "log.txt"), "old\na\r\nb\r\n");
  ASSERT_EQ(std::system((tool + " a.txt - <in.txt >mixed.txt").c_str()), 0);
  const std::string mixed = slurp(dir_ / "mixed.txt");
  EXPECT_EQ(mixed.rfind("耗时：", 0), 0u) << mixed;
  EXPECT_TRUE(mixed.ends_with("\n去重复_a.txt\ns\r\n")) << mixed;
  // "-o -" is standard output as well; it wrote a file called "-".
  ASSERT_EQ(std::system((tool + " -o - a.txt 2>dash.err >dash.txt").c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "dash.txt"), "a\r\nb\r\n");
  EXPECT_NE(slurp(dir_ / "dash.err").find("去重复剩余：2\n-\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "-"));
}

TEST_F(CliTest, OutputNamingTheInputRewritesItInPlace) {
  spit(dir_ / "a.txt", "a\r\na\r\nb\r\n");
  EXPECT_EQ(cli("-q -o a.txt a.txt").exitCode, 0);
  EXPECT_EQ(slurp(dir_ / "a.txt"), "a\r\nb\r\n");
  EXPECT_EQ(entries(), 1u);
}

// Kept lines appended to the input itself would be read again as input: the
// lines with an empty key, which the fast variant always keeps, were kept
// again and again until the disk was full (the file size limit stops such a
// run here). Standard output that the shell truncated has nothing to read
// again, and is allowed.
TEST_F(CliTest, AppendingToTheInputItselfIsRefused) {
  std::string input;
  for (int i = 0; i < 400000; ++i) input += std::string("\0x\r\n", 4);  // more than a read piece
  input += "a\r\na\r\n";
  const std::string cd = "cd " + quote(dir_.string()) + " && ";
  const std::string limited = "(ulimit -f 8000; " + quote(LINEMINT_CLI_PATH);
  const std::string tool = cd + limited;
  // The last two reach the file through the kernel's links under /proc: the
  // tool's own descriptor spelled so that only the kernel knows it, and the
  // shell's, another process's.
  for (const std::string args : {"--stdout f.txt >>f.txt", "-o /dev/stdout f.txt >>f.txt", "- <f.txt >>f.txt",
                                 "--variant fallback --stdout f.txt >>f.txt", "-o /dev/fd/3 f.txt 3>>f.txt",
                                 "-o /dev/stdin - 0<>f.txt", "-o /dev//fd/3 f.txt 3>>f.txt", "-o /proc/$$/fd/4 f.txt"}) {
    spit(dir_ / "f.txt", input);
    const std::string shellOpens = args.find("fd/4") != std::string::npos ? "exec 4>>f.txt && " : "";
    const int status = std::system((cd + shellOpens + limited + " " + args + " 2>err.txt)").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args << ": " << status;
    EXPECT_NE(slurp(dir_ / "err.txt").find(": input file is output file"), std::string::npos)
        << args << ": " << slurp(dir_ / "err.txt");
    EXPECT_TRUE(slurp(dir_ / "f.txt") == input) << args;
  }
  spit(dir_ / "f.txt", input);
  EXPECT_EQ(std::system((tool + " --stdout f.txt >f.txt)").c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "f.txt"), "");
  // An output descriptor that is not open: the input takes its number, and
  // the failed write is the error, not the input being the output.
  spit(dir_ / "f.txt", "a\r\n");
  for (const std::string args : {"--stdout f.txt >&-", "-o /dev/fd/7 f.txt 7>&-"}) {
    const int status = std::system((tool + " " + args + " 2>err.txt)").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args << ": " << status;
    EXPECT_NE(slurp(dir_ / "err.txt").find("Bad file descriptor"), std::string::npos) << args << ": " << slurp(dir_ / "err.txt");
  }
}

// An output that is the FIFO or pipe being read: the tool was that pipe's
// only reader, so a small result vanished with the pipe while the run
// reported success, and a large one (or an input larger than a read piece,
// with the tool now holding a writing end too) waited for itself for ever.
TEST_F(CliTest, WritingIntoTheFifoItReadsIsRefused) {
  ASSERT_EQ(::mkfifo((dir_ / "ff").c_str(), 0600), 0);
  fs::create_symlink("ff", dir_ / "link");
  const std::string cd = "cd " + quote(dir_.string()) + " && ";
  const std::string tool = "timeout 20 " + quote(LINEMINT_CLI_PATH);
  for (const std::string& run : {"(printf 'a\\r\\na\\r\\n' >ff &) && " + tool + " -o ff ff",
                                "(yes | head -c 3000000 >ff &) && " + tool + " -o link ff",
                                "(printf 'a\\r\\n' >ff &) && " + tool + " -o ff - <ff",
                                "printf 'a\\r\\n' | " + tool + " -o /dev/stdin -",
                                "exec 3<>ff && printf 'a\\r\\n' >&3 && " + tool + " --stdout - <&3 >&3"}) {
    const int status = std::system((cd + run + " 2>err.txt").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << run << ": " << status;
    EXPECT_NE(slurp(dir_ / "err.txt").find(": input file is output file\n"), std::string::npos)
        << run << ": " << slurp(dir_ / "err.txt");
  }
  // A FIFO that is not the input is written as ever.
  spit(dir_ / "a.txt", "b\r\nb\r\n");
  EXPECT_EQ(std::system((cd + "(" + tool + " -q -o ff a.txt &) && cat ff >got.txt").c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "got.txt"), "b\r\n");
}

TEST_F(CliTest, DerivedOutputThatIsTheInputIsRefused) {
  spit(dir_ / "a.txt", "a\r\na\r\n");
  fs::create_symlink("a.txt", dir_ / "去重复_a.txt");
  const CliRun r = cli("a.txt");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("names the input"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir_ / "a.txt"), "a\r\na\r\n");
}

// An empty input (with CR LF line ends, also one of a single byte) has an
// empty result. An output left from an earlier input stood as its result.
TEST_F(CliTest, EmptyInputIsNotAnErrorAndGivesAnEmptyResult) {
  for (const std::string input : {"", "x"}) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(input + (named ? " with -o" : ""));
      spit(dir_ / "e.txt", input);
      const fs::path output = dir_ / (named ? "result.txt" : "去重复_e.txt");
      spit(output, "an earlier result\r\n");
      const CliRun r = cli(named ? "-o result.txt e.txt" : "e.txt");
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "耗时：" + r.out.substr(9, r.out.find(" ms") - 9) + " ms 总行数：0  去重复剩余：0\n" +
                           output.filename().string() + "\n");
      EXPECT_EQ(slurp(output), "");
    }
  }
  // In place, a 1-byte file (no line, with CR LF line ends) is left alone,
  // also when it comes as standard input.
  spit(dir_ / "z.txt", "z");
  for (const std::string& asStandardInput : {std::string(), (dir_ / "z.txt").string()}) {
    const CliRun r = cli(asStandardInput.empty() ? "-o z.txt z.txt" : "-o z.txt -", "", asStandardInput);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(dir_ / "z.txt"), "z") << asStandardInput;
  }
  // Standard input is not the file called "-": an earlier result there was
  // kept, as if it were this empty input's own file.
  spit(dir_ / "-", "an earlier result\r\n");
  const CliRun r = cli("-o ./- -", "", "/dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "-"), "");
}

// An output that may not be written keeps its old contents: in a folder that
// may not be written, and as a read-only file in a folder that may be (where
// the rename of a replacement would be allowed, but the file says no).
TEST_F(CliTest, UnwritableOutputKeepsItsOldContents) {
  // Root writes anywhere, so the tool runs as an unprivileged user there.
  std::string prefix;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is needed to drop root";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    const std::string probe = prefix + " test -x " + quote(LINEMINT_CLI_PATH);
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "the unprivileged user cannot run the tool from this folder";
  }
  for (const bool folderWritable : {false, true}) {
    SCOPED_TRACE(folderWritable ? "read-only file" : "read-only folder");
    fs::permissions(dir_, fs::perms::all);
    spit(dir_ / "a.txt", "new\r\nnew\r\n");
    spit(dir_ / "去重复_a.txt", "old output\r\n");
    fs::permissions(dir_ / "a.txt", fs::perms::all);
    fs::permissions(dir_ / "去重复_a.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, folderWritable ? fs::perms::all
                                         : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    const std::size_t before = entries();
    const CliRun r = cli("a.txt", prefix);
    fs::permissions(dir_, fs::perms::all);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "linemint-cli: 去重复_a.txt: Permission denied\n");
    EXPECT_EQ(slurp(dir_ / "去重复_a.txt"), "old output\r\n");
    EXPECT_EQ(entries(), before);
  }
}

// A table that runs out of memory fails the file with exit status 1, naming
// the output, which keeps its old contents, and leaves no temporary file.
// The message used to need memory of its own: the fallback's table had taken
// it all, and the tool ended in std::terminate with its temporary file left.
TEST_F(CliTest, RunningOutOfMemoryIsAnErrorNamingTheOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  {
    std::ofstream out(dir_ / "many_distinct_lines.txt", std::ios::binary);
    for (int i = 0; i < 1000000; ++i) out << "line " << i << ' ' << i * 2654435761u << "\r\n";
  }
  for (const char* variant : {"fast", "fallback"}) {
    SCOPED_TRACE(variant);
    spit(dir_ / "去重复_many_distinct_lines.txt", "old output\r\n");
    const std::size_t before = entries();
    const CliRun r = cli("--variant "s + variant + " many_distinct_lines.txt", "ulimit -v 60000;");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "linemint-cli: 去重复_many_distinct_lines.txt: Cannot allocate memory\n");
    EXPECT_EQ(slurp(dir_ / "去重复_many_distinct_lines.txt"), "old output\r\n");
    EXPECT_EQ(entries(), before);
  }
}

TEST(CliArguments, UsageErrors) {
  const char* cases[][2] = {
      {"", "no input file"},
      {"--variant", "option --variant needs a value"},
      {"--variant slow a", "unknown variant 'slow' (auto, fast or fallback)"},
      {"--line-end cr a", "unknown line end 'cr' (crlf or lf)"},
      {"-o x a b", "-o takes exactly one FILE"},
      {"-o x --stdout a", "-o and --stdout exclude each other"},
      {"--output= a", "-o needs a file name"},
      {"--frobnicate a", "unknown option '--frobnicate'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    std::string s = c[0];
    for (std::size_t pos = 0; !s.empty();) {
      pos = s.find(' ');
      args.push_back(s.substr(0, pos));
      s = pos == std::string::npos ? "" : s.substr(pos + 1);
    }
    std::string error;
    EXPECT_FALSE(cli::parseArguments(args, error).has_value()) << c[0];
    EXPECT_EQ(error, c[1]) << c[0];
  }
}

// The spellings of one option, and file names that look like options.
TEST(CliArguments, OptionSpellings) {
  struct Case {
    std::vector<std::string> args;
    std::string output;  // "" for none
    std::vector<std::string> files;
    cli::VariantChoice variant = cli::VariantChoice::automatic;
    LineEnd lineEnd = LineEnd::crlf;
  } cases[] = {
      {{"-o", "x.txt", "a"}, "x.txt", {"a"}},
      {{"--variant", "fallback", "--line-end", "lf", "a"}, "", {"a"}, cli::VariantChoice::fallback, LineEnd::lf},
      {{"--variant=fast", "--line-end=lf", "a"}, "", {"a"}, cli::VariantChoice::fast, LineEnd::lf},
      {{"--line-end=crlf", "--variant=auto", "a"}, "", {"a"}},
      {{"--output", "x.txt", "a"}, "x.txt", {"a"}},
      {{"--output=x.txt", "a"}, "x.txt", {"a"}},
      {{"-ox.txt", "a"}, "x.txt", {"a"}},
      {{"-o-", "a"}, "-", {"a"}},  // was an unknown option
      {{"-o-x.txt", "a"}, "-x.txt", {"a"}},
      {{"--", "-o", "-q"}, "", {"-o", "-q"}},
      {{"-", "--quiet"}, "", {"-"}},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<cli::Options> o = cli::parseArguments(c.args, error);
    ASSERT_TRUE(o.has_value()) << c.args[0] << ": " << error;
    EXPECT_EQ(o->output.value_or(""), c.output) << c.args[0];
    EXPECT_EQ(o->files, c.files) << c.args[0];
    EXPECT_EQ(o->variant, c.variant) << c.args[0];
    EXPECT_EQ(o->lineEnd, c.lineEnd) << c.args[0];
  }
}

TEST_F(CliTest, UsageErrorExitsTwo) {
  const CliRun r = cli("--variant slow a.txt");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown variant"), std::string::npos);
}

}  // namespace
}  // namespace linemint
