/*
 * BigBuffer keeps a growable byte array in an anonymous private mapping. reserve maps or remaps it
 * to whole 4 KiB pages, or 2 MiB units with huge-page advice from 2 MiB up, and keeps
 * kBigBufferSlack bytes past capacity. append grows it by doubling. reset unmaps it and zeroes
 * every field, and a move hands the mapping over, leaving the source empty.
 */
#include "platform/big_buffer.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace linemint::platform {

namespace {
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mappingFor(std::size_t capacity) noexcept {
  const std::size_t bytes = capacity + kBigBufferSlack;
  const std::size_t unit = bytes >= kHugePage ? kHugePage : kPage;
  // Rounds up to the unit: 5000 bytes become 8192, and 3 MiB becomes 4 MiB.
  return (bytes + unit - 1) / unit * unit;
}
}  // namespace

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  if (this != &other) {
    // Unmaps this buffer's own mapping before taking over the other's.
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

BigBuffer::~BigBuffer() { reset(); }

void BigBuffer::reset() noexcept {
  if (data_ != nullptr) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

bool BigBuffer::reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  if (capacity > (std::size_t{1} << 46)) return false;
  const std::size_t bytes = mappingFor(capacity);
  void* p = nullptr;
  if (data_ == nullptr) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // mremap moves the pages themselves; nothing is copied.
    p = mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
  }
  if (p == MAP_FAILED) return false;
  if (bytes >= kHugePage) madvise(p, bytes, MADV_HUGEPAGE);
  data_ = static_cast<uint8_t*>(p);
  mapped_ = bytes;
  // Capacity excludes the slack, so any rounding gain is usable, e.g. mapping 8192 gives 8192 -
  // kBigBufferSlack.
  capacity_ = bytes - kBigBufferSlack;
  return true;
}

bool BigBuffer::append(const void* bytes, std::size_t n) noexcept {
  if (n > capacity_ - size_) {
    // size_ + n must not wrap: a length near SIZE_MAX would ask for a small
    // capacity and then be copied in whole.
    if (n > SIZE_MAX - size_) return false;
    std::size_t want = capacity_ * 2;
    // Doubling alone may not be enough: capacity 100, size 90, n 300 gives want 390, not 200.
    if (want < size_ + n) want = size_ + n;
    if (!reserve(want)) return false;
  }
  if (n != 0) std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  return true;
}

}  // namespace linemint::platform
