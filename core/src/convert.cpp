#include "wmlcore/convert.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "wmlcore/editor.h"

// Both directions are one left-to-right pass. Letter to reference: every reference is
// ASCII, so replacing each letter where it stands is all there is. Reference to letter:
// a reference holds its only "&" at its start, so two references never overlap, and a
// letter put in is not ASCII, so it can never complete another reference; replacing
// each exact reference where it stands therefore gives the same bytes as replacing
// the 66 references one after the other.

namespace wml {
namespace {

// The one rule: the code point of each of the 66 letters, 0 for a byte that stays itself.
constexpr char32_t letter_code_point(unsigned byte) {
  if (byte >= 0xC0) return 0x410 + (byte - 0xC0);  // А..Я, а..я
  if (byte == 0xA8) return 0x401;                   // Ё
  if (byte == 0xB8) return 0x451;                   // ё
  return 0;
}

using Bytes8 = std::array<char, kRefLength>;

constexpr Bytes8 reference_of(char32_t cp) {
  constexpr char hex[] = "0123456789ABCDEF";
  return {'&', '#', 'x', hex[(cp >> 12) & 15], hex[(cp >> 8) & 15], hex[(cp >> 4) & 15], hex[cp & 15], ';'};
}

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
    unsigned v = kNoDigit;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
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

constexpr std::uint64_t le64(const char (&s)[9]) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[i]);
  return v;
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

constexpr std::uint64_t kRefFrame = le64("&#x04\0\0;");
constexpr std::uint64_t kRefFrameMask = le64("\xFF\xFF\xFF\xFF\xFF\0\0\xFF");
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kOnes = 0x0101010101010101u;

// The letter whose reference starts at p (8 readable bytes), or 0.
inline unsigned char letter_at(const char* p) {
  const std::uint64_t w = load_le64(p);
  if ((w & kRefFrameMask) != kRefFrame) return 0;
  const unsigned hi = static_cast<unsigned char>(p[5]);
  const unsigned lo = static_cast<unsigned char>(p[6]);
  return kWap.letter_of[unsigned{kWap.digit_high[hi]} + kWap.digit_low[lo]];
}

// 0x80 in every byte of w that is 0xC0 or above, or 0xA8 or 0xB8.
inline std::uint64_t letter_bytes(std::uint64_t w) {
  const std::uint64_t high_pair = w & (w << 1) & kHighBits;
  const std::uint64_t yo = (w & ~(0x10 * kOnes)) ^ (0xA8 * kOnes);  // 0 where Ё or ё
  const std::uint64_t yo_zero = ~(((yo & kLow7) + kLow7) | yo | kLow7);
  return high_pair | yo_zero;
}

}  // namespace

const std::array<std::string_view, 32> lowerrefs = ref_views(0xE0);
const std::array<std::string_view, 32> upperrefs = ref_views(0xC0);

std::string waptext;

std::size_t wap_length_from_ansi(std::string_view ansi) {
  const char* p = ansi.data();
  const std::size_t n = ansi.size();
  std::size_t letters = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) letters += static_cast<std::size_t>(std::popcount(letter_bytes(load_le64(p + i))));
  for (; i < n; ++i) letters += kAnsi.length[static_cast<unsigned char>(p[i])] == kRefLength;
  return n + (kRefLength - 1) * letters;
}

std::size_t convert_ansi_to_wap(std::string_view ansi, char* out) {
  const char* in = ansi.data();
  const std::size_t n = ansi.size();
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

std::size_t convert_wap_to_ansi(std::string_view wap, char* out) {
  const char* in = wap.data();
  const std::size_t n = wap.size();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    // The run up to the next "&" stays as it is.
    const void* amp = std::memchr(in + i, '&', n - i);
    const std::size_t run_end = amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - in) : n;
    if (out + o != in + i) std::memmove(out + o, in + i, run_end - i);
    o += run_end - i;
    i = run_end;
    // A word of letters is a row of references.
    while (i < n && in[i] == '&') {
      const unsigned char letter = n - i >= kRefLength ? letter_at(in + i) : 0;
      if (letter == 0) {
        out[o++] = '&';
        ++i;
        break;
      }
      out[o++] = static_cast<char>(letter);
      i += kRefLength;
    }
  }
  return o;
}

std::string ansi_to_wap(std::string_view ansi) {
  std::string out(wap_length_from_ansi(ansi), '\0');
  convert_ansi_to_wap(ansi, out.data());
  return out;
}

std::string wap_to_ansi(std::string_view wap) {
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
  std::string out(wap.size() - (kRefLength - 1) * references, '\0');
  convert_wap_to_ansi(wap, out.data());
  return out;
}

void wap_to_ansi_in_place(std::string& text) { text.resize(convert_wap_to_ansi(text, text.data())); }

void ansi2wap(const Editor& source) {
  const std::string text = source.text();
  waptext.clear();  // nothing of the old page is copied when the buffer grows
  waptext.resize(wap_length_from_ansi(text));
  convert_ansi_to_wap(text, waptext.data());
}

void wap2ansi(Editor& source) {
  wap_to_ansi_in_place(waptext);
  source.setTextCrLf(waptext);
}

}  // namespace wml
