/*
 * KeptLines' slow paths: flush empties the buffer into the writer, or drops it when there is none,
 * counting the bytes either way.
 */
#include "app/kept_lines.h"

namespace linemint {

void KeptLines::flush() noexcept {
  const auto n = static_cast<std::size_t>(cursor_ - begin_);
  if (n != 0 && writer_ != nullptr) writer_->append(begin_, n);
  handedOver_ += n;
  cursor_ = begin_;
}

void KeptLines::stopWriting() noexcept {
  flush();
  writer_ = nullptr;
}

void KeptLines::spill(const uint8_t* line, std::size_t n) noexcept {
  flush();
  // The flush left the buffer empty, so a line up to its capacity fits; a longer one goes straight
  // to the writer.
  if (n <= static_cast<std::size_t>(end_ - begin_)) {
    platform::simd::copySmall(cursor_, line, n);
    cursor_ += n;
    return;
  }
  if (writer_ != nullptr) writer_->append(line, n);
  handedOver_ += n;
}

}  // namespace linemint
