#include "app/cli/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "app/cli/shown_name.h"
#include "app/input_loader.h"
#include "fasthash/fast_hash_table.h"
#include "platform/cpu_features.h"
#include "platform/file_io.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/heap.h"
#include "sharedhash/shared_hash_table.h"

namespace linemint::cli {

namespace {

void printError(const std::string& message) {
  std::fprintf(stderr, "linemint-cli: %s\n", message.c_str());
}

// "linemint-cli: <path>: <reason>", built without allocating: the error may be
// that memory ran out, and then the path may have been lost (empty), so an
// empty path is left out. (An empty FILE argument is named by the caller.)
void printError(const platform::IoError& e) {
  std::fputs("linemint-cli: ", stderr);
  if (!e.path.empty()) {
    putName(stderr, e.path);
    std::fputs(": ", stderr);
  }
  std::fprintf(stderr, "%s\n", std::strerror(e.code));
}

// A command-line argument in a usage message: in single quotes, or in the
// shell's quoting when it holds control characters (it may come from a file
// name that a wildcard matched).
std::string quotedArgument(const std::string& a) { return printsAsItIs(a) ? "'" + a + "'" : shownName(a); }

// The first failure to write buffered text to standard output (0: none).
int gStandardOutputError = 0;

void noteStandardOutputError(int code) {
  if (gStandardOutputError == 0) gStandardOutputError = code != 0 ? code : EIO;
}

// Flushes standard output and returns status, or the file-error status with
// a message when some of what was printed there could not be written (a full
// disk, a closed pipe that does not raise SIGPIPE).
int finishStandardOutput(int status) {
  if (std::fflush(stdout) != 0) noteStandardOutputError(errno);
  if (gStandardOutputError == 0 && std::ferror(stdout) != 0) noteStandardOutputError(EIO);
  if (gStandardOutputError == 0) return status;
  printError(std::string("standard output: ") + std::strerror(gStandardOutputError));
  gStandardOutputError = 0;
  std::clearerr(stdout);
  return kExitFileError;
}

}  // namespace

std::string usageText() {
  return "Usage: linemint-cli [OPTIONS] FILE...\n"
         "Keeps the first occurrence of every distinct non-empty line, in file order,\n"
         "and writes the result beside each FILE as 去重复_FILE.\n"
         "\n"
         "  --variant auto|fast|fallback  which pass to run (auto: fast when the\n"
         "                                processor has SSE2)\n"
         "  --line-end crlf|lf            what ends a line (default crlf)\n"
         "  -o, --output OUTPUT           write the result to OUTPUT (one FILE only;\n"
         "                                OUTPUT may be FILE itself; '-' is standard\n"
         "                                output)\n"
         "  --stdout                      write the results to standard output\n"
         "  --no-sync                     do not fsync the output before renaming it\n"
         "  -q, --quiet                   print nothing on success\n"
         "  -h, --help                    show this text\n"
         "  --version                     show the version\n"
         "  --                            what follows is a FILE, even if it starts\n"
         "                                with '-'\n"
         "\n"
         "Options take their value as the next argument; long ones also after '='\n"
         "(--variant=fast), and -o also joined to it (-oOUTPUT). FILE '-' reads\n"
         "standard input and writes standard output unless -o is given.\n"
         "For each FILE the status line and the output path are printed (to standard\n"
         "error when the result goes to standard output). An empty FILE gives an\n"
         "empty result. Exit status: 0 success, 1 a file could not be read or written\n"
         "or memory ran out, 2 wrong usage.\n";
}

std::optional<Options> parseArguments(const std::vector<std::string>& args, std::string& error) {
  Options o;
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      const std::string prefix = name + "=";
      if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
      o.files.push_back(a);
    } else if (a == "--") {
      endOfOptions = true;
    } else if (a == "--variant" || a.rfind("--variant=", 0) == 0) {
      auto v = value("--variant");
      if (!v) return std::nullopt;
      if (*v == "auto") o.variant = VariantChoice::automatic;
      else if (*v == "fast") o.variant = VariantChoice::fast;
      else if (*v == "fallback") o.variant = VariantChoice::fallback;
      else { error = "unknown variant " + quotedArgument(*v) + " (auto, fast or fallback)"; return std::nullopt; }
    } else if (a == "--line-end" || a.rfind("--line-end=", 0) == 0) {
      auto v = value("--line-end");
      if (!v) return std::nullopt;
      if (*v == "crlf") o.lineEnd = LineEnd::crlf;
      else if (*v == "lf") o.lineEnd = LineEnd::lf;
      else { error = "unknown line end " + quotedArgument(*v) + " (crlf or lf)"; return std::nullopt; }
    } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
      auto v = value(a == "-o" ? "-o" : "--output");
      if (!v) return std::nullopt;
      if (v->empty()) { error = "-o needs a file name"; return std::nullopt; }
      o.output = *v;
    } else if (a.size() > 2 && a.rfind("-o", 0) == 0) {
      o.output = a.substr(2);
    } else if (a == "--stdout") {
      o.toStandardOutput = true;
    } else if (a == "--no-sync") {
      o.noSync = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      error = "unknown option " + quotedArgument(a);
      return std::nullopt;
    }
  }
  if (o.help || o.version) return o;
  if (o.files.empty()) { error = "no input file"; return std::nullopt; }
  if (o.output && o.toStandardOutput) { error = "-o and --stdout exclude each other"; return std::nullopt; }
  if (o.output && o.files.size() != 1) { error = "-o takes exactly one FILE"; return std::nullopt; }
  return o;
}

int run(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<Options> parsed = parseArguments(args, error);
  if (!parsed) {
    printError(error);
    std::fprintf(stderr, "Try 'linemint-cli --help'.\n");
    return kExitUsage;
  }
  const Options& o = *parsed;
  if (o.help) {
    std::fputs(usageText().c_str(), stdout);
    return finishStandardOutput(kExitSuccess);
  }
  if (o.version) {
    std::puts("linemint-cli " LINEMINT_VERSION);
    return finishStandardOutput(kExitSuccess);
  }

  platform::probeCpuFeatures();
  platform::resolveHeapEntryPoints();
  PassVariant variant = PassVariant::fallback;
  switch (o.variant) {
    case VariantChoice::automatic:
      variant = platform::testSse2() != 0 ? PassVariant::fast : PassVariant::fallback;
      break;
    case VariantChoice::fast:
      if (platform::testSse2() == 0) {
        printError("the fast variant needs a processor with SSE2");
        return kExitUsage;
      }
      variant = PassVariant::fast;
      break;
    case VariantChoice::fallback:
      variant = PassVariant::fallback;
      break;
  }

  platform::HeapHandle privateHeap = platform::heapCreate();
  FastHashTable fastTable;
  SharedHashTable sharedTable;
  int status = kExitSuccess;

  for (const std::string& file : o.files) {
    // The input is read in pieces while the pass runs, so a file of any size
    // needs only the table's memory.
    platform::FileReader source;
    if (file == "-") {
      source.openStandardInput();
    } else if (platform::IoError e = source.open(file); e.failed()) {
      if (file.empty()) {
        printError(shownName(file) + ": " + std::strerror(e.code));
      } else {
        printError(e);
      }
      status = kExitFileError;
      continue;
    }
    const std::string derived = outputPathFor(file);
    OutputTarget target;
    target.syncToDisk = !o.noSync;
    if (o.output && *o.output != "-") {
      target.path = *o.output;
    } else if (o.output || o.toStandardOutput || file == "-") {
      target.toStandardOutput = true;
    } else {
      target.path = derived;
      if (platform::sameFile(target.path, file)) {
        printError(shownName(target.path) + ": names the input " + shownName(file) + " itself; not overwriting it (use -o)");
        status = kExitFileError;
        continue;
      }
    }
    // Kept lines appended to the input itself would be read again, and the
    // lines the fast variant always keeps would be kept again, without end.
    // Written into the FIFO the input comes from, they would be read again
    // or, once the pipe is full, wait for a reader that is this process; and
    // what the pipe holds at the end is lost with it.
    const platform::FileWriter::Behind behind = platform::FileWriter::descriptorBehind(target.path);
    const bool feedsInput = target.toStandardOutput ? source.readsWhatIsWrittenTo(STDOUT_FILENO)
                            : behind.fd() >= 0      ? source.readsWhatIsWrittenTo(behind.fd())
                                                    : source.readsFifoAt(target.path);
    if (feedsInput) {
      printError(shownName(file) + ": input file is output file");
      status = kExitFileError;
      continue;
    }
    DedupResult r = runDedupPassOver(source, target, privateHeap, variant, fastTable, sharedTable, o.lineEnd);
    if (!r.error.failed() && !r.wroteOutput && !target.toStandardOutput && !source.readsFileAt(target.path)) {
      // An empty input: the pass writes nothing, and an output left from an
      // earlier input would stand as this one's result. Its result is empty.
      // An input that is its own output has no earlier output: a 1-byte
      // file, which counts as empty, stays as it is.
      r.error = platform::writeWholeFile(target.path, nullptr, 0, target.syncToDisk);
    }
    if (r.error.failed()) {
      printError(r.error);
      status = kExitFileError;
      continue;
    }
    if (!o.quiet) {
      // Kept lines on standard output (also through -o /dev/stdout) leave it
      // to them alone.
      const bool linesOnStandardOutput = target.toStandardOutput || platform::isStandardOutput(target.path);
      FILE* report = linesOnStandardOutput ? stderr : stdout;
      // The output's path as it is for a script reading a pipe or a file; on a
      // terminal, in the shell's quoting if its bytes would act on the screen.
      std::fprintf(report, "%s\n", statusText(r).c_str());
      const std::string_view shown = target.toStandardOutput ? std::string_view("-") : target.path;
      if (::isatty(::fileno(report)) != 0) {
        putName(report, shown);
      } else {
        std::fwrite(shown.data(), 1, shown.size(), report);
      }
      std::fputc('\n', report);
      // Out now: a later input of "-" writes its kept lines to standard
      // output directly, past this buffer.
      if (std::fflush(report) != 0 && report == stdout) noteStandardOutputError(errno);
    }
  }
  platform::heapDestroy(privateHeap);
  return finishStandardOutput(status);
}

}  // namespace linemint::cli
