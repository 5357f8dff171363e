#include "wmlcore/convert.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "reference_rule.h"
#include "wmlcore/editor.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define WML_SSE2 1
#else
#define WML_SSE2 0
#endif

// Both directions have an AVX2 path, taken when the processor has it; the portable
// loops finish the last bytes of a text, and do all of it on other processors or
// when the portable kernels are chosen.
#if WML_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define WML_AVX2 1
#define WML_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define WML_AVX2 0
#endif

// Both directions are one left-to-right pass. Letter to reference: every reference is
// ASCII, so replacing each letter where it stands is all there is. Reference to letter:
// a reference holds its only "&" at its start, so two references never overlap, and a
// letter put in is not ASCII, so it can never complete another reference; replacing
// each exact reference where it stands therefore gives the same bytes as replacing
// the 66 references one after the other.
//
// Every table below is built from the reference rule; where a loop's shape depends on
// a property of the rule (which bits mark a letter, which digits vary), a static
// assertion states that property, so a change of the rule cannot go unnoticed.

namespace wml {
namespace {

using reference::letter_code_point;

// Set by use_kernels: the vector loops are left out and the portable ones do all.
bool portable_only = false;

using Bytes8 = std::array<char, kRefLength>;

// The reference of a letter's code point.
constexpr Bytes8 reference_of(char32_t cp) {
  std::array<char, reference::kMaxLength> written{};
  const std::size_t length = reference::write_reference(cp, written.data());
  Bytes8 ref{};
  for (std::size_t j = 0; j < ref.size() && j < length; ++j) ref[j] = written[j];
  return ref;
}

// Every letter's reference is kRefLength characters long.
constexpr bool every_letter_reference_has_ref_length() {
  for (unsigned b = 0; b < 256; ++b) {
    std::array<char, reference::kMaxLength> written{};
    if (letter_code_point(b) != 0 && reference::write_reference(letter_code_point(b), written.data()) != kRefLength)
      return false;
  }
  return true;
}
static_assert(every_letter_reference_has_ref_length());

// The characters all 66 references share ("&#x04" and ";"), and which places vary.
struct Frame {
  Bytes8 chars{};
  std::array<bool, kRefLength> fixed{};
};

constexpr Frame letter_frame() {
  Frame f;
  bool first = true;
  for (unsigned b = 0; b < 256; ++b) {
    if (letter_code_point(b) == 0) continue;
    const Bytes8 ref = reference_of(letter_code_point(b));
    if (first) {
      f.chars = ref;
      f.fixed.fill(true);
      first = false;
    }
    for (std::size_t j = 0; j < kRefLength; ++j) {
      if (ref[j] != f.chars[j]) f.fixed[j] = false;
    }
  }
  for (std::size_t j = 0; j < kRefLength; ++j) {
    if (!f.fixed[j]) f.chars[j] = '\0';
  }
  return f;
}

constexpr Frame kFrame = letter_frame();

// The loops read a letter's reference as this frame with two varying digits at 5
// and 6: the low byte of its code point.
constexpr std::size_t kHighDigitAt = 5, kLowDigitAt = 6;
static_assert(kFrame.fixed[0] && kFrame.fixed[1] && kFrame.fixed[2] && kFrame.fixed[3] && kFrame.fixed[4] &&
              !kFrame.fixed[kHighDigitAt] && !kFrame.fixed[kLowDigitAt] && kFrame.fixed[7]);

// The vector and word loops find letters as the bytes from 0xC0 up, and 0xA8 and 0xB8
// (0xA8 with bit 4 ignored).
constexpr bool letters_are_high_bytes_and_yo() {
  for (unsigned b = 0; b < 256; ++b) {
    if ((letter_code_point(b) != 0) != (b >= 0xC0 || (b & 0xEF) == 0xA8)) return false;
  }
  return true;
}
static_assert(letters_are_high_bytes_and_yo());

// What each byte becomes in a page file: its reference, or the byte itself followed by
// don't-care bytes (written and then overwritten by what follows), and its length.
struct AnsiTables {
  std::array<Bytes8, 256> out{};
  std::array<unsigned char, 256> length{};
};

constexpr AnsiTables make_ansi_tables() {
  AnsiTables t;
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t cp = letter_code_point(b);
    if (cp != 0) {
      t.out[b] = reference_of(cp);
      t.length[b] = kRefLength;
    } else {
      t.out[b][0] = static_cast<char>(static_cast<unsigned char>(b));
      t.length[b] = 1;
    }
  }
  return t;
}

constexpr AnsiTables kAnsi = make_ansi_tables();

constexpr std::array<std::string_view, 32> ref_views(unsigned first) {
  std::array<std::string_view, 32> v{};
  for (unsigned i = 0; i < 32; ++i) v[i] = std::string_view(kAnsi.out[first + i].data(), kRefLength);
  return v;
}

// Reading a reference back: "&#x04", two upper-case hex digits, ";". The digits index
// kDigitHigh + kDigitLow into kLetterOf; any other character lands in its upper half.
constexpr unsigned kNoDigit = 0x100;

struct WapTables {
  std::array<std::uint16_t, 256> digit_high{};
  std::array<std::uint16_t, 256> digit_low{};
  std::array<unsigned char, 2 * kNoDigit + 1> letter_of{};  // 0: no letter
};

constexpr WapTables make_wap_tables() {
  WapTables t;
  for (unsigned c = 0; c < 256; ++c) {
    const int value = reference::hex_value(static_cast<unsigned char>(c));
    const unsigned v = value < 0 ? kNoDigit : static_cast<unsigned>(value);
    t.digit_high[c] = static_cast<std::uint16_t>(v == kNoDigit ? kNoDigit : v << 4);
    t.digit_low[c] = static_cast<std::uint16_t>(v);
  }
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t cp = letter_code_point(b);
    if (cp != 0) t.letter_of[cp & 0xFF] = static_cast<unsigned char>(b);
  }
  return t;
}

constexpr WapTables kWap = make_wap_tables();

constexpr std::uint64_t le64(const Bytes8& s) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  return v;
}

constexpr Bytes8 frame_mask() {
  Bytes8 m{};
  for (std::size_t j = 0; j < kRefLength; ++j) m[j] = kFrame.fixed[j] ? '\xFF' : '\0';
  return m;
}

std::uint64_t load_le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
    v = r;
  }
  return v;
}

constexpr std::uint64_t kRefFrame = le64(kFrame.chars);
constexpr std::uint64_t kRefFrameMask = le64(frame_mask());
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kOnes = 0x0101010101010101u;

// The letter whose reference starts at p (8 readable bytes), or 0.
inline unsigned char letter_at(const char* p) {
  const std::uint64_t w = load_le64(p);
  if ((w & kRefFrameMask) != kRefFrame) return 0;
  const unsigned hi = static_cast<unsigned char>(p[kHighDigitAt]);
  const unsigned lo = static_cast<unsigned char>(p[kLowDigitAt]);
  return kWap.letter_of[unsigned{kWap.digit_high[hi]} + kWap.digit_low[lo]];
}

// 0x80 in every byte of w that is 0xC0 or above, or 0xA8 or 0xB8.
inline std::uint64_t letter_bytes(std::uint64_t w) {
  const std::uint64_t high_pair = w & (w << 1) & kHighBits;
  const std::uint64_t yo = (w & ~(0x10 * kOnes)) ^ (0xA8 * kOnes);  // 0 where Ё or ё
  const std::uint64_t yo_zero = ~(((yo & kLow7) + kLow7) | yo | kLow7);
  return high_pair | yo_zero;
}

#if WML_SSE2
// The letters among the bytes from i, 32 at a time; returns how far it got.
std::size_t count_letters_sse2(const char* p, std::size_t n, std::size_t i, std::size_t& letters) {
  const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i no_bit4 = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i a8 = _mm_set1_epi8(static_cast<char>(0xA8));
  auto letter_mask = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i m =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, c0), x), _mm_cmpeq_epi8(_mm_and_si128(x, no_bit4), a8));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  };
  for (; n - i >= 32; i += 32) {
    const unsigned both = letter_mask(i) | (letter_mask(i + 16) << 16);
    letters += static_cast<std::size_t>(std::popcount(both));
  }
  return i;
}
#endif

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
inline std::size_t convert_references(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o) {
  while (i < n && in[i] == '&') {
    const unsigned char letter = n - i >= kRefLength ? letter_at(in + i) : 0;
    if (letter == 0) {
      out[o++] = '&';
      return i + 1;
    }
    out[o++] = static_cast<char>(letter);
    i += kRefLength;
  }
  return i;
}

#if WML_AVX2
// Four bytes of text give at most 32 bytes of file form: one 32-byte store, shaped by
// which of the four bytes are letters. The source of the shuffle holds, for each of
// the four bytes, two bytes: the two varying hex digits of a letter's reference, or
// the byte itself (and a don't-care) for any other byte.
struct GroupShape {
  std::array<char, 32> pick{};   // source byte for each output byte, or -128 for none
  std::array<char, 32> frame{};  // the fixed characters of the references
};

struct GroupTables {
  std::array<GroupShape, 16> shape{};
  std::array<char, 16> high_digit{};  // by high nibble of a letter's byte
  std::array<char, 16> hex{};
};

// The low digit of Ё and ё, the two letters outside the run from 0xC0.
constexpr char kYoLowDigit = reference::kHexDigits[letter_code_point(0xA8) & 15];

// The loop takes a letter's two varying digits from its byte: the high one by the
// byte's high nibble, the low one by its low nibble from 0xC0 up, else kYoLowDigit.
constexpr bool letter_digits_follow_the_byte() {
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t cp = letter_code_point(b);
    if (cp == 0) continue;
    for (unsigned other = b & 0xF0; other < (b & 0xF0) + 16; ++other) {
      const char32_t cp_other = letter_code_point(other);
      if (cp_other != 0 && ((cp_other >> 4) & 15) != ((cp >> 4) & 15)) return false;
    }
    const char low = reference::kHexDigits[cp & 15];
    if (b >= 0xC0 ? (cp & 15) != (b & 15) : low != kYoLowDigit) return false;
  }
  return true;
}
static_assert(letter_digits_follow_the_byte());

constexpr GroupTables make_group_tables() {
  GroupTables t;
  for (unsigned m = 0; m < 16; ++m) {
    GroupShape& s = t.shape[m];
    for (char& c : s.pick) c = -128;
    unsigned pos = 0;
    for (unsigned k = 0; k < 4; ++k) {
      if ((m >> k) & 1) {
        for (unsigned j = 0; j < kRefLength; ++j) {
          if (kFrame.fixed[j]) s.frame[pos + j] = kFrame.chars[j];
        }
        s.pick[pos + kHighDigitAt] = static_cast<char>(2 * k);
        s.pick[pos + kLowDigitAt] = static_cast<char>(2 * k + 1);
        pos += kRefLength;
      } else {
        s.pick[pos] = static_cast<char>(2 * k);
        pos += 1;
      }
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t cp = letter_code_point(b);
    if (cp != 0) t.high_digit[b >> 4] = reference::kHexDigits[(cp >> 4) & 15];
  }
  for (unsigned d = 0; d < 16; ++d) t.hex[d] = reference::kHexDigits[d];
  return t;
}

constexpr GroupTables kGroups = make_group_tables();

bool use_avx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && !portable_only;
}

WML_TARGET_AVX2 inline void emit_group(char* o, __m256i source, unsigned m) {
  const GroupShape& s = kGroups.shape[m];
  const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.pick.data()));
  const __m256i frame = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.frame.data()));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_or_si256(_mm256_shuffle_epi8(source, pick), frame));
}

// 0xFF at each letter of x; yo gets 0xFF at each Ё and ё.
WML_TARGET_AVX2 inline __m256i letters_of(__m256i x, __m256i& yo, __m256i c0, __m256i no_bit4, __m256i a8) {
  yo = _mm256_cmpeq_epi8(_mm256_and_si256(x, no_bit4), a8);
  return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(x, c0), x), yo);
}

// Converts 32 bytes at a time while 64 are left (each 32-byte store then ends inside
// the output still to come); returns how far it got.
WML_TARGET_AVX2 std::size_t convert_ansi_to_wap_avx2(const char* in, std::size_t n, char*& o_io) {
  char* o = o_io;  // a local: stores through char* would otherwise force it through memory
  const __m256i c0 = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i no_bit4 = _mm256_set1_epi8(static_cast<char>(0xEF));
  const __m256i a8 = _mm256_set1_epi8(static_cast<char>(0xA8));
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i yo_low_digit = _mm256_set1_epi8(kYoLowDigit);
  const __m256i hex =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kGroups.hex.data())));
  const __m256i high_digit =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kGroups.high_digit.data())));
  std::size_t i = 0;
  // The letters of each block are found before the stores of the one before, so the
  // places of its stores are known without waiting for those.
  __m256i next = n >= 64 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)) : _mm256_setzero_si256();
  __m256i next_yo;
  __m256i next_letter = letters_of(next, next_yo, c0, no_bit4, a8);
  for (; n - i >= 64; i += 32) {
    const __m256i x = next;
    const __m256i yo = next_yo;
    const __m256i letter = next_letter;
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(letter));
    next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
    next_letter = letters_of(next, next_yo, c0, no_bit4, a8);
    if (mask == 0) {  // ASCII: markup and line breaks
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), x);
      o += 32;
      continue;
    }
    const __m256i high = _mm256_shuffle_epi8(high_digit, _mm256_and_si256(_mm256_srli_epi16(x, 4), low4));
    const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(hex, _mm256_and_si256(x, low4)), yo_low_digit, yo);
    const __m256i first = _mm256_blendv_epi8(x, high, letter);
    // Per lane: pairs of bytes 0..7 and of bytes 8..15; each group of four is one quarter.
    const __m256i pairs0 = _mm256_unpacklo_epi8(first, low);
    const __m256i pairs1 = _mm256_unpackhi_epi8(first, low);
    // Where each group starts: a byte for each byte before it, seven more for each letter.
    auto at = [&](unsigned g) {
      return o + 4 * g + (kRefLength - 1) * static_cast<unsigned>(std::popcount(mask & ((1u << 4 * g) - 1)));
    };
    emit_group(o, _mm256_permute4x64_epi64(pairs0, 0x00), mask & 15);
    emit_group(at(1), _mm256_permute4x64_epi64(pairs0, 0x55), (mask >> 4) & 15);
    emit_group(at(2), _mm256_permute4x64_epi64(pairs1, 0x00), (mask >> 8) & 15);
    emit_group(at(3), _mm256_permute4x64_epi64(pairs1, 0x55), (mask >> 12) & 15);
    emit_group(at(4), _mm256_permute4x64_epi64(pairs0, 0xAA), (mask >> 16) & 15);
    emit_group(at(5), _mm256_permute4x64_epi64(pairs0, 0xFF), (mask >> 20) & 15);
    emit_group(at(6), _mm256_permute4x64_epi64(pairs1, 0xAA), (mask >> 24) & 15);
    emit_group(at(7), _mm256_permute4x64_epi64(pairs1, 0xFF), mask >> 28);
    o += 32 + (kRefLength - 1) * static_cast<unsigned>(std::popcount(mask));
  }
  o_io = o;
  return i;
}
#endif

#if WML_AVX2
// Loading a page dense with references, 16 bytes at a time without a branch per
// reference: a reference is looked for at all sixteen places at once, each place
// that starts one gets its letter, the seven bytes behind it are dropped, and the
// bytes kept are packed together with a shuffle.
struct PackTables {
  std::array<std::array<char, 16>, 256> pick{};  // positions of the kept bytes of 8
  std::array<unsigned char, 256> count{};
};

constexpr PackTables make_pack_tables() {
  PackTables t;
  for (unsigned keep = 0; keep < 256; ++keep) {
    unsigned n = 0;
    for (char& c : t.pick[keep]) c = -128;
    for (unsigned k = 0; k < 8; ++k)
      if ((keep >> k) & 1) t.pick[keep][n++] = static_cast<char>(k);
    t.count[keep] = static_cast<unsigned char>(n);
  }
  return t;
}

constexpr PackTables kPack = make_pack_tables();

// 32 copies of a byte: the constants of the loading loop.
struct alignas(32) Splat {
  std::array<char, 32> b{};
};

constexpr Splat splat(int c) {
  Splat s;
  for (char& x : s.b) x = static_cast<char>(c);
  return s;
}

// A 16-entry table for a byte-wise lookup by nibble, once per 128-bit lane.
constexpr Splat lookup(const std::array<int, 16>& t) {
  Splat s;
  for (unsigned i = 0; i < 32; ++i) s.b[i] = static_cast<char>(t[i % 16]);
  return s;
}

// The low digit is checked and valued by its two nibbles: each high nibble that
// digits have gets a class bit, and a character is a digit when the class of its
// high nibble meets that of its low one; its value is the low nibble plus a gap
// for the high one ("A" is 0x41: nine more than its low nibble's 1 gives 10).
struct DigitNibbles {
  std::array<int, 16> class_by_high{};
  std::array<int, 16> class_by_low{};
  std::array<int, 16> gap_by_high{};
  bool sound = true;  // every high nibble has one gap, and at most eight classes are needed
};

constexpr DigitNibbles digit_nibbles() {
  DigitNibbles t;
  int classes = 0;
  for (unsigned h = 0; h < 16; ++h) {
    bool seen = false;
    for (unsigned l = 0; l < 16; ++l) {
      const int value = reference::hex_value(static_cast<unsigned char>(h << 4 | l));
      if (value < 0) continue;
      if (!seen) {
        t.class_by_high[h] = 1 << classes++;
        t.gap_by_high[h] = value - static_cast<int>(l);
        seen = true;
      }
      if (t.gap_by_high[h] != value - static_cast<int>(l)) t.sound = false;
      t.class_by_low[l] |= t.class_by_high[h];
    }
  }
  if (classes > 8) t.sound = false;
  return t;
}

constexpr DigitNibbles kDigitNibbles = digit_nibbles();
static_assert(kDigitNibbles.sound);

// The letters by the high one of their two varying digits: the letter is the base
// for that digit plus the low digit's value. A row either takes any low digit
// (А..я) or only kYoLowDigit (Ё, ё).
struct LetterRows {
  std::array<int, 16> base{};
  std::array<int, 16> any_low{};  // 0xFF for a row of sixteen letters
  unsigned last = 0;              // the highest digit with a row
  bool sound = true;
};

constexpr LetterRows letter_rows() {
  LetterRows t;
  std::array<unsigned, 16> count{};
  std::array<char, 16> low_digit{};  // of a row's last letter
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t cp = letter_code_point(b);
    if (cp == 0) continue;
    const unsigned h = (cp >> 4) & 15;
    const int base = static_cast<int>(b - (cp & 15));
    if (count[h]++ > 0 && t.base[h] != base) t.sound = false;
    t.base[h] = base;
    low_digit[h] = reference::kHexDigits[cp & 15];
    if (h > t.last) t.last = h;
  }
  for (unsigned h = 0; h <= t.last; ++h) {
    if (count[h] == 16)
      t.any_low[h] = 0xFF;
    else if (count[h] != 1 || low_digit[h] != kYoLowDigit)
      t.sound = false;
    // The high digit is valued as its distance from "0": the digits up to the last row run on from it.
    const int digit = reference::kHexDigits[0] + static_cast<int>(h);
    if (reference::hex_value(static_cast<unsigned char>(digit)) != static_cast<int>(h)) t.sound = false;
  }
  return t;
}

constexpr LetterRows kLetterRows = letter_rows();
static_assert(kLetterRows.sound);

struct DenseConstants {
  std::array<Splat, kRefLength> frame = [] {
    std::array<Splat, kRefLength> f{};
    for (std::size_t j = 0; j < kRefLength; ++j) f[j] = splat(kFrame.chars[j]);
    return f;
  }();
  Splat digit_zero = splat(reference::kHexDigits[0]);
  Splat low4 = splat(0x0F), last_row = splat(static_cast<int>(kLetterRows.last)), yo_low_digit = splat(kYoLowDigit);
  Splat class_high = lookup(kDigitNibbles.class_by_high), class_low = lookup(kDigitNibbles.class_by_low);
  Splat letter_gap = lookup(kDigitNibbles.gap_by_high);
  Splat base = lookup(kLetterRows.base), any_low = lookup(kLetterRows.any_low);
};

constexpr DenseConstants kDense;

WML_TARGET_AVX2 inline __m256i get(const Splat& s) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.b.data()));
}
WML_TARGET_AVX2 inline __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// x <= limit, bytewise and unsigned.
WML_TARGET_AVX2 inline __m256i at_most(__m256i x, const Splat& limit) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(x, get(limit)), x);
}

WML_TARGET_AVX2 inline char* pack8(char* o, __m128i bytes, unsigned keep) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                   _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack.pick[keep].data()))));
  return o + kPack.count[keep];
}

// The bytes of a window marked in keep, packed together.
WML_TARGET_AVX2 inline char* pack32(char* o, __m256i bytes, std::uint32_t keep) {
  const __m128i half0 = _mm256_castsi256_si128(bytes);
  const __m128i half1 = _mm256_extracti128_si256(bytes, 1);
  o = pack8(o, half0, keep & 0xFF);
  o = pack8(o, _mm_srli_si128(half0, 8), (keep >> 8) & 0xFF);
  o = pack8(o, half1, (keep >> 16) & 0xFF);
  return pack8(o, _mm_srli_si128(half1, 8), keep >> 24);
}

// 1 in each bit of the 32 bytes at p that is a letter.
WML_TARGET_AVX2 inline std::uint64_t letter_bits32(const char* p) {
  const __m256i x = load32(p);
  const __m256i capital_or_small = _mm256_cmpeq_epi8(_mm256_max_epu8(x, _mm256_set1_epi8(static_cast<char>(0xC0))), x);
  const __m256i yo = _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xEF))),
                                       _mm256_set1_epi8(static_cast<char>(0xA8)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(capital_or_small, yo)));
}

// The letters among the first bytes of the text, 64 at a time; returns how far it got.
WML_TARGET_AVX2 std::size_t count_letters_avx2(const char* p, std::size_t n, std::size_t& letters) {
  std::size_t i = 0;
  for (; n - i >= 64; i += 64)
    letters += static_cast<std::size_t>(std::popcount(letter_bits32(p + i) | letter_bits32(p + i + 32) << 32));
  return i;
}

// The run up to the next "&" into a separate buffer, 32 bytes at a time: each block
// is stored whole and the output moves on by the part before any "&". 256 bytes
// from the end, the output still to come is at least 32 bytes long.
constexpr std::size_t kRunTail = 32 * kRefLength;

WML_TARGET_AVX2 std::size_t copy_run_avx2(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o_io) {
  const __m256i amp = _mm256_set1_epi8('&');
  char* o = out + o_io;
  for (; n - i >= kRunTail; i += 32, o += 32) {
    const __m256i v = load32(in + i);
    const auto found = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, amp)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    if (found != 0) {
      const auto before = static_cast<std::size_t>(std::countr_zero(found));
      o_io = static_cast<std::size_t>(o - out) + before;
      return i + before;
    }
  }
  o_io = static_cast<std::size_t>(o - out);
  return copy_run(in, n, i, out, o_io);
}

constexpr std::size_t kWindow = 32;
// Far enough from the end that every load stays inside the input and every 8-byte
// store inside the output, even one sized exactly: 64 more input bytes give at least
// 8 more output bytes.
constexpr std::size_t kDenseTail = 2 * kWindow + kRefLength * 8;

// From an "&" at i while at least kDenseTail bytes are left; returns where it stops:
// at a window without any "&", or near the end. In place, the stores of a window end
// before the next window starts, so they never reach bytes not read yet.
WML_TARGET_AVX2 std::size_t convert_dense(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o_io) {
  const DenseConstants& k = kDense;
  char* o = out + o_io;      // a local: stores through char* would otherwise force it through memory
  std::uint64_t inside = 0;  // bytes at the window's start that belong to a reference before it
  // A window's bytes go out after the next window is read: their places depend on
  // what the window held, and reads behind stores of unknown place would wait.
  bool held = false;
  __m256i held_bytes = _mm256_setzero_si256();
  std::uint32_t held_keep = 0;
  for (; n - i >= kDenseTail; i += kWindow) {
    const __m256i first = load32(in + i);
    const __m256i hash = load32(in + i + 1), x = load32(in + i + 2), zero = load32(in + i + 3);
    const __m256i four = load32(in + i + 4), high_char = load32(in + i + kHighDigitAt);
    const __m256i low_char = load32(in + i + kLowDigitAt);
    const __m256i semicolon = load32(in + i + 7);
    if (held) o = pack32(o, held_bytes, held_keep);
    held = false;
    const __m256i has_amp = _mm256_cmpeq_epi8(first, get(k.frame[0]));
    if (inside == 0 && _mm256_movemask_epi8(has_amp) == 0) break;
    const __m256i frame = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_and_si256(has_amp, _mm256_cmpeq_epi8(hash, get(k.frame[1]))),
            _mm256_and_si256(_mm256_cmpeq_epi8(x, get(k.frame[2])), _mm256_cmpeq_epi8(zero, get(k.frame[3])))),
        _mm256_and_si256(_mm256_cmpeq_epi8(four, get(k.frame[4])), _mm256_cmpeq_epi8(semicolon, get(k.frame[7]))));
    // The two varying digits: the code point's low byte, "01", "10".."4F" or "51".
    const __m256i low_high_nibble = _mm256_and_si256(_mm256_srli_epi16(low_char, 4), get(k.low4));
    const __m256i low_low_nibble = _mm256_and_si256(low_char, get(k.low4));
    const __m256i low_class = _mm256_and_si256(_mm256_shuffle_epi8(get(k.class_high), low_high_nibble),
                                               _mm256_shuffle_epi8(get(k.class_low), low_low_nibble));
    const __m256i low_bad = _mm256_cmpeq_epi8(low_class, _mm256_setzero_si256());
    const __m256i low = _mm256_add_epi8(low_low_nibble, _mm256_shuffle_epi8(get(k.letter_gap), low_high_nibble));
    const __m256i high = _mm256_sub_epi8(high_char, get(k.digit_zero));
    const __m256i high_ok = _mm256_and_si256(
        at_most(high, k.last_row),
        _mm256_or_si256(_mm256_shuffle_epi8(get(k.any_low), high), _mm256_cmpeq_epi8(low_char, get(k.yo_low_digit))));
    const __m256i letter = _mm256_add_epi8(_mm256_shuffle_epi8(get(k.base), high), low);
    const __m256i valid = _mm256_andnot_si256(low_bad, _mm256_and_si256(frame, high_ok));
    const __m256i bytes = _mm256_blendv_epi8(first, letter, valid);

    // References are at least eight bytes apart, so the seven bytes behind each start
    // never overlap and a product marks them all.
    const std::uint64_t starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(valid));
    const std::uint64_t dropped = starts * 0xFEu | inside;
    inside = dropped >> kWindow;
    held_keep = static_cast<std::uint32_t>(~dropped);
    held_bytes = bytes;
    held = true;
  }
  if (held) o = pack32(o, held_bytes, held_keep);
  o_io = static_cast<std::size_t>(o - out);
  return i + static_cast<std::size_t>(std::countr_one(inside));
}
#endif

}  // namespace

const std::array<std::string_view, 32> lowerrefs = ref_views(0xE0);
const std::array<std::string_view, 32> upperrefs = ref_views(0xC0);

std::string waptext;

std::size_t wap_length_from_ansi(std::string_view ansi) {
  const char* p = ansi.data();
  const std::size_t n = ansi.size();
  std::size_t letters = 0;
  std::size_t i = 0;
#if WML_AVX2
  if (use_avx2()) i = count_letters_avx2(p, n, letters);
#endif
#if WML_SSE2
  if (!portable_only) i = count_letters_sse2(p, n, i, letters);
#endif
  for (; i + 8 <= n; i += 8) letters += static_cast<std::size_t>(std::popcount(letter_bytes(load_le64(p + i))));
  for (; i < n; ++i) letters += kAnsi.length[static_cast<unsigned char>(p[i])] == kRefLength;
  return n + (kRefLength - 1) * letters;
}

std::size_t convert_ansi_to_wap(std::string_view ansi, char* out) {
  const char* in = ansi.data();
  const std::size_t n = ansi.size();
  char* o = out;
  std::size_t i = 0;
#if WML_AVX2
  if (use_avx2()) i = convert_ansi_to_wap_avx2(in, n, o);
#endif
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

namespace {

// The whole-text rule: every reference in `wap` is read as a letter.
std::size_t convert_references_of(std::string_view wap, char* out) {
  const char* in = wap.data();
  const std::size_t n = wap.size();
  std::size_t i = 0;
  std::size_t o = 0;
#if WML_AVX2
  if (use_avx2()) {
    const bool separate = out != in;
    while (n - i >= kDenseTail) {
      i = separate ? copy_run_avx2(in, n, i, out, o) : copy_run(in, n, i, out, o);
      if (n - i < kDenseTail) break;
      i = convert_dense(in, n, i, out, o);
    }
  }
#endif
  while (i < n) {
    i = copy_run(in, n, i, out, o);
    i = convert_references(in, n, i, out, o);
  }
  return o;
}

}  // namespace

std::size_t WapToAnsi::convert(std::string_view chunk, char* out, bool last) {
  std::size_t o = 0;
  if (held_size_ > 0) {
    // What was held, joined with the first bytes of this chunk: a reference starting
    // in the held bytes ends within them.
    char joined[2 * kRefLength];
    const std::size_t take = std::min(chunk.size(), kRefLength - 1);
    std::memcpy(joined, held_, held_size_);
    std::memcpy(joined + held_size_, chunk.data(), take);
    const std::size_t size = held_size_ + take;
    std::size_t i = 0;
    while (i < held_size_) {
      if (joined[i] != '&') {
        out[o++] = joined[i++];
      } else if (size - i >= kRefLength) {
        const unsigned char letter = letter_at(joined + i);
        out[o++] = letter != 0 ? static_cast<char>(letter) : '&';
        i += letter != 0 ? kRefLength : 1;
      } else if (last) {
        out[o++] = joined[i++];  // the page ends before this could be a reference
      } else {
        // Still too short to tell: all of this chunk joins the held bytes.
        held_size_ = size - i;
        std::memmove(held_, joined + i, held_size_);
        return o;
      }
    }
    chunk.remove_prefix(i - held_size_);
    held_size_ = 0;
  }
  std::size_t end = chunk.size();
  if (!last) {
    // An "&" among the last bytes may start a reference the next chunk finishes. An
    // "&" before it cannot: a reference holds no second "&".
    const std::size_t from = end > kRefLength - 1 ? end - (kRefLength - 1) : 0;
    for (std::size_t k = end; k > from; --k) {
      if (chunk[k - 1] == '&') {
        end = k - 1;
        break;
      }
    }
    held_size_ = chunk.size() - end;
    std::memcpy(held_, chunk.data() + end, held_size_);
  }
  return o + convert_references_of(chunk.substr(0, end), out + o);
}

std::size_t convert_wap_to_ansi(std::string_view wap, char* out) {
  WapToAnsi whole;
  return whole.convert(wap, out, true);
}

std::size_t ansi_length_from_wap(std::string_view wap) {
  std::size_t references = 0;
  for (std::size_t i = 0; i < wap.size();) {
    const void* amp = std::memchr(wap.data() + i, '&', wap.size() - i);
    if (!amp) break;
    i = static_cast<std::size_t>(static_cast<const char*>(amp) - wap.data());
    if (wap.size() - i >= kRefLength && letter_at(wap.data() + i) != 0) {
      ++references;
      i += kRefLength;
    } else {
      ++i;
    }
  }
  return wap.size() - (kRefLength - 1) * references;
}

std::string convert_ansi_to_wap(std::string_view ansi) {
  std::string out(wap_length_from_ansi(ansi), '\0');
  convert_ansi_to_wap(ansi, out.data());
  return out;
}

std::string convert_wap_to_ansi(std::string_view wap) {
  std::string out(ansi_length_from_wap(wap), '\0');
  convert_wap_to_ansi(wap, out.data());
  return out;
}

void ansi2wap(const Editor& source, std::string& buffer) {
  const std::string text = source.text();
  buffer.clear();  // nothing of the old page is copied when the buffer grows
  buffer.resize(wap_length_from_ansi(text));
  convert_ansi_to_wap(text, buffer.data());
}

void wap2ansi(std::string& buffer, Editor& source) {
  buffer.resize(convert_wap_to_ansi(buffer, buffer.data()));
  source.setTextCrLf(buffer);
}

void use_kernels(Kernels kernels) { portable_only = kernels == Kernels::Portable; }

}  // namespace wml
