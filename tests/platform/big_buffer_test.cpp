#include "platform/big_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/heap.h"

namespace linemint::platform {
namespace {

TEST(BigBuffer, GrowsKeepingContentsAndSlackStaysReadableZero) {
  BigBuffer b;
  EXPECT_TRUE(b.empty());
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ASSERT_TRUE(b.append(piece.data(), piece.size()));
    expected += piece;
  }
  ASSERT_EQ(b.size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), expected);
  for (std::size_t i = 0; i < kBigBufferSlack; ++i) EXPECT_EQ(b.data()[b.capacity() + i], 0);

  BigBuffer moved = std::move(b);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(moved.size(), expected.size());
  moved.reset();
  EXPECT_EQ(moved.capacity(), 0u);
}

// Every capacity asked for is there in full, with its zero slack after it,
// next to the page and huge-page sizes where the mapping is rounded.
TEST(BigBuffer, ReserveGivesAtLeastTheCapacityAskedFor) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  for (const std::size_t n : {std::size_t{1}, 4096 - kBigBufferSlack, 4097 - kBigBufferSlack, std::size_t{4096},
                              kHuge - kBigBufferSlack, kHuge - kBigBufferSlack + 1, kHuge}) {
    BigBuffer b;
    ASSERT_TRUE(b.reserve(n)) << n;
    ASSERT_GE(b.capacity(), n);
    std::memset(b.data(), 0xAB, n);
    b.resize(n);
    for (std::size_t i = 0; i < kBigBufferSlack; ++i) ASSERT_EQ(b.data()[b.capacity() + i], 0) << n;
  }
}

// A mapping larger than memory and swap together can never be backed. The
// kernel refuses it at once (unless it is set to overcommit always), so the
// caller gets its out-of-memory answer; a mapping that skipped that check
// succeeded, and the process was killed when the pages ran out instead.
TEST(BigBuffer, MappingsNoMachineCanBackAreRefused) {
  std::ifstream mode("/proc/sys/vm/overcommit_memory");
  int overcommit = -1;
  mode >> overcommit;
  if (overcommit != 0 && overcommit != 2) GTEST_SKIP() << "the kernel overcommits always";
  constexpr std::size_t kHuge = std::size_t{1} << 45;  // 32 TiB
  BigBuffer b;
  EXPECT_FALSE(b.reserve(kHuge));
  ASSERT_TRUE(b.reserve(1 << 20));
  EXPECT_FALSE(b.reserve(kHuge));  // growth too
  HeapHandle heap = heapCreate();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heapAllocate(heap, 0, kHuge), nullptr);
  heapDestroy(heap);
}

// The slack is added to the capacity asked for; near SIZE_MAX that sum
// wrapped round to a few bytes, and the buffer said yes with a page. An append
// adds its length to the size the same way.
TEST(BigBuffer, CapacitiesThatWouldWrapAreRefused) {
  BigBuffer b;
  EXPECT_FALSE(b.reserve(SIZE_MAX));
  EXPECT_FALSE(b.reserve(SIZE_MAX - kBigBufferSlack + 1));
  EXPECT_EQ(b.capacity(), 0u);
  ASSERT_TRUE(b.reserve(100));
  EXPECT_FALSE(b.reserve(SIZE_MAX));
  EXPECT_GE(b.capacity(), 100u);
  EXPECT_LT(b.capacity(), std::size_t{1} << 20);

  ASSERT_TRUE(b.append("abc", 3));
  const char byte = 'x';
  EXPECT_FALSE(b.append(&byte, SIZE_MAX - 1));
  EXPECT_FALSE(b.append(&byte, SIZE_MAX));
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(std::memcmp(b.data(), "abc", 3), 0);
}

// The slack lies inside the buffer's own mapping. A one-page buffer is placed
// in a free page right below an inaccessible one (where the kernel puts the
// next small mapping), so a slack that reached past the mapping faults instead
// of reading a neighbour's bytes.
TEST(BigBuffer, SlackLiesInsideItsOwnMapping) {
  constexpr std::size_t kPageBytes = 4096;
  void* area = mmap(nullptr, 2 * kPageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  uint8_t* const guard = static_cast<uint8_t*>(area) + kPageBytes;
  munmap(area, kPageBytes);
  bool placed = false;
  {
    BigBuffer b;
    ASSERT_TRUE(b.reserve(1));
    placed = b.data() + kPageBytes == guard;
    if (placed) {
      for (std::size_t i = 0; i < kBigBufferSlack; ++i) EXPECT_EQ(b.data()[b.capacity() + i], 0);
    }
  }
  munmap(guard, kPageBytes);
  if (!placed) GTEST_SKIP() << "the buffer was not placed below the inaccessible page";
}

}  // namespace
}  // namespace linemint::platform
