// What a pass must give, computed another way: split the input at each line
// end found by std::string::find, key each line up to its first NUL, keep the
// first of each key; the fast variant keeps every line with an empty key.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace linemint::test {

struct PassModel {
  std::string out;
  uint64_t read = 0;
  uint64_t kept = 0;
};

// `in` as the pass sees it: empty, or ending with `end`.
inline PassModel modelPass(const std::string& in, const std::string& end, bool fast) {
  PassModel m;
  std::set<std::string> seen;
  for (std::size_t start = 0, at; (at = in.find(end, start)) != std::string::npos; start = at + end.size()) {
    ++m.read;
    const std::string line = in.substr(start, at - start);
    const std::string key = line.substr(0, line.find('\0'));
    if (!line.empty() && ((key.empty() && fast) || seen.insert(key).second)) {
      m.out += line + end;
      ++m.kept;
    }
  }
  return m;
}

}  // namespace linemint::test
