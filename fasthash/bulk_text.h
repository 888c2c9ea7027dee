// Inline definitions of FastHashTable's bulk text insertion. A caller that
// inserts many text keys in a row hashes a batch of keys ahead with
// hashTextKey, prefetches their buckets and chain heads, and inserts them in
// order with insertHashedText; the chain walk and the common case of an equal
// key are inlined into the caller's loop. A caller whose table holds 32-bit
// integer values checks that once and inserts with insertHashedTextInt32.
#pragma once

#include <cstdint>
#include <cstring>

#include "fasthash/fast_hash_table.h"
#include "fasthash/hashing.h"
#include "fasthash/node.h"
#include "fasthash/pool.h"
#include "platform/simd.h"

namespace linemint {

inline uint32_t FastHashTable::hashTextKey(const char* text, uint32_t* length) const noexcept {
  return fasthash::hashTextWith(text, length, record_.useCrc32 != 0);
}

inline void FastHashTable::prefetchBucket(uint32_t hash) const noexcept {
  platform::simd::prefetch(&record_.buckets[fasthash::bucketIndex(hash, record_.indexShift)]);
}

inline void FastHashTable::prefetchChainHead(uint32_t hash, uint32_t keyLength) const noexcept {
  const fasthash::Node* head = record_.buckets[fasthash::bucketIndex(hash, record_.indexShift)];
  if (head == nullptr) return;
  platform::simd::prefetch(head);
  // Most nodes of short keys straddle two lines, and a hit compares the key to
  // its end. The address is only a hint: it may lie past a shorter node.
  const uint32_t last = fasthash::kNodeValueOffset + static_cast<uint32_t>(record_.valueSize) + 4 +
                        (keyLength < 64 ? keyLength : 64) - (keyLength != 0 ? 1 : 0);
  platform::simd::prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(head) + last));
}

inline bool FastHashTable::hasTextKeysAndInt32Values() const noexcept {
  return record_.buckets != nullptr && record_.keyKind == KeyKind::kText && record_.valueKind == ValueKind::kInt32;
}

// Forced inline: the caller's loop is what it is for, and the compiler's own
// limits would otherwise leave it a call once the loop grows.
__attribute__((always_inline)) inline int32_t FastHashTable::insertHashedText(const char* text, uint32_t length,
                                                                             uint32_t hash, const void* valueRef) noexcept {
  if (hasTextKeysAndInt32Values()) return insertHashedTextInt32(text, length, hash, valueRef);
  FastTableRecord& r = record_;
  if (r.buckets == nullptr || r.keyKind != KeyKind::kText) return 0;
  if (r.valueKind == ValueKind::kHandled && r.valueHandler == nullptr) return 0;
  const fasthash::KeyProbe k{hash, length, reinterpret_cast<const unsigned char*>(text), 0};
  return insertAt(k, fasthash::findLinkOf<KeyKind::kText>(r, k), valueRef);
}

// 32-bit integer values own nothing, so insertAt's steps reduce to these. The
// probe never leaves registers: no out-of-line call takes its address.
__attribute__((always_inline)) inline int32_t FastHashTable::insertHashedTextInt32(const char* text, uint32_t length,
                                                                                  uint32_t hash,
                                                                                  const void* valueRef) noexcept {
  FastTableRecord& r = record_;
  const fasthash::KeyProbe k{hash, length, reinterpret_cast<const unsigned char*>(text), 0};
  const fasthash::Link link = fasthash::findLinkOf<KeyKind::kText>(r, k, valueSizeOf(ValueKind::kInt32));
  if (fasthash::Node* found = link.load(); found != nullptr) {
    std::memcpy(fasthash::nodeValue(found), valueRef, 4);
    return 2;
  }
  if (length == 0 || length > kMaxStoredLength || r.count == INT32_MAX) return 0;
  auto* node = static_cast<fasthash::Node*>(fasthash::poolAllocate(r, fasthash::nodeSize(KeyKind::kText, 4, length)));
  if (node == nullptr) return 0;
  fasthash::setNodeHash(node, hash);
  fasthash::setNodeNext(node, nullptr);
  unsigned char* value = fasthash::nodeValue(node);
  std::memcpy(value, valueRef, 4);
  fasthash::store32(value + 4, length);
  platform::simd::copySmall(value + 8, text, length);
  value[8 + std::size_t{length}] = 0;
  if (length > r.maxTextKeyLength) r.maxTextKeyLength = length;
  link.store(node);
  if (++r.count > r.threshold) grewPastThreshold();
  return 1;
}

}  // namespace linemint
