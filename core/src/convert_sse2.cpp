// The SSE2 loops, which every x86-64 processor has: counting letters 32 bytes at a
// time. The portable loops do the rest.

#include <emmintrin.h>

#include <bit>

#include "kernels.h"
#include "reference_form.h"

namespace wml::sse2 {

std::size_t wap_length_from_ansi(const char* p, std::size_t n) {
  // Letters are the bytes from 0xC0 up, and 0xA8 and 0xB8 (0xA8 with bit 4 ignored).
  static_assert(form::letters_are_high_bytes_and_yo());
  const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i no_bit4 = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i a8 = _mm_set1_epi8(static_cast<char>(0xA8));
  auto letter_mask = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i m =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, c0), x), _mm_cmpeq_epi8(_mm_and_si128(x, no_bit4), a8));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  };
  std::size_t letters = 0;
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const unsigned both = letter_mask(i) | (letter_mask(i + 16) << 16);
    letters += static_cast<std::size_t>(std::popcount(both));
  }
  return i + (kRefLength - 1) * letters + fallback::wap_length_from_ansi(p + i, n - i);
}

}  // namespace wml::sse2
