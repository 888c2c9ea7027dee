// The switch for the slow, memory-hungry tests, which run only on request:
//   LINEMINT_BIG_TESTS=1 ctest --test-dir build/test-release -R BigInput --output-on-failure
#pragma once

#include <cstdlib>
#include <cstring>

namespace linemint::test {

inline bool bigTestsEnabled() {
  const char* v = std::getenv("LINEMINT_BIG_TESTS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace linemint::test
