// Texts of several GiB in little memory, for the tests of 32-bit limits: one
// 2 MiB shared block of a fill byte mapped again and again, end to end, with
// a private page wherever a byte is changed and a NUL after the last byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace linemint::test {

class HugeText {
 public:
  static constexpr std::size_t kBlock = std::size_t{2} << 20;
  static constexpr std::size_t kPage = 4096;

  // A text of `length` bytes of `fill`. Check ok(): the test has failed
  // when the mappings could not be made.
  HugeText(std::size_t length, char fill) : length_(length), fill_(fill) {
    const int fd = memfd_create("huge-text", 0);
    if (fd < 0) {
      ADD_FAILURE() << "memfd_create failed";
      return;
    }
    if (!map(fd)) ADD_FAILURE() << "the mappings of the text failed";
    close(fd);
  }
  ~HugeText() {
    if (base_ != nullptr) munmap(base_, area_);
  }
  HugeText(const HugeText&) = delete;
  HugeText& operator=(const HugeText&) = delete;

  bool ok() const { return text_ != nullptr; }
  const char* text() const { return text_; }
  std::size_t length() const { return length_; }

  // Makes byte `offset` of the text c, through a private copy of its page.
  void put(std::size_t offset, char c) {
    char* page = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(text_ + offset) & ~uintptr_t{kPage - 1});
    ASSERT_NE(mmap(page, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0), MAP_FAILED);
    std::memset(page, fill_, kPage);
    page[text_ + offset - page] = c;
  }

 private:
  // The text ends at a block boundary, so that its NUL starts a page of its
  // own; its first block is entered part-way.
  bool map(int fd) {
    if (ftruncate(fd, kBlock) != 0) return false;
    void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (block == MAP_FAILED) return false;
    std::memset(block, fill_, kBlock);
    munmap(block, kBlock);
    const std::size_t blocks = (length_ + kBlock - 1) / kBlock;
    area_ = blocks * kBlock + kPage;
    void* area = mmap(nullptr, area_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return false;
    base_ = static_cast<char*>(area);
    for (std::size_t i = 0; i < blocks; ++i) {
      if (mmap(base_ + i * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
        return false;
      }
    }
    char* end = base_ + blocks * kBlock;
    if (mmap(end, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      return false;
    }
    *end = 0;
    text_ = end - length_;
    return true;
  }

  std::size_t length_;
  char fill_;
  char* base_ = nullptr;
  std::size_t area_ = 0;
  char* text_ = nullptr;
};

}  // namespace linemint::test
