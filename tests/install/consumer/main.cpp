// Uses both installed tables through their installed headers; exits 0 when
// each one stores a key once and finds it again.
#include <cstdint>
#include <cstdio>

#include "fasthash/fast_hash_table.h"
#include "sharedhash/shared_hash_table.h"

int main() {
  linemint::FastHashTable fast;
  if (fast.create(10, 3) != 1) return 1;
  const char* key = "first line";
  const int32_t value = 7;
  if (fast.insert(&key, &value) != 1 || fast.insert(&key, &value) != 2) return 2;

  linemint::SharedHashTable shared;
  if (!shared.create(10, 3)) return 3;
  using linemint::KeyWord;
  if (shared.insert(KeyWord::text(key), KeyWord::integer(value)) != 0) return 4;
  if (!shared.containsKey(KeyWord::text("first line"))) return 5;
  std::puts("installed libraries work");
  return 0;
}
