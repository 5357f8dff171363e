// The AVX2 loops, built with -mavx2 and run only where the processor has AVX2. The
// portable loops finish the last bytes of a text.
//
// A source built with its own flags shares no code with the others: whatever it
// defines is its own or internal to it, and what it reads at run time are its own
// arrays, so no function the linker may merge with another source's copy is built
// for AVX2 here (the build checks this).

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "reference_form.h"

namespace wml::avx2 {
namespace {

using form::kFrame;
using form::kHighDigitAt;
using form::kLowDigitAt;
using reference::letter_code_point;

static_assert(form::letters_are_high_bytes_and_yo());

inline unsigned popcount32(std::uint32_t x) { return static_cast<unsigned>(__builtin_popcount(x)); }
inline unsigned popcount64(std::uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }

// ---- Letters to references ----

// Four bytes of text give at most 32 bytes of file form: one 32-byte store, shaped by
// which of the four bytes are letters. The source of the shuffle holds, for each of
// the four bytes, two bytes: the two varying hex digits of a letter's reference, or
// the byte itself (and a don't-care) for any other byte.
struct GroupShape {
  char pick[32]{};   // source byte for each output byte, or -128 for none
  char frame[32]{};  // the fixed characters of the references
};

struct GroupTables {
  GroupShape shape[16]{};
  char high_digit[16]{};  // by high nibble of a letter's byte
  char hex[16]{};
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

inline __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void emit_group(char* o, __m256i source, unsigned m) {
  const GroupShape& s = kGroups.shape[m];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                      _mm256_or_si256(_mm256_shuffle_epi8(source, load32(s.pick)), load32(s.frame)));
}

// 0xFF at each letter of x; yo gets 0xFF at each Ё and ё.
inline __m256i letters_of(__m256i x, __m256i& yo, __m256i c0, __m256i no_bit4, __m256i a8) {
  yo = _mm256_cmpeq_epi8(_mm256_and_si256(x, no_bit4), a8);
  return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(x, c0), x), yo);
}

// Each letter's reference, for the blocks with a line break to change: the table of
// the portable loops, made again here as a plain array, so that this source reads
// its own and calls no accessor of another's.
struct OwnReferences {
  char of[256][kRefLength]{};
};

constexpr OwnReferences own_references() {
  OwnReferences t;
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned j = 0; j < kRefLength; ++j) t.of[b][j] = form::kAnsi.out[b][j];
  }
  return t;
}

constexpr OwnReferences kOwnReferences = own_references();

// One group of four bytes of a block with a lone CR or LF in it (bits of `lone`), a
// byte at a time: each lone break becomes CR LF; returns where the group ends.
inline char* emit_group_with_breaks(char* o, const char* in, unsigned letters, unsigned lone) {
  for (unsigned k = 0; k < 4; ++k) {
    const auto b = static_cast<unsigned char>(in[k]);
    if ((lone >> k) & 1) {
      o[0] = '\r';
      o[1] = '\n';
      o += 2;
    } else if ((letters >> k) & 1) {
      std::memcpy(o, kOwnReferences.of[b], kRefLength);
      o += kRefLength;
    } else {
      *o++ = static_cast<char>(b);
    }
  }
  return o;
}

// A block with a lone CR or LF in it (bits of `lone`), rare in a text of CR LF
// breaks: its groups one after the other, those with a lone break a byte at a time.
[[gnu::noinline]] char* emit_block_with_breaks(char* o, const char* in, __m256i pairs0, __m256i pairs1,
                                               std::uint32_t letters, std::uint32_t lone) {
  const __m256i source[8] = {
      _mm256_permute4x64_epi64(pairs0, 0x00), _mm256_permute4x64_epi64(pairs0, 0x55),
      _mm256_permute4x64_epi64(pairs1, 0x00), _mm256_permute4x64_epi64(pairs1, 0x55),
      _mm256_permute4x64_epi64(pairs0, 0xAA), _mm256_permute4x64_epi64(pairs0, 0xFF),
      _mm256_permute4x64_epi64(pairs1, 0xAA), _mm256_permute4x64_epi64(pairs1, 0xFF),
  };
  for (unsigned g = 0; g < 8; ++g) {
    const unsigned letters_here = (letters >> 4 * g) & 15;
    const unsigned lone_here = (lone >> 4 * g) & 15;
    if (lone_here != 0) {
      o = emit_group_with_breaks(o, in + 4 * g, letters_here, lone_here);
    } else {
      emit_group(o, source[g], letters_here);
      o += 4 + (kRefLength - 1) * popcount32(letters_here);
    }
  }
  return o;
}

// Converts 32 bytes at a time while 64 are left (each 32-byte store then ends inside
// the output still to come); returns how far it got. With kBreaks, each line break
// is made CR LF too: a CR followed by an LF is one break and stays as it is, and
// every other CR or LF (a lone one) becomes CR LF. The byte after a block is read
// for a CR that ends it; the blocks start after any LF a CR before them took.
template <bool kBreaks>
std::size_t convert_blocks(const char* in, std::size_t n, char*& o_io) {
  char* o = o_io;  // a local: stores through char* would otherwise force it through memory
  const __m256i c0 = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i no_bit4 = _mm256_set1_epi8(static_cast<char>(0xEF));
  const __m256i a8 = _mm256_set1_epi8(static_cast<char>(0xA8));
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i yo_low_digit = _mm256_set1_epi8(kYoLowDigit);
  const __m256i hex = _mm256_broadcastsi128_si256(load16(kGroups.hex));
  const __m256i high_digit = _mm256_broadcastsi128_si256(load16(kGroups.high_digit));
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint32_t cr_before = 0;  // 1 when the byte before the block is a CR
  std::size_t i = 0;
  // The letters of each block are found before the stores of the one before, so the
  // places of its stores are known without waiting for those.
  __m256i next = n >= 64 ? load32(in) : _mm256_setzero_si256();
  __m256i next_yo;
  __m256i next_letter = letters_of(next, next_yo, c0, no_bit4, a8);
  for (; n - i >= 64; i += 32) {
    const __m256i x = next;
    const __m256i yo = next_yo;
    const __m256i letter = next_letter;
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(letter));
    next = load32(in + i + 32);
    next_letter = letters_of(next, next_yo, c0, no_bit4, a8);
    std::uint32_t lone = 0;
    if constexpr (kBreaks) {
      const auto crs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, cr)));
      const auto lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, lf)));
      const std::uint32_t lf_after = lfs >> 1 | std::uint32_t{in[i + 32] == '\n'} << 31;
      lone = (crs & ~lf_after) | (lfs & ~(crs << 1 | cr_before));
      cr_before = crs >> 31;
    }
    if ((mask | lone) == 0) {  // ASCII within lines: markup, and breaks that are CR LF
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
    if (kBreaks && lone != 0) {
      o = emit_block_with_breaks(o, in + i, pairs0, pairs1, mask, lone);
      continue;
    }
    // Where each group starts: a byte for each byte before it, seven more for each letter.
    auto at = [&](unsigned g) { return o + 4 * g + (kRefLength - 1) * popcount32(mask & ((1u << 4 * g) - 1)); };
    emit_group(o, _mm256_permute4x64_epi64(pairs0, 0x00), mask & 15);
    emit_group(at(1), _mm256_permute4x64_epi64(pairs0, 0x55), (mask >> 4) & 15);
    emit_group(at(2), _mm256_permute4x64_epi64(pairs1, 0x00), (mask >> 8) & 15);
    emit_group(at(3), _mm256_permute4x64_epi64(pairs1, 0x55), (mask >> 12) & 15);
    emit_group(at(4), _mm256_permute4x64_epi64(pairs0, 0xAA), (mask >> 16) & 15);
    emit_group(at(5), _mm256_permute4x64_epi64(pairs0, 0xFF), (mask >> 20) & 15);
    emit_group(at(6), _mm256_permute4x64_epi64(pairs1, 0xAA), (mask >> 24) & 15);
    emit_group(at(7), _mm256_permute4x64_epi64(pairs1, 0xFF), mask >> 28);
    o += 32 + (kRefLength - 1) * popcount32(mask);
  }
  o_io = o;
  return i;
}

// 1 in each bit of the 32 bytes at p that is a letter.
inline std::uint32_t letter_bits32(const char* p) {
  const __m256i x = load32(p);
  const __m256i capital_or_small = _mm256_cmpeq_epi8(_mm256_max_epu8(x, _mm256_set1_epi8(static_cast<char>(0xC0))), x);
  const __m256i yo = _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xEF))),
                                       _mm256_set1_epi8(static_cast<char>(0xA8)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(capital_or_small, yo)));
}

// ---- References to letters ----

// Loading a page dense with references, 32 bytes at a time without a branch per
// reference: a reference is looked for at all 32 places at once, each place that
// starts one gets its letter, the seven bytes behind it are dropped, and the bytes
// kept are packed together with a shuffle.
struct PackTables {
  char pick[256][16]{};  // positions of the kept bytes of 8
  unsigned char count[256]{};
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
  char b[32]{};
};

constexpr Splat splat(int c) {
  Splat s;
  for (char& x : s.b) x = static_cast<char>(c);
  return s;
}

// A 16-entry table for a byte-wise lookup by nibble, once per 128-bit lane.
constexpr Splat lookup(const int (&t)[16]) {
  Splat s;
  for (unsigned i = 0; i < 32; ++i) s.b[i] = static_cast<char>(t[i % 16]);
  return s;
}

// The low digit is checked and valued by its two nibbles: each high nibble that
// digits have gets a class bit, and a character is a digit when the class of its
// high nibble meets that of its low one; its value is the low nibble plus a gap
// for the high one ("A" is 0x41: nine more than its low nibble's 1 gives 10).
struct DigitNibbles {
  int class_by_high[16]{};
  int class_by_low[16]{};
  int gap_by_high[16]{};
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
  int base[16]{};
  int any_low[16]{};  // 0xFF for a row of sixteen letters
  unsigned last = 0;  // the highest digit with a row
  bool sound = true;
};

constexpr LetterRows letter_rows() {
  LetterRows t;
  unsigned count[16]{};
  char low_digit[16]{};  // of a row's last letter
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
  Splat frame[kRefLength]{};
  Splat digit_zero, low4, last_row, yo_low_digit;
  Splat class_high, class_low, letter_gap;
  Splat base, any_low;
};

constexpr DenseConstants dense_constants() {
  DenseConstants k;
  for (std::size_t j = 0; j < kRefLength; ++j) k.frame[j] = splat(kFrame.chars[j]);
  k.digit_zero = splat(reference::kHexDigits[0]);
  k.low4 = splat(0x0F);
  k.last_row = splat(static_cast<int>(kLetterRows.last));
  k.yo_low_digit = splat(kYoLowDigit);
  k.class_high = lookup(kDigitNibbles.class_by_high);
  k.class_low = lookup(kDigitNibbles.class_by_low);
  k.letter_gap = lookup(kDigitNibbles.gap_by_high);
  k.base = lookup(kLetterRows.base);
  k.any_low = lookup(kLetterRows.any_low);
  return k;
}

constexpr DenseConstants kDense = dense_constants();

inline __m256i get(const Splat& s) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.b)); }

// x <= limit, bytewise and unsigned.
inline __m256i at_most(__m256i x, const Splat& limit) { return _mm256_cmpeq_epi8(_mm256_min_epu8(x, get(limit)), x); }

inline char* pack8(char* o, __m128i bytes, unsigned keep) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(bytes, load16(kPack.pick[keep])));
  return o + kPack.count[keep];
}

// The bytes of a window marked in keep, packed together.
inline char* pack32(char* o, __m256i bytes, std::uint32_t keep) {
  const __m128i half0 = _mm256_castsi256_si128(bytes);
  const __m128i half1 = _mm256_extracti128_si256(bytes, 1);
  o = pack8(o, half0, keep & 0xFF);
  o = pack8(o, _mm_srli_si128(half0, 8), (keep >> 8) & 0xFF);
  o = pack8(o, half1, (keep >> 16) & 0xFF);
  return pack8(o, _mm_srli_si128(half1, 8), keep >> 24);
}

// The run from i up to the next "&" stays as it is; returns where it ends.
inline std::size_t copy_run(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o) {
  const void* amp = std::memchr(in + i, '&', n - i);
  const std::size_t end = amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - in) : n;
  if (out + o != in + i) std::memmove(out + o, in + i, end - i);
  o += end - i;
  return end;
}

// The run up to the next "&" into a separate buffer, 32 bytes at a time: each block
// is stored whole and the output moves on by the part before any "&". 256 bytes
// from the end, the output still to come is at least 32 bytes long.
constexpr std::size_t kRunTail = 32 * kRefLength;

std::size_t copy_run_separate(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o_io) {
  const __m256i amp = _mm256_set1_epi8('&');
  char* o = out + o_io;
  for (; n - i >= kRunTail; i += 32, o += 32) {
    const __m256i v = load32(in + i);
    const auto found = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, amp)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    if (found != 0) {
      const auto before = static_cast<std::size_t>(__builtin_ctz(found));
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
std::size_t convert_dense(const char* in, std::size_t n, std::size_t i, char* out, std::size_t& o_io) {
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
  // inside holds at most the seven bytes behind a reference, so its complement has a 0 bit.
  return i + static_cast<std::size_t>(__builtin_ctzll(~inside));
}

}  // namespace

std::size_t wap_length_from_ansi(const char* p, std::size_t n) {
  std::size_t letters = 0;
  std::size_t i = 0;
  for (; n - i >= 64; i += 64)
    letters += popcount64(letter_bits32(p + i) | std::uint64_t{letter_bits32(p + i + 32)} << 32);
  if (n - i >= 32) {
    letters += popcount32(letter_bits32(p + i));
    i += 32;
  }
  return i + (kRefLength - 1) * letters + fallback::wap_length_from_ansi(p + i, n - i);
}

std::size_t convert_ansi_to_wap(const char* in, std::size_t n, char* out) {
  char* o = out;
  const std::size_t i = convert_blocks<false>(in, n, o);
  return static_cast<std::size_t>(o - out) + fallback::convert_ansi_to_wap(in + i, n - i, o);
}

std::size_t convert_text_to_page(const char* in, std::size_t n, char* out, bool& after_cr) {
  if (n == 0) return 0;
  if (after_cr && in[0] == '\n') {  // the LF of a CR LF whose CR is out already
    ++in;
    --n;
  }
  char* o = out;
  const std::size_t i = convert_blocks<true>(in, n, o);
  // A CR that ends the blocks went out alone when an LF follows it: the portable loops
  // go on as after a CR written as CR LF.
  after_cr = i > 0 && in[i - 1] == '\r';
  if (after_cr && in[i] == '\n') *o++ = '\n';
  return static_cast<std::size_t>(o - out) + fallback::convert_text_to_page(in + i, n - i, o, after_cr);
}

std::size_t convert_references(const char* in, std::size_t n, char* out) {
  const bool separate = out != in;
  std::size_t i = 0;
  std::size_t o = 0;
  while (n - i >= kDenseTail) {
    i = separate ? copy_run_separate(in, n, i, out, o) : copy_run(in, n, i, out, o);
    if (n - i < kDenseTail) break;
    i = convert_dense(in, n, i, out, o);
  }
  return o + fallback::convert_references(in + i, n - i, out + o);
}

}  // namespace wml::avx2
