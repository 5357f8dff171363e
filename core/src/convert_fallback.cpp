// The portable loops: eight bytes at a time where a word shows there is nothing to
// change, a byte or a reference at a time elsewhere. They run on any processor, and
// the vector loops hand them the last bytes of a text.
//
// Both directions are one left-to-right pass. Letter to reference: every reference is
// ASCII, so replacing each letter where it stands is all there is. Reference to letter:
// a reference holds its only "&" at its start, so two references never overlap, and a
// letter put in is not ASCII, so it can never complete another reference; replacing
// each exact reference where it stands therefore gives the same bytes as replacing
// the 66 references one after the other.

#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "reference_form.h"

namespace wml::fallback {
namespace {

using form::kAnsi;
using form::load_le64;

constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kOnes = 0x0101010101010101u;

// 0x80 in every byte of w that is 0xC0 or above, or 0xA8 or 0xB8.
inline std::uint64_t letter_bytes(std::uint64_t w) {
  const std::uint64_t high_pair = w & (w << 1) & kHighBits;
  const std::uint64_t yo = (w & ~(0x10 * kOnes)) ^ (0xA8 * kOnes);  // 0 where Ё or ё
  const std::uint64_t yo_zero = ~(((yo & kLow7) + kLow7) | yo | kLow7);
  return high_pair | yo_zero;
}

// 0x80 in every byte of w that is a CR or an LF.
inline std::uint64_t break_bytes(std::uint64_t w) {
  auto zero_bytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  return zero_bytes(w ^ ('\r' * kOnes)) | zero_bytes(w ^ ('\n' * kOnes));
}

// One byte of editor text in page form at o, writing kRefLength bytes there when
// `room` says they fit; returns the bytes it makes.
inline std::size_t text_byte(unsigned char b, char* o, bool& after_cr, bool room) {
  if (b == '\n' && after_cr) {  // the LF of a CR LF whose CR is out already
    after_cr = false;
    return 0;
  }
  after_cr = b == '\r';
  if (b == '\r' || b == '\n') {
    o[0] = '\r';
    o[1] = '\n';
    return 2;
  }
  std::memcpy(o, kAnsi.out[b].data(), room ? kRefLength : kAnsi.length[b]);
  return kAnsi.length[b];
}

// The run from i up to the next "&" stays as it is; returns where it ends.
inline std::size_t copy_run(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o) {
  const void* amp = std::memchr(in + i, '&', n - i);
  const std::size_t end = amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - in) : n;
  if (out + o != in + i) std::memmove(out + o, in + i, end - i);
  o += end - i;
  return end;
}

// A word of letters is a row of references: converts them from i, one at a time,
// up to the first byte that does not start a reference (which is copied when it is
// an "&"); returns where that ends.
inline std::size_t convert_reference_row(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o) {
  while (i < n && in[i] == '&') {
    const unsigned char letter = n - i >= kRefLength ? form::letter_at(in + i) : 0;
    if (letter == 0) {
      out[o++] = '&';
      return i + 1;
    }
    out[o++] = static_cast<char>(letter);
    i += kRefLength;
  }
  return i;
}

}  // namespace

std::size_t wap_length_from_ansi(const char* p, std::size_t n) {
  std::size_t letters = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) letters += static_cast<std::size_t>(std::popcount(letter_bytes(load_le64(p + i))));
  for (; i < n; ++i) letters += kAnsi.length[static_cast<unsigned char>(p[i])] == kRefLength;
  return n + (kRefLength - 1) * letters;
}

std::size_t convert_ansi_to_wap(const char* in, std::size_t n, char* out) {
  char* o = out;
  std::size_t i = 0;
  // Each byte writes eight bytes and keeps what belongs to it. With 16 bytes of input
  // left, the output still to come is at least 16 bytes long, so no write passes its end.
  while (n - i >= 16) {
    const std::uint64_t w = load_le64(in + i);
    if ((w & kHighBits) == 0) {  // ASCII: markup and line breaks
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      std::memcpy(o, kAnsi.out[b].data(), kRefLength);
      o += kAnsi.length[b];
    }
    i += 8;
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::memcpy(o, kAnsi.out[b].data(), kAnsi.length[b]);
    o += kAnsi.length[b];
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t convert_text_to_page(const char* in, std::size_t n, char* out, bool& after_cr) {
  char* o = out;
  std::size_t i = 0;
  // As above, eight bytes written for each; only an LF after a CR makes no byte, so
  // with 16 bytes of input left at least 8 are still to come.
  while (n - i >= 16) {
    const std::uint64_t w = load_le64(in + i);
    if (((w & kHighBits) | break_bytes(w)) == 0) {  // ASCII within a line
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
      after_cr = false;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) o += text_byte(static_cast<unsigned char>(in[i + k]), o, after_cr, true);
    i += 8;
  }
  for (; i < n; ++i) o += text_byte(static_cast<unsigned char>(in[i]), o, after_cr, false);
  return static_cast<std::size_t>(o - out);
}

std::size_t convert_references(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    i = copy_run(in, n, i, out, o);
    i = convert_reference_row(in, n, i, out, o);
  }
  return o;
}

}  // namespace wml::fallback
