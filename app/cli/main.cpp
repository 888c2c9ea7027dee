#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "platform/pending_temporary.h"

int main(int argc, char** argv) {
  // An interrupted run leaves no half-written temporary file beside its output.
  linemint::platform::removePendingTemporaryOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return linemint::cli::run(args);
}
