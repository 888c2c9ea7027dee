#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "platform/pending_temporary.h"

int main(int argc, char** argv) {
  // One message, one write: lines of runs that share a pipe (xargs -P, make
  // -j) do not mix, although a name goes out a character at a time.
  static char messageLine[8192];
  std::setvbuf(stderr, messageLine, _IOLBF, sizeof messageLine);
  // An interrupted run leaves no half-written temporary file beside its output.
  linemint::platform::removePendingTemporaryOnSignals();
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return linemint::cli::run(args);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside a pass (a report, a path), whose own failures
    // are reported by the pass; an output being written was abandoned by then.
    std::fputs("linemint-cli: Cannot allocate memory\n", stderr);
    return linemint::cli::kExitFileError;
  }
}
