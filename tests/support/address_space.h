// Takes address space away from the running process, so that a test can make
// allocations fail at a chosen point. Only for a child process (EXPECT_EXIT):
// the limit cannot be raised again.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace linemint::test {

// Limits the process to its present address space (VmSize) plus `extraBytes`.
// False when the limit cannot be set.
inline bool leaveAddressSpace(std::size_t extraBytes) {
  std::ifstream status("/proc/self/status");
  std::string word;
  std::size_t kib = 0;
  while (status >> word && word != "VmSize:") {
  }
  status >> kib;
  const rlim_t bytes = (rlim_t{kib} << 10) + extraBytes;
  const struct rlimit limit = {bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace linemint::test
