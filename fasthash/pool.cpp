/*
 * Hands out small fixed-size blocks from 16384-byte pages, one size class per page, and sends
 * larger requests straight to the record's heap. Pages are named by 1-based references into a
 * growable directory, where free entries form a list of their own. Each class keeps a partial and
 * a full page list, doubly linked through next and a back link that is either the previous page's
 * reference or a tag naming the list head. Each slot holds 4 bytes of page reference before the
 * block, and emptied pages go to a short cache before going back to the heap. validatePool walks
 * all these structures and reports the first broken rule it finds.
 */
#include "fasthash/pool.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/heap.h"
#include "platform/sanitizer.h"

namespace linemint::fasthash {

namespace {

using pooldetail::kBlockSizes;

// Blocks per page of each class, in the order of kBlockSizes. The capacities
// are fixed, not computed; each page layout fits 16384 bytes (class 1
// exactly).
constexpr std::array<uint32_t, kPoolClassCount> kCapacities = {
    1024, 813, 581, 452, 370, 313, 272, 239, 194, 162, 140, 123, 109, 98, 90, 82, 76, 70,
    66,   62,  55,  49,  45,  41,  38,  35,  32,  30,  27,  24,  22,  20,  18,  17, 15, 14,
};

// Bytes of page header before the bitmap: next, backLink, used, blockArea and summary.
constexpr uint32_t kHeaderBytes = 20;

// One bitmap word per 32 blocks, rounded up: 813 blocks take 26 words.
constexpr uint32_t bitmapWordsOf(uint32_t capacity) { return (capacity + 31) / 32; }

constexpr bool everyPageFits() {
  for (uint32_t c = 0; c < kPoolClassCount; ++c) {
    const uint32_t capacity = kCapacities[c];
    const uint32_t bytes = kHeaderBytes + 4 * bitmapWordsOf(capacity) + capacity * (kBlockSizes[c] + 4);
    // The bitmap may not exceed 32 words, because the 32-bit summary has one bit per word.
    if (bytes > kPoolPageSize || bitmapWordsOf(capacity) > 32) return false;
  }
  // Class 1: 20 + 4 * 26 + 813 * 20 = 16384, so that layout fills the page to the byte.
  return kHeaderBytes + 4 * bitmapWordsOf(813) + 813 * (16 + 4) == kPoolPageSize;
}
static_assert(everyPageFits());

// The link a back link designates: a list head of the pool or a page's next.
uint32_t* linkField(SmallBlockPool* pool, uint32_t backLink) noexcept {
  // A tagged back link encodes class and list as (class << 1) | full, so the tag for class 5's
  // full list gives list 11, class 11 >> 1 = 5, and bit 1 selects fullPages.
  if ((backLink & kPoolHeadTag) != 0) {
    const uint32_t list = backLink & ~kPoolHeadTag;
    SizeClass& c = pool->classes[list >> 1];
    return (list & 1) != 0 ? &c.fullPages : &c.partialPages;
  }
  return &poolPage(pool, backLink)->next;
}

// The inverse of linkField's decoding, stored as the back link of a list's first page.
uint32_t headTag(uint32_t c, bool full) noexcept { return kPoolHeadTag | (c << 1) | (full ? 1u : 0u); }

// Puts the page first on class c's partial or full list.
void pushFront(SmallBlockPool* pool, uint32_t c, bool full, PoolPage* page, uint32_t ref) noexcept {
  uint32_t& head = full ? pool->classes[c].fullPages : pool->classes[c].partialPages;
  page->next = head;
  page->backLink = headTag(c, full);
  // The old first page now points back to this page's reference instead of the head tag.
  if (head != 0) poolPage(pool, head)->backLink = ref;
  head = ref;
}

// Takes the page off whichever class list holds it; touches no other page
// than its successor.
void unlinkPage(SmallBlockPool* pool, PoolPage* page) noexcept {
  *linkField(pool, page->backLink) = page->next;
  // The successor inherits the back link, so it then designates whatever link held the unlinked
  // page.
  if (page->next != 0) poolPage(pool, page->next)->backLink = page->backLink;
}

// A reference for a page new from the heap; 0 when the directory cannot grow.
uint32_t takeReference(FastTableRecord& r, PoolPage* page) noexcept {
  SmallBlockPool* pool = r.pool;
  uint32_t ref = pool->freeReferences;
  if (ref != 0) {
    // A free directory entry holds (next free reference << 1) | 1; page addresses are aligned, so
    // bit 0 tells the two apart.
    pool->freeReferences = static_cast<uint32_t>(pool->directory[ref - 1] >> 1);
  } else {
    if (pool->directoryUsed == pool->directoryCapacity) {
      // The directory grows 64, 128, 256 entries and so on; zeroed memory keeps unused entries at
      // 0, which live() rejects.
      const uint32_t capacity = pool->directoryCapacity == 0 ? 64 : pool->directoryCapacity * 2;
      void* grown = r.reallocateHeap(r.heap, platform::kHeapZeroMemory, pool->directory,
                                     std::size_t{capacity} * sizeof(uintptr_t));
      if (grown == nullptr) return 0;
      pool->directory = static_cast<uintptr_t*>(grown);
      pool->directoryCapacity = capacity;
    }
    ref = ++pool->directoryUsed;
  }
  // References start at 1 so that 0 can mean none in every list head and next field.
  pool->directory[ref - 1] = reinterpret_cast<uintptr_t>(page);
  ++pool->pageCount;
  return ref;
}

void giveBackReference(SmallBlockPool* pool, uint32_t ref) noexcept {
  // Chains the reference onto the free list with bit 0 set; the page pointer is overwritten.
  pool->directory[ref - 1] = (uintptr_t{pool->freeReferences} << 1) | 1;
  pool->freeReferences = ref;
  --pool->pageCount;
}

// Every block of the page free, every slot poisoned.
void initialisePage(PoolPage* page, const SizeClass& c) noexcept {
  // A cached page may come from a class with a shorter bitmap, whose slots
  // (poisoned) overlap this class's bitmap.
  LINEMINT_UNPOISON(page, kHeaderBytes + 4 * std::size_t{c.bitmapWords});
  page->next = 0;
  page->backLink = 0;
  page->used = 0;
  page->blockArea = kHeaderBytes + 4 * c.bitmapWords;
  // All summary bits start set and every bitmap bit reads free, including bits past the class
  // capacity; validatePool masks those off when counting.
  page->summary = 0xFFFFFFFFu;
  std::memset(page->bitmap, 0xFF, 4 * std::size_t{c.bitmapWords});
  // Only the block area is poisoned; the header and bitmap stay readable.
  LINEMINT_POISON(reinterpret_cast<char*>(page) + page->blockArea, kPoolPageSize - page->blockArea);
}

// A page for class c, first on its (empty) partial list: from the cache when
// it holds one, else from the heap. Null when the heap cannot supply it.
PoolPage* startPage(FastTableRecord& r, uint32_t c, uint32_t* refOut) noexcept {
  SmallBlockPool* pool = r.pool;
  PoolPage* page = nullptr;
  uint32_t ref = 0;
  // The count is decremented before the list head is read.
  if (pool->cachedPageCount > 0) {
    --pool->cachedPageCount;
    ref = pool->cachedPages;
    if (ref != 0) {
      page = poolPage(pool, ref);
      pool->cachedPages = page->next;
    }
  }
  if (page == nullptr) {
    void* block = r.allocateHeap(r.heap, 0, kPoolPageSize);
    if (block == nullptr) return nullptr;
    // Pages are found from a block address by their alignment, so an unaligned block from the heap
    // is handed back.
    if ((reinterpret_cast<uintptr_t>(block) & (kPoolPageSize - 1)) != 0) {
      // A page must start at a multiple of its size, or blocks could not
      // find it; refuse rather than corrupt.
      r.freeHeap(r.heap, 0, block);
      return nullptr;
    }
    page = static_cast<PoolPage*>(block);
    // On failure the block goes back to the heap and no reference is held.
    ref = takeReference(r, page);
    if (ref == 0) {
      r.freeHeap(r.heap, 0, block);
      return nullptr;
    }
  }
  initialisePage(page, pool->classes[c]);
  pushFront(pool, c, false, page, ref);
  *refOut = ref;
  return page;
}

}  // namespace

uint32_t poolBlockSize(uint32_t c) noexcept { return kBlockSizes[c]; }
uint32_t poolCapacity(uint32_t c) noexcept { return kCapacities[c]; }

void initPool(FastTableRecord& r) noexcept {
  // Without a heap the pool stays null.
  if (r.heap == nullptr) return;
  void* block = r.allocateHeap(r.heap, platform::kHeapZeroMemory, sizeof(SmallBlockPool));
  r.pool = static_cast<SmallBlockPool*>(block);
  if (block == nullptr) return;
  for (uint32_t c = 0; c < kPoolClassCount; ++c) {
    SizeClass& sc = r.pool->classes[c];
    sc.blockSize = kBlockSizes[c];
    sc.pageSize = kPoolPageSize;
    sc.capacity = kCapacities[c];
    // The class table is filled from the same constants that validatePool later compares against.
    sc.bitmapWords = bitmapWordsOf(kCapacities[c]);
  }
}

void* poolAllocateAnyCase(FastTableRecord& r, uint32_t size) noexcept {
  // Requests above kPoolLargestBlock bypass the classes, and poolFree must be given the same size
  // to route the free back to the heap.
  if (size > kPoolLargestBlock) return r.allocateHeap(r.heap, 0, size);
  SmallBlockPool* pool = r.pool;
  const uint32_t c = poolClassOf(size);
  SizeClass& sc = pool->classes[c];
  uint32_t ref = sc.partialPages;
  PoolPage* page;
  if (ref != 0) {
    page = poolPage(pool, ref);
  } else {
    page = startPage(r, c, &ref);
    if (page == nullptr) return nullptr;
  }
  // used is counted before the block is taken; when it reaches capacity the page moves from the
  // front of the partial list to the full list.
  if (++page->used == sc.capacity) {
    // Full: it is first on the partial list, so popping it is one store.
    sc.partialPages = page->next;
    if (page->next != 0) poolPage(pool, page->next)->backLink = headTag(c, false);
    pushFront(pool, c, true, page, ref);
  }
  return poolTakeBlock(page, sc, ref, size);
}

void poolFree(FastTableRecord& r, void* block, uint32_t size) noexcept {
  if (block == nullptr) return;
  if (size > kPoolLargestBlock) {
    r.freeHeap(r.heap, 0, block);
    return;
  }
  SmallBlockPool* pool = r.pool;
  const uint32_t c = poolClassOf(size);
  SizeClass& sc = pool->classes[c];
  PoolPage* page = pageOfBlock(block);
  uint32_t ref;
  // The 4 bytes before each block hold its page's reference, written when the block was handed
  // out.
  std::memcpy(&ref, static_cast<char*>(block) - 4, 4);
  const auto offset = static_cast<uint32_t>(static_cast<char*>(block) - 4 - reinterpret_cast<char*>(page)) -
                      page->blockArea;
  // Each slot is blockSize + 4 bytes; with 16-byte blocks an offset of 100 gives slot 5, word 0,
  // bit 5.
  const uint32_t i = offset / (sc.blockSize + 4);
  const uint32_t w = i >> 5;
  const uint32_t b = i & 31;
  // The summary bit is set only when the word goes from all-taken to having a free block.
  if (page->bitmap[w] == 0) page->summary |= 1u << w;
  page->bitmap[w] |= 1u << b;
  LINEMINT_POISON(static_cast<char*>(block) - 4, 4 + std::size_t{sc.blockSize});
  const uint32_t u = page->used;
  if (u > 0) page->used = u - 1;
  // A page that was full goes back to the front of its class's partial list.
  if (u == sc.capacity) {
    unlinkPage(pool, page);
    pushFront(pool, c, false, page, ref);
    return;
  }
  if (page->used != 0) return;
  // An empty page stays put when it is the class's only partial page and its blocks are small, so
  // the next allocation needs no new page.
  if (sc.partialPages == ref && page->next == 0 && sc.blockSize <= kPoolKeptPageBlockSize) return;
  unlinkPage(pool, page);
  // Up to kPoolMaxCachedPages empty pages are cached for any class; beyond that the page and its
  // reference are released.
  if (pool->cachedPageCount < kPoolMaxCachedPages) {
    ++pool->cachedPageCount;
    page->next = pool->cachedPages;
    page->backLink = 0;
    pool->cachedPages = ref;
  } else {
    giveBackReference(pool, ref);
    r.freeHeap(r.heap, 0, page);
  }
}

// The same slot arithmetic as poolFree, with the block size taken from the class constants.
uint32_t poolSlotIndex(const void* block, uint32_t c) noexcept {
  const PoolPage* page = pageOfBlock(block);
  const auto offset = static_cast<uint32_t>(static_cast<const char*>(block) - 4 -
                                            reinterpret_cast<const char*>(page)) -
                      page->blockArea;
  return offset / (kBlockSizes[c] + 4);
}

uint32_t poolListLength(const SmallBlockPool* pool, PoolList list, uint32_t c) noexcept {
  uint32_t ref = list == PoolList::cache     ? pool->cachedPages
                 : list == PoolList::partial ? pool->classes[c].partialPages
                                             : pool->classes[c].fullPages;
  uint32_t n = 0;
  // The count stops after directoryUsed + 1 steps, so a cycle in the list cannot loop forever.
  for (; ref != 0 && n <= pool->directoryUsed; ref = poolPage(pool, ref)->next) ++n;
  return n;
}

const char* validatePool(const FastTableRecord& r, const uint32_t* expectedUsed) noexcept {
  const SmallBlockPool* pool = r.pool;
  if (pool == nullptr) return "pool: no control block";
  const uint32_t refs = pool->directoryUsed;
  if (refs > pool->directoryCapacity) return "pool: directory overflow";
  // One visit mark per reference.
  auto* seen = static_cast<uint8_t*>(platform::heapAllocate(platform::processHeap(), platform::kHeapZeroMemory,
                                                            std::size_t{refs} + 1));
  // seen is indexed by reference, 1 to refs, and counts how many lists each page was found on.
  if (seen == nullptr) return "pool: no memory to validate";
  const char* failure = nullptr;
  auto fail = [&](const char* why) {
    if (failure == nullptr) failure = why;
  };
  // A reference is live when it is in range, its entry is not on the free list and it is not zero.
  auto live = [&](uint32_t ref) {
    return ref >= 1 && ref <= refs && (pool->directory[ref - 1] & 1) == 0 && pool->directory[ref - 1] != 0;
  };

  for (uint32_t c = 0; c < kPoolClassCount && failure == nullptr; ++c) {
    const SizeClass& sc = pool->classes[c];
    if (sc.blockSize != kBlockSizes[c] || sc.capacity != kCapacities[c] ||
        sc.pageSize != kPoolPageSize || sc.bitmapWords != bitmapWordsOf(sc.capacity)) {
      fail("pool: size class table altered");
      break;
    }
    uint64_t usedInClass = 0;
    for (int full = 0; full < 2 && failure == nullptr; ++full) {
      uint32_t expectedBack = headTag(c, full != 0);
      for (uint32_t ref = full ? sc.fullPages : sc.partialPages; ref != 0;) {
        if (!live(ref)) { fail("pool: list holds a reference without a page"); break; }
        // A second visit means a page is shared by two lists or a list loops back on itself.
        if (seen[ref]++ != 0) { fail("pool: page on more than one list (or a cycle)"); break; }
        const PoolPage* page = poolPage(pool, ref);
        if ((reinterpret_cast<uintptr_t>(page) & (kPoolPageSize - 1)) != 0) { fail("pool: page not 16 KiB aligned"); break; }
        if (page->backLink != expectedBack) { fail("pool: back link does not designate the link to the page"); break; }
        if (page->blockArea != kHeaderBytes + 4 * sc.bitmapWords) { fail("pool: block area misplaced"); break; }
        uint32_t freeBits = 0;
        for (uint32_t w = 0; w < sc.bitmapWords; ++w) {
          uint32_t word = page->bitmap[w];
          if (((page->summary >> w) & 1) != (word != 0 ? 1u : 0u)) fail("pool: summary bit disagrees with its bitmap word");
          const uint32_t first = 32 * w;
          // Bits past capacity in the last word are masked off: with capacity 813, word 25 starts
          // at block 800 and keeps its low 13 bits.
          if (first + 32 > sc.capacity) word &= (sc.capacity - first >= 32) ? ~0u : ((1u << (sc.capacity - first)) - 1);
          freeBits += static_cast<uint32_t>(__builtin_popcount(word));
        }
        if (page->used != sc.capacity - freeBits) fail("pool: used does not match the bitmap");
        if (full) {
          if (page->used != sc.capacity) fail("pool: page on the full list has a free block");
        } else {
          if (page->used >= sc.capacity) fail("pool: page on the partial list is full");
          if (page->used == 0 && sc.blockSize > kPoolKeptPageBlockSize) fail("pool: empty page kept on a large class");
        }
        usedInClass += page->used;
        // The next page's back link must name this page's reference.
        expectedBack = ref;
        ref = page->next;
      }
    }
    if (failure == nullptr && expectedUsed != nullptr && usedInClass != expectedUsed[c]) {
      fail("pool: blocks in use differ from the table's nodes and value blocks");
    }
  }
  if (failure == nullptr) {
    uint32_t cached = 0;
    for (uint32_t ref = pool->cachedPages; ref != 0; ref = poolPage(pool, ref)->next) {
      if (!live(ref)) { fail("pool: cache holds a reference without a page"); break; }
      if (seen[ref]++ != 0) { fail("pool: cached page also on another list (or a cycle)"); break; }
      ++cached;
    }
    if (failure == nullptr && cached != pool->cachedPageCount) fail("pool: cached page count is wrong");
    if (failure == nullptr && cached > kPoolMaxCachedPages) fail("pool: more than 6 cached pages");
  }
  if (failure == nullptr) {
    uint32_t held = 0;
    for (uint32_t ref = 1; ref <= refs; ++ref) {
      if (live(ref)) {
        ++held;
        if (seen[ref] != 1) fail("pool: a held page is on no list");
      }
    }
    uint32_t freeRefs = 0;
    // The walk is capped at refs + 1 entries so that a looping free list ends.
    for (uint32_t ref = pool->freeReferences; ref != 0 && freeRefs <= refs;
         ref = static_cast<uint32_t>(pool->directory[ref - 1] >> 1)) {
      if (ref > refs || (pool->directory[ref - 1] & 1) == 0) { fail("pool: free reference list broken"); break; }
      ++freeRefs;
    }
    if (failure == nullptr && held != pool->pageCount) fail("pool: page count is wrong");
    // Every directory entry in use must be either a live page or on the free-reference list.
    if (failure == nullptr && held + freeRefs != refs) fail("pool: directory entries lost");
  }
  platform::heapFree(platform::processHeap(), 0, seen);
  return failure;
}

}  // namespace linemint::fasthash
