#include "platform/heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace linemint::platform {
namespace {

bool allZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

class HeapTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { heap_ = GetParam() ? processHeap() : heapCreate(); }
  void TearDown() override { heapDestroy(heap_); }
  HeapHandle heap_ = nullptr;
};

// Reused blocks must come back zeroed when asked, across every size class and
// the large-block path.
TEST_P(HeapTest, ZeroFillHoldsForFreshAndReusedBlocks) {
  for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 15, 16, 17, 128, 129, 4096, 16384, 100000, 1u << 20, (1u << 20) + 1, 3u << 20}) {
    for (int round = 0; round < 2; ++round) {
      void* p = heapAllocate(heap_, kHeapZeroMemory, size);
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      EXPECT_GE(heapUsableSize(heap_, p), size);
      EXPECT_TRUE(allZero(p, size)) << size << " round " << round;
      std::memset(p, 0xAB, size);
      EXPECT_EQ(heapFree(heap_, 0, p), 1);
    }
  }
}

// A large zero-filled block must not commit its pages before they are used:
// tables allocate their bucket arrays this way, sized up front.
TEST_P(HeapTest, ZeroFilledLargeBlocksLeaveFreshPagesUntouched) {
  constexpr std::size_t kSize = std::size_t{256} << 20;
  void* p = heapAllocate(heap_, kHeapZeroMemory, kSize);
  ASSERT_NE(p, nullptr);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + kSize + page - 1) / page * page;
  std::vector<unsigned char> resident((to - from) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
  std::size_t touched = 0;
  for (unsigned char r : resident) touched += r & 1u;
  EXPECT_LT(touched * page, kSize / 8) << touched << " of " << resident.size() << " pages resident";
  EXPECT_EQ(heapFree(heap_, 0, p), 1);
}

TEST_P(HeapTest, ReallocateKeepsContentsAndZeroesTheGrowth) {
  std::size_t size = 3;
  auto* p = static_cast<uint8_t*>(heapAllocate(heap_, 0, size));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 3);
  for (std::size_t next : std::initializer_list<std::size_t>{5, 40, 300, 20000, 2u << 20, 5u << 20, 100, 7}) {
    auto* q = static_cast<uint8_t*>(heapReallocate(heap_, kHeapZeroMemory, p, next));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abc", 3), 0) << next;
    if (next > size) {
      EXPECT_TRUE(allZero(q + size, next - size)) << size << " -> " << next;
    }
    p = q;
    size = next;
  }
  heapFree(heap_, 0, p);
}

// The growth of a zero-filling reallocate is zero also where the block's
// bytes were used before: a block reused after a free, one shrunk in place,
// and one moved into a block that held other bytes.
TEST_P(HeapTest, GrowthIsZeroAfterReuseShrinkAndMove) {
  const auto dirty = [&](std::size_t n) {
    auto* p = static_cast<uint8_t*>(heapAllocate(heap_, 0, n));
    if (p != nullptr) std::memset(p, 0xAA, n);
    return p;
  };
  heapFree(heap_, 0, dirty(64));
  auto* reused = static_cast<uint8_t*>(heapAllocate(heap_, 0, 50));
  ASSERT_NE(reused, nullptr);
  reused = static_cast<uint8_t*>(heapReallocate(heap_, kHeapZeroMemory, reused, 64));
  ASSERT_NE(reused, nullptr);
  EXPECT_TRUE(allZero(reused + 50, 14));

  auto* shrunk = static_cast<uint8_t*>(heapReallocate(heap_, 0, dirty(64), 50));
  ASSERT_NE(shrunk, nullptr);
  shrunk = static_cast<uint8_t*>(heapReallocate(heap_, kHeapZeroMemory, shrunk, 64));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_TRUE(allZero(shrunk + 50, 14));

  heapFree(heap_, 0, dirty(64));
  auto* moved = dirty(16);
  ASSERT_NE(moved, nullptr);
  moved = static_cast<uint8_t*>(heapReallocate(heap_, kHeapZeroMemory, moved, 64));
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(allZero(moved + 16, 48));

  for (uint8_t* p : {reused, shrunk, moved}) heapFree(heap_, 0, p);
}

TEST_P(HeapTest, NullBlockAndNullHeap) {
  EXPECT_EQ(heapFree(heap_, 0, nullptr), 1);
  void* p = heapReallocate(heap_, kHeapZeroMemory, nullptr, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(allZero(p, 24));
  heapFree(heap_, 0, p);
  EXPECT_EQ(heapAllocate(nullptr, 0, 8), nullptr);
}

// Sizes near the top of size_t must fail, not wrap to a small block; a
// failed growth leaves the block as it was.
TEST(PrivateHeap, SizesNoMappingCanHoldAreRefused) {
  HeapHandle heap = heapCreate();
  ASSERT_NE(heap, nullptr);
  void* p = heapAllocate(heap, 0, 100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 100);
  for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 10, SIZE_MAX - 8191, SIZE_MAX / 2 + 1}) {
    EXPECT_EQ(heapAllocate(heap, 0, size), nullptr) << size;
    EXPECT_EQ(heapReallocate(heap, 0, p, size), nullptr) << size;
  }
  EXPECT_EQ(static_cast<unsigned char*>(p)[99], 7);
  heapFree(heap, 0, p);
  heapDestroy(heap);
}

INSTANTIATE_TEST_SUITE_P(BothHeaps, HeapTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "process" : "private"; });

// The small-block pool relies on this: its 16 KiB pages find themselves by
// rounding an address down.
TEST(PrivateHeap, BlocksOfWholeSixteenKibAreSixteenKibAligned) {
  HeapHandle h = heapCreate();
  for (std::size_t size : std::initializer_list<std::size_t>{16384u, 32768u, 49152u, 65536u, 81920u, 2u << 20}) {
    for (int i = 0; i < 40; ++i) {
      void* p = heapAllocate(h, 0, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16384, 0u) << size;
      if (i % 3 == 0) heapFree(h, 0, p);
    }
  }
  heapDestroy(h);
}

// Many blocks of mixed sizes stay distinct and keep their contents; destroying
// the heap frees them all at once (LeakSanitizer and ASan watch this).
TEST(PrivateHeap, MixedWorkloadKeepsEveryBlockIntact) {
  HeapHandle h = heapCreate();
  std::mt19937 rng(7);
  struct Block { uint8_t* p; std::size_t n; uint8_t fill; };
  std::vector<Block> live;
  for (int step = 0; step < 20000; ++step) {
    if (!live.empty() && rng() % 3 == 0) {
      const std::size_t i = rng() % live.size();
      const Block b = live[i];
      for (std::size_t k = 0; k < b.n; ++k) ASSERT_EQ(b.p[k], b.fill);
      heapFree(h, 0, b.p);
      live[i] = live.back();
      live.pop_back();
    } else {
      const std::size_t n = (rng() % 8 == 0) ? rng() % 70000 : rng() % 200;
      auto* p = static_cast<uint8_t*>(heapAllocate(h, rng() % 2 ? kHeapZeroMemory : 0, n));
      ASSERT_NE(p, nullptr);
      const auto fill = static_cast<uint8_t>(step);
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    }
  }
  for (const Block& b : live)
    for (std::size_t k = 0; k < b.n; ++k) ASSERT_EQ(b.p[k], b.fill);
  heapDestroy(h);
}

// A large block shrunk in place gives its tail pages back. Freeing the block
// later must unmap only what it still holds, not a mapping made since at the
// tail's old address.
TEST(PrivateHeap, FreeingAShrunkLargeBlockLeavesItsOldTailAlone) {
  HeapHandle heap = heapCreate();
  ASSERT_NE(heap, nullptr);
  char* block = static_cast<char*>(heapAllocate(heap, 0, std::size_t{8} << 20));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(heapReallocate(heap, 0, block, std::size_t{2} << 20), block);  // shrunk in place
  char* const tail = block + (std::size_t{2} << 20);
  void* other = mmap(tail, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (other != tail) {
    if (other != MAP_FAILED) munmap(other, 4096);
    heapDestroy(heap);
    GTEST_SKIP() << "the old tail's address was taken";
  }
  static_cast<char*>(other)[0] = 7;
  EXPECT_EQ(heapFree(heap, 0, block), 1);
  EXPECT_EQ(msync(other, 4096, MS_ASYNC), 0) << "the page after the shrunk block was unmapped";
  munmap(other, 4096);
  heapDestroy(heap);
}

TEST(HeapEntryPoints, ResolveFillsAllThree) {
  resolveHeapEntryPoints();
  ASSERT_NE(heapEntryPoints.allocateHeap, nullptr);
  ASSERT_NE(heapEntryPoints.reallocateHeap, nullptr);
  ASSERT_NE(heapEntryPoints.freeHeap, nullptr);
  void* p = heapEntryPoints.allocateHeap(processHeap(), kHeapZeroMemory, 10);
  p = heapEntryPoints.reallocateHeap(processHeap(), kHeapZeroMemory, p, 100);
  EXPECT_TRUE(allZero(p, 100));
  EXPECT_EQ(heapEntryPoints.freeHeap(processHeap(), 0, p), 1);
}

}  // namespace
}  // namespace linemint::platform
