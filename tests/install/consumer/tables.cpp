// Uses both installed tables through their installed headers, from inside a
// shared library (the archives must be position-independent for that).
// Returns 0 when each one stores a key once and finds it again, and
// FastHashTable hashes with CRC-32C exactly when the processor has SSE4.2,
// although nothing here ran the tool's start-up step that probes for it.
#include <cstdint>

#include "fasthash/fast_hash_table.h"
#include "sharedhash/shared_hash_table.h"

extern "C" int linemintConsumerCheck() {
  linemint::FastHashTable fast;
  if (fast.create(10, 3) != 1) return 1;
  const char* key = "first line";
  const int32_t value = 7;
  if (fast.insert(&key, &value) != 1 || fast.insert(&key, &value) != 2) return 2;
  if ((fast.record().useCrc32 != 0) != (__builtin_cpu_supports("sse4.2") != 0)) return 6;

  linemint::SharedHashTable shared;
  if (!shared.create(10, 3)) return 3;
  using linemint::KeyWord;
  if (shared.insert(KeyWord::text(key), KeyWord::integer(value)) != 0) return 4;
  if (!shared.containsKey(KeyWord::text("first line"))) return 5;
  return 0;
}
