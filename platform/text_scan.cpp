/*
 * Finds a text's first NUL by comparing whole aligned blocks with zero, one mask bit per byte; the
 * AVX2 scan differs from the SSE2 one only in block width.
 */
#include "platform/text_scan.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace linemint::platform {

__attribute__((no_sanitize_address)) std::size_t zeroIndexSse2(const char* text) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(text);
  // For a text 5 bytes past a 16-byte boundary, the scan reads from 5 bytes earlier and shifts the
  // mask right by 5, so bit 0 stands for the text's first byte.
  const auto* block = reinterpret_cast<const __m128i*>(start & ~uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  // Zero bytes before the text's start belong to something else: shift them out.
  uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
  mask >>= (start & 15);
  if (mask != 0) return static_cast<std::size_t>(__builtin_ctz(mask));
  for (;;) {
    ++block;
    mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
    if (mask != 0) {
      // Block address minus start counts the text bytes before this block; adding the NUL's bit
      // index gives the length. The loop ends only at a NUL.
      return static_cast<std::size_t>(reinterpret_cast<uintptr_t>(block) - start) +
             static_cast<unsigned>(__builtin_ctz(mask));
    }
  }
}

__attribute__((no_sanitize_address, target("avx2"))) std::size_t zeroIndexAvx2(const char* text) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(text);
  const auto* block = reinterpret_cast<const __m256i*>(start & ~uintptr_t{31});
  const __m256i zero = _mm256_setzero_si256();
  uint32_t mask =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(block), zero)));
  // Vacated high bits fill with zeros, so they never read as a NUL.
  mask >>= (start & 31);
  if (mask != 0) return static_cast<std::size_t>(__builtin_ctz(mask));
  for (;;) {
    ++block;
    mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(block), zero)));
    if (mask != 0) {
      return static_cast<std::size_t>(reinterpret_cast<uintptr_t>(block) - start) +
             static_cast<unsigned>(__builtin_ctz(mask));
    }
  }
}

}  // namespace linemint::platform
