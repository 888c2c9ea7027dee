/*
 * Implements a chained hash table whose bucket array, nodes and value blocks all live in a heap
 * private to each table. create builds that heap, a zeroed power-of-two bucket array and the pool,
 * and only sets buckets once all three exist. insert probes the key and hands the link it finds to
 * insertAt, which either replaces the value of an existing node or allocates a new node from the
 * pool and links it, doubling the buckets once count passes threshold. resize relinks the existing
 * nodes into a fresh array without copying them, and destroy releases handled values through the
 * handler before dropping the whole heap at once. validate walks every chain, checks the record's
 * derived fields, each node's hash and bucket and the pool's usage, and returns a message for the
 * first violation found, or null.
 */
#include "fasthash/fast_hash_table.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "fasthash/hashing.h"
#include "fasthash/node.h"
#include "fasthash/pool.h"
#include "platform/cpu_features.h"
#include "platform/simd.h"

namespace linemint {

using fasthash::KeyProbe;
using fasthash::Link;
using fasthash::Node;

namespace {

// The bucket count always stays a power of two between these bounds; once it reaches
// kMaxBucketCount, grewPastThreshold stops doubling, and count may then keep exceeding threshold.
constexpr uint32_t kMinBucketCount = 16;
constexpr uint32_t kMaxBucketCount = uint32_t{1} << 30;
constexpr float kDefaultLoadFactor = 0.75f;
// How many buckets ahead resize prefetches chain heads, and second nodes
// (whose heads have arrived by then).
constexpr uint32_t kResizePrefetch = 32;
constexpr uint32_t kResizeSecondPrefetch = 16;

// The product is truncated: 16 buckets at 0.75 give 12, so the 13th entry (count 13 > 12) doubles
// the table to 32 buckets.
int32_t thresholdFor(uint32_t bucketCount, float loadFactor) noexcept {
  return static_cast<int32_t>(static_cast<float>(bucketCount) * loadFactor);
}

}  // namespace

// The zeroed record leaves buckets null, so insert returns 0 until create succeeds.
FastHashTable::FastHashTable() noexcept : record_{} { record_.valueTag = valueTagOf(ValueKind::kInt32); }

FastHashTable::~FastHashTable() { destroy(); }

int32_t FastHashTable::create(int32_t keyKind, int32_t valueKind, std::optional<int32_t> bucketCount,
                              std::optional<float> loadFactor, std::optional<int32_t> autoShrink) noexcept {
  // Creating again first drops every entry of the old table, so a failed create leaves the table
  // uncreated, not as it was.
  destroy();
  FastTableRecord& r = record_;
  r.heap = platform::heapCreate();
  if (r.heap == nullptr) return 0;

  // Unknown kind codes become the 32-bit integer kind instead of failing.
  if (!isKeyKind(keyKind)) keyKind = KeyKind::kInt32;
  if (!isValueKind(valueKind)) valueKind = ValueKind::kInt32;

  const int32_t asked = bucketCount.value_or(0);
  // Worked values: absent, zero or negative asks give 16; 100 gives 64; INT32_MAX gives 2^30.
  const uint32_t buckets = asked < static_cast<int32_t>(kMinBucketCount)
                               ? kMinBucketCount
                               : floorPowerOfTwo(static_cast<uint32_t>(asked));  // at most 2^30

  const float x = loadFactor.value_or(0.0f);
  // Only a factor strictly inside (0, 1), with a 1e-7 margin at each end, is kept; 0, 1.0 and NaN
  // all fall back to 0.75.
  const float factor = (static_cast<double>(x) > 1e-7 && static_cast<double>(x) - 1.0 < -1e-7) ? x : kDefaultLoadFactor;

  // Zeroed memory makes every chain start empty.
  void* array = platform::heapAllocate(r.heap, platform::kHeapZeroMemory, std::size_t{buckets} * sizeof(Node*));
  if (array == nullptr) {
    platform::heapDestroy(r.heap);
    // Resetting heap makes destroy and validate see an uncreated table again.
    r.heap = nullptr;
    return 0;
  }

  r.autoShrink = autoShrink.value_or(1);
  // resize allocates and frees through these copies held in the record.
  r.allocateHeap = platform::heapEntryPoints.allocateHeap;
  r.freeHeap = platform::heapEntryPoints.freeHeap;
  r.reallocateHeap = platform::heapEntryPoints.reallocateHeap;
  // Chosen once per create; stored hashes depend on it, and validate rehashes with the same flag.
  r.useCrc32 = static_cast<int32_t>(platform::cpuFeatures.sse42);
  r.bucketCount = buckets;
  r.loadFactor = factor;
  r.threshold = thresholdFor(buckets, factor);
  // For example, 16 buckets give a shift of 28, and 2^30 buckets give 2.
  r.indexShift = 32 - log2Exact(buckets);
  r.keyKind = keyKind;
  r.valueKind = valueKind;
  r.valueSize = valueSizeOf(valueKind);
  r.cursorBucket = 0;
  r.cursorNode = nullptr;
  r.valueTag = valueTagOf(valueKind);
  r.processHeap = platform::processHeap();
  // The pool needs the entry points, so it comes last; a table without a
  // pool could not store anything, so its absence fails create.
  fasthash::initPool(r);
  if (r.pool == nullptr) {
    // Destroying the heap also frees the bucket array taken from it, and buckets was never set, so
    // the record reads as uncreated.
    platform::heapDestroy(r.heap);
    r.heap = nullptr;
    r.bucketCount = 0;
    return 0;
  }
  // Set last, so a non-null buckets means every step of create succeeded.
  r.buckets = static_cast<Node**>(array);
  return 1;
}

void FastHashTable::destroy() noexcept {
  FastTableRecord& r = record_;
  if (r.heap == nullptr) return;
  // Handles belong to valueHandler, not to the heap, so dropping the heap alone would not release
  // them.
  if (r.valueKind == ValueKind::kHandled && r.count > 0 && r.buckets != nullptr) releaseHandledValues();
  // One call frees the nodes, value blocks, pool and bucket array together.
  platform::heapDestroy(r.heap);
  r.heap = nullptr;
  r.buckets = nullptr;
  r.bucketCount = 0;
  r.count = 0;
  // Both pointed into the heap just destroyed.
  r.pool = nullptr;
  r.cursorNode = nullptr;
}

void FastHashTable::resize(uint32_t newBucketCount) noexcept {
  FastTableRecord& r = record_;
  const uint32_t oldCount = r.bucketCount;
  if (newBucketCount == oldCount) return;
  // newBucketCount must be a power of two of at least 2, since log2Exact gives 0 for anything
  // else.
  const uint32_t shift = 32 - log2Exact(newBucketCount);
  auto* fresh = static_cast<Node**>(
      r.allocateHeap(r.heap, platform::kHeapZeroMemory, std::size_t{newBucketCount} * sizeof(Node*)));
  // Threshold is left unchanged as well, so the next insert past it tries the doubling again.
  if (fresh == nullptr) return;  // keep the old array; the table stays as it was
  Node** old = r.buckets;

  if (newBucketCount == 2 * oldCount) {
    // Doubling splits old bucket i into new buckets i and i + oldCount; only
    // this old bucket feeds them, so two local tails replace walking the new
    // chains. Each tail always designates a slot that holds null (an untouched
    // new bucket, or the next field of the last node moved), so storing null
    // through a tail changes nothing.
    //
    // About half the buckets are empty, at random, so a branch on that would
    // mispredict every other bucket: an empty bucket's first step is made on
    // a zeroed stand-in node instead, and stores null through a tail.
    alignas(16) unsigned char standInBytes[16] = {};
    Node* const standIn = reinterpret_cast<Node*>(standInBytes);
    for (uint32_t i = 0; i < oldCount; ++i) {
      // Nodes lie in insertion order, buckets in hash order: fetch the heads
      // far enough ahead to cover a memory round trip, then the second nodes.
      if (i + kResizePrefetch < oldCount) platform::simd::prefetch(old[i + kResizePrefetch]);
      if (i + kResizeSecondPrefetch < oldCount) {
        Node* ahead = old[i + kResizeSecondPrefetch];
        ahead = platform::simd::selectWithoutBranch(ahead != nullptr, ahead, standIn);
        platform::simd::prefetch(fasthash::nodeNext(ahead));
      }
      // With oldCount 16 and i 3, every node of old bucket 3 lands in new bucket 3 or 19, each
      // chain keeping its relative order.
      Link tails[2] = {Link{&fresh[i]}, Link{&fresh[i + oldCount]}};
      // Moves node to the end of the new chain its hash picks: clears its
      // link and stores `stored` (node itself, or null when node is the
      // stand-in of an empty bucket) through that chain's tail. Returns
      // node's old successor.
      auto moveNode = [&](Node* node, Node* stored) {
        Node* successor = fasthash::nodeNext(node);
        fasthash::setNodeNext(node, nullptr);
        Link& tail = tails[fasthash::bucketIndex(fasthash::nodeHash(node), shift) == i ? 0 : 1];
        tail.store(stored);
        tail = fasthash::linkOfNext(node);
        return successor;
      };
      Node* const head = old[i];
      // For an empty bucket, the null stored through a tail leaves both new buckets empty, and the
      // null successor skips the loop.
      Node* node = moveNode(platform::simd::selectWithoutBranch(head != nullptr, head, standIn), head);
      while (node != nullptr) node = moveNode(node, node);
    }
  } else if (newBucketCount < oldCount) {
    // Shrinking: new bucket j gathers the whole chains of old buckets j,
    // j + n, j + 2n, ... in that order; chains move intact.
    const uint32_t factor = oldCount / newBucketCount;
    for (uint32_t j = 0; j < newBucketCount; ++j) {
      Link tail{&fresh[j]};
      for (uint32_t m = 0; m < factor; ++m) {
        Node* chain = old[j + m * newBucketCount];
        if (chain == nullptr) continue;
        tail.store(chain);
        // The last chain's tail is never needed, so its walk is skipped.
        if (m + 1 == factor) break;
        Node* last = chain;
        for (Node* n = fasthash::nodeNext(last); n != nullptr; n = fasthash::nodeNext(n)) last = n;
        tail = fasthash::linkOfNext(last);
      }
    }
  } else {
    // Any other growth: append each node at the end of its new chain.
    for (uint32_t i = 0; i < oldCount; ++i) {
      // Each step walks the new chain to its end, so nodes keep their old relative order within
      // every new chain.
      for (Node* node = old[i]; node != nullptr;) {
        Node* successor = fasthash::nodeNext(node);
        fasthash::setNodeNext(node, nullptr);
        Link link{&fresh[fasthash::bucketIndex(fasthash::nodeHash(node), shift)]};
        for (Node* n = link.load(); n != nullptr; n = link.load()) link = fasthash::linkOfNext(n);
        link.store(node);
        node = successor;
      }
    }
  }

  // The record changes only after every node has moved, so an aborted allocation above leaves it
  // consistent.
  r.buckets = fresh;
  r.bucketCount = newBucketCount;
  r.indexShift = shift;
  // For example, 32 buckets at 0.75 give a threshold of 24.
  r.threshold = thresholdFor(newBucketCount, r.loadFactor);
  // The old array goes back to the table's own heap only after nothing refers to it.
  r.freeHeap(r.heap, 0, old);
}

uint32_t FastHashTable::hashText(const char* text, uint32_t* length) noexcept {
  return fasthash::hashText(text, length);
}

uint32_t FastHashTable::hashBytes(const ByteBuffer* buffer) noexcept { return fasthash::hashBytes(buffer); }

bool FastHashTable::bytesEqual(const void* a, const void* b, uint32_t n) noexcept {
  return fasthash::bytesEqual(a, b, n);
}

uint32_t FastHashTable::textLength(const char* text) noexcept { return fasthash::textLength(text); }

uint32_t FastHashTable::hashInt64(bool useCrc32, int64_t key) noexcept { return fasthash::hashInt64(useCrc32, key); }

uint32_t FastHashTable::log2Exact(uint32_t n) noexcept {
  // Returns 0 for 0, 1 and non-powers of two; 16 gives 4.
  if (n < 2 || (n & (n - 1)) != 0) return 0;
  return static_cast<uint32_t>(__builtin_ctz(n));
}

uint32_t FastHashTable::floorPowerOfTwo(uint32_t n) noexcept {
  // Zero is handled apart because __builtin_clz(0) is undefined; 100 gives 64.
  if (n == 0) return 0;
  return uint32_t{1} << (31 - __builtin_clz(n));
}

// Only the handles are released; the nodes stay for heapDestroy, and a zero handle means no value.
void FastHashTable::releaseHandledValues() noexcept {
  const FastTableRecord& r = record_;
  if (r.valueHandler == nullptr) return;
  for (uint32_t i = 0; i < r.bucketCount; ++i) {
    for (const Node* node = r.buckets[i]; node != nullptr; node = fasthash::nodeNext(node)) {
      const Handle h = fasthash::load32(fasthash::nodeValue(node));
      if (h != 0) r.valueHandler->releaseValue(h);
    }
  }
}

void FastHashTable::initPool() noexcept { fasthash::initPool(record_); }

void* FastHashTable::poolAllocate(uint32_t size) noexcept { return fasthash::poolAllocate(record_, size); }

void FastHashTable::poolFree(void* block, uint32_t size) noexcept { fasthash::poolFree(record_, block, size); }

// Builds the 8-byte field that insertAt copies into a node. A text or byte value becomes a pool
// block holding a 4-byte length and then the bytes, with no NUL, so "abc" takes 7 bytes. The
// function fails only for an overlong value or when the pool is exhausted, and then it has
// allocated nothing.
bool FastHashTable::makeValueField(const void* valueRef, unsigned char field[8]) noexcept {
  FastTableRecord& r = record_;
  std::memset(field, 0, 8);
  switch (r.valueKind) {
    case ValueKind::kInt64:
    case ValueKind::kDouble:
    case ValueKind::kDateTime:
      std::memcpy(field, valueRef, 8);
      return true;
    case ValueKind::kText:
    case ValueKind::kBytes: {
      const void* source;
      std::memcpy(&source, valueRef, sizeof source);
      uint32_t n = 0;
      const void* bytes = nullptr;
      if (source != nullptr) {
        if (r.valueKind == ValueKind::kText) {
          bytes = source;
          n = fasthash::textLength(static_cast<const char*>(source));
        } else {
          const auto* buffer = static_cast<const ByteBuffer*>(source);
          bytes = buffer->bytes();
          n = buffer->length;
        }
      }
      // An empty value is stored as a null pointer, so it never matches in a search by value.
      if (n == 0) return true;  // an empty value is stored as a null pointer
      if (n > kMaxStoredLength) return false;
      auto* block = static_cast<unsigned char*>(fasthash::poolAllocate(r, n + 4));
      if (block == nullptr) return false;
      fasthash::store32(block, n);
      std::memcpy(block + 4, bytes, n);
      std::memcpy(field, &block, sizeof block);
      return true;
    }
    case ValueKind::kHandled: {
      const Handle& handle = *static_cast<const Handle*>(valueRef);
      // The table keeps its own copy of the handle, so the caller's handle stays the caller's to
      // release.
      const Handle copy = handle == 0 ? 0 : r.valueHandler->copyValue(handle);
      fasthash::store32(field, copy);
      return true;
    }
    default:
      std::memcpy(field, valueRef, 4);
      return true;
  }
}

// The block size is its length plus 4, as allocated in makeValueField; the field is cleared so
// that a second release finds nothing to free.
void FastHashTable::releaseValueField(Node* node) noexcept {
  FastTableRecord& r = record_;
  if (r.valueKind == ValueKind::kText || r.valueKind == ValueKind::kBytes) {
    unsigned char* block = fasthash::nodeValueBlock(node);
    if (block != nullptr) {
      fasthash::poolFree(r, block, fasthash::valueBlockLength(block) + 4);
      fasthash::setNodeValueBlock(node, nullptr);
    }
  } else if (r.valueKind == ValueKind::kHandled) {
    const Handle h = fasthash::load32(fasthash::nodeValue(node));
    if (h != 0 && r.valueHandler != nullptr) r.valueHandler->releaseValue(h);
    fasthash::store32(fasthash::nodeValue(node), 0);
  }
}

void FastHashTable::freeNode(Node* node) noexcept {
  fasthash::poolFree(record_, node, fasthash::nodeSizeOf(record_, node));
}

// Returns 1 for a new entry, 2 for a replaced value and 0 on any failure.
int32_t FastHashTable::insert(const void* keyRef, const void* valueRef) noexcept {
  FastTableRecord& r = record_;
  if (r.buckets == nullptr) return 0;
  // makeValueField calls copyValue on the handler without checking it, so a missing handler is
  // refused here.
  if (r.valueKind == ValueKind::kHandled && r.valueHandler == nullptr) return 0;
  const KeyProbe k = fasthash::probeKey(r, keyRef);
  return insertAt(k, fasthash::findLink(r, k), valueRef);
}

int32_t FastHashTable::insertAt(const KeyProbe& k, Link link, const void* valueRef) noexcept {
  FastTableRecord& r = record_;
  unsigned char field[8];

  if (Node* found = link.load(); found != nullptr) {
    // The new value is made before the old one is released, so that a value
    // that aliases the stored one (a handle handed out by get) is copied
    // while still alive, and running out of memory keeps the old value.
    if (!makeValueField(valueRef, field)) return 0;
    releaseValueField(found);
    // Only valueSize bytes are copied, so the upper half of the field is ignored for 4-byte kinds.
    std::memcpy(fasthash::nodeValue(found), field, static_cast<std::size_t>(r.valueSize));
    return 2;
  }

  if (fasthash::probeIsEmpty(r, k)) return 0;
  // The cap keeps ++count from overflowing.
  if (k.length > kMaxStoredLength || r.count == std::numeric_limits<int32_t>::max()) return 0;
  const uint32_t size = fasthash::nodeSize(r.keyKind, r.valueSize, k.length);
  // The value is made before the node, and it is undone below if the node cannot be had.
  if (!makeValueField(valueRef, field)) return 0;
  auto* node = static_cast<Node*>(fasthash::poolAllocate(r, size));
  if (node == nullptr) {
    // Undo the value: hand back its block or handle.
    if (r.valueKind == ValueKind::kText || r.valueKind == ValueKind::kBytes) {
      unsigned char* block;
      std::memcpy(&block, field, sizeof block);
      if (block != nullptr) fasthash::poolFree(r, block, fasthash::valueBlockLength(block) + 4);
    } else if (r.valueKind == ValueKind::kHandled) {
      const Handle h = fasthash::load32(field);
      if (h != 0) r.valueHandler->releaseValue(h);
    }
    return 0;
  }

  fasthash::setNodeHash(node, k.hash);
  fasthash::setNodeNext(node, nullptr);
  unsigned char* value = fasthash::nodeValue(node);
  std::memcpy(value, field, static_cast<std::size_t>(r.valueSize));
  // A node holds its hash, its next link and the value field, followed by the key part. Text keys
  // store a length, the bytes and a NUL; byte keys store a length and the bytes; 64-bit keys store
  // 8 bytes. Other key kinds write no key part here.
  unsigned char* keyPart = value + r.valueSize;
  switch (r.keyKind) {
    case KeyKind::kText:
      // The maximum only grows, and validate checks every text key against it.
      if (k.length > r.maxTextKeyLength) r.maxTextKeyLength = k.length;
      fasthash::store32(keyPart, k.length);
      std::memcpy(keyPart + 4, k.bytes, k.length);
      keyPart[4 + std::size_t{k.length}] = 0;
      break;
    case KeyKind::kBytes:
      fasthash::store32(keyPart, k.length);
      std::memcpy(keyPart + 4, k.bytes, k.length);
      break;
    case KeyKind::kInt64:
      std::memcpy(keyPart, &k.int64Key, 8);
      break;
    default:
      break;
  }
  // The node is linked only once it is fully written.
  link.store(node);

  if (++r.count > r.threshold) grewPastThreshold();
  return 1;
}

void FastHashTable::grewPastThreshold() noexcept {
  FastTableRecord& r = record_;
  if (r.bucketCount < kMaxBucketCount) resize(r.bucketCount * 2);
  // The cursor is reset even when the bucket count is capped and nothing moved.
  r.cursorBucket = 0;
  r.cursorNode = nullptr;
}

int32_t FastHashTable::contains(const void* keyRef) noexcept {
  return fasthash::findNode(record_, keyRef) != nullptr ? 1 : 0;
}

// Returns null for a consistent table, including one that was never created.
const char* FastHashTable::validate() const noexcept {
  const FastTableRecord& r = record_;
  if (r.buckets == nullptr) {
    if (r.heap != nullptr) return "heap without a bucket array";
    if (r.count != 0 || r.bucketCount != 0) return "not created, yet count or bucketCount non-zero";
    return nullptr;
  }
  if (r.heap == nullptr) return "bucket array without a heap";
  if (r.bucketCount < kMinBucketCount || r.bucketCount > kMaxBucketCount || log2Exact(r.bucketCount) == 0)
    return "bucketCount is not a power of two in [16, 2^30]";
  if (r.indexShift != 32 - log2Exact(r.bucketCount)) return "indexShift does not follow bucketCount";
  if (!(static_cast<double>(r.loadFactor) > 1e-7 && static_cast<double>(r.loadFactor) - 1.0 < -1e-7))
    return "loadFactor out of range";
  if (r.threshold != thresholdFor(r.bucketCount, r.loadFactor)) return "threshold does not follow bucketCount and loadFactor";
  if (!isKeyKind(r.keyKind) || !isValueKind(r.valueKind)) return "kind code not accepted";
  if (r.valueSize != valueSizeOf(r.valueKind) || r.valueTag != valueTagOf(r.valueKind))
    return "valueSize or valueTag does not follow valueKind";
  if (r.count < 0) return "negative count";

  // Nodes and value blocks up to the largest pool block are counted per class, and validatePool
  // compares these counts with the pool's own records.
  uint32_t usedPerClass[fasthash::kPoolClassCount] = {};
  auto countBlock = [&](uint32_t size) {
    if (size <= fasthash::kPoolLargestBlock) ++usedPerClass[fasthash::poolClassOf(size)];
  };
  const bool crc = r.useCrc32 != 0;
  int64_t nodes = 0;
  for (uint32_t i = 0; i < r.bucketCount; ++i) {
    for (const Node* node = r.buckets[i]; node != nullptr; node = fasthash::nodeNext(node)) {
      // The count check comes before the rest, so a looping chain ends the walk after count + 1
      // nodes.
      if (++nodes > r.count) return "count is smaller than the sum of chain lengths (or a chain loops)";
      const uint32_t hash = fasthash::nodeHash(node);
      if (fasthash::bucketIndex(hash, r.indexShift) != i) return "node outside the bucket of its hash";
      switch (r.keyKind) {
        case KeyKind::kText: {
          const uint32_t n = fasthash::nodeKeyLength(node, r.valueSize);
          const auto* bytes = fasthash::nodeKeyBytes(node, r.valueSize);
          if (n == 0) return "empty text key stored";
          // A text key must have no NUL inside its length and exactly one NUL right after it.
          if (std::memchr(bytes, 0, n) != nullptr || bytes[n] != 0) return "text key length disagrees with its NUL";
          if (n > r.maxTextKeyLength) return "text key longer than maxTextKeyLength";
          uint32_t length = 0;
          if (fasthash::hashTextWith(reinterpret_cast<const char*>(bytes), &length, crc) != hash)
            return "stored hash is not the hash of the stored text";
          break;
        }
        case KeyKind::kBytes: {
          const uint32_t n = fasthash::nodeKeyLength(node, r.valueSize);
          if (n == 0) return "empty byte-buffer key stored";
          if (fasthash::hashByteRange(fasthash::nodeKeyBytes(node, r.valueSize), n, crc) != hash)
            return "stored hash is not the hash of the stored bytes";
          break;
        }
        case KeyKind::kInt64:
          if (fasthash::hashInt64(crc, fasthash::nodeKeyInt64(node, r.valueSize)) != hash)
            return "stored hash is not the hash of the stored 64-bit key";
          break;
        default:
          break;
      }
      countBlock(fasthash::nodeSizeOf(r, node));
      if (r.valueKind == ValueKind::kText || r.valueKind == ValueKind::kBytes) {
        const unsigned char* block = fasthash::nodeValueBlock(node);
        if (block != nullptr) {
          const uint32_t n = fasthash::valueBlockLength(block);
          if (n == 0) return "empty value block stored";
          countBlock(n + 4);
        }
      }
    }
  }
  // An excess of nodes was caught inside the loop, so this check catches chains that hold too few
  // nodes.
  if (nodes != r.count) return "count differs from the sum of chain lengths";
  return fasthash::validatePool(r, usedPerClass);
}

}  // namespace linemint
