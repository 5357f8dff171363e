#include "wmlcore/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "reference_rule.h"
#include "wmlcore/utf8.h"
#include "wmli18n/messages.h"

namespace wml {
namespace {

// Bytes 0x80..0xBF; 0xC0..0xFF are the letters А..я, whose code points the
// reference rule gives.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

constexpr char32_t unicode_of(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return reference::letter_code_point(byte);
  return kHigh[byte - 0x80u];
}

struct Entry {
  char16_t code;
  unsigned char byte;
};

// The high half sorted by code point, for the way back.
constexpr std::array<Entry, 128> kInverse = [] {
  std::array<Entry, 128> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto byte = static_cast<unsigned char>(0x80 + i);
    t[i] = Entry{static_cast<char16_t>(unicode_of(byte)), byte};
  }
  std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
  return t;
}();

// The UTF-8 form of each byte's character, at most three bytes long.
struct Utf8Form {
  std::array<char, 3> bytes;
  unsigned char length;
};

[[noreturn]] void invalid(std::size_t offset, Utf8Fault why) {
  throw Utf8Error(offset, wml::fill_in(wml::translated("invalid UTF-8 at byte {0}: {1}"),
                                       {std::to_string(offset), wml::translated(describe(why))}));
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr char32_t kByteOrderMark = 0xFEFF;

// The Windows-1251 byte of each character from U+0400 to U+047F, or -1: the letters
// a Russian text is made of, found without a search.
constexpr char32_t kCyrillicFirst = 0x400;
constexpr std::array<short, 0x80> kCyrillic = [] {
  std::array<short, 0x80> t{};
  t.fill(-1);
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const char32_t c = unicode_of(static_cast<unsigned char>(b));
    if (c >= kCyrillicFirst && c < kCyrillicFirst + t.size()) t[c - kCyrillicFirst] = static_cast<short>(b);
  }
  return t;
}();

// Writes the Windows-1251 form of c, or its reference, at o; returns the end.
char* put_character(char32_t c, char* o) {
  const int byte = unicode_to_cp1251(c);
  if (byte >= 0) {
    *o++ = static_cast<char>(byte);
    return o;
  }
  return o + reference::write_reference(c, o);
}

// Copies the eight bytes at `in` to `out` when all of them are ASCII, which both
// directions keep as they are; false, copying nothing, otherwise.
bool copy_ascii8(const char* in, char* out) {
  std::uint64_t w;
  std::memcpy(&w, in, 8);
  if ((w & 0x8080808080808080u) != 0) return false;
  std::memcpy(out, in, 8);
  return true;
}

// Decodes p[0..n), whose first byte is at `base` in the input, into `out`. With
// `last` false it stops before a character cut off by the end, and `used` says
// where; the caller keeps those bytes for the next chunk.
std::size_t decode_utf8(const char* p, std::size_t n, std::size_t base, char* out, bool last, std::size_t& used) {
  char* o = out;
  std::size_t i = 0;
  while (i < n) {
    // Markup and line breaks: eight ASCII bytes at a time.
    if (n - i >= 8 && copy_ascii8(p + i, o)) {
      o += 8;
      i += 8;
      continue;
    }
    const auto lead = static_cast<unsigned char>(p[i]);
    if (lead < 0x80) {
      *o++ = static_cast<char>(lead);
      ++i;
      continue;
    }
    // A Russian letter: two bytes, looked up at once.
    if ((lead == 0xD0 || lead == 0xD1) && n - i >= 2 && is_continuation(static_cast<unsigned char>(p[i + 1]))) {
      const char32_t c = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(p[i + 1]) & 0x3Fu);
      if (const short byte = kCyrillic[c - kCyrillicFirst]; byte >= 0) {
        *o++ = static_cast<char>(byte);
        i += 2;
        continue;
      }
    }

    const Utf8Char c = read_utf8(p + i, n - i);
    if (c.fault == Utf8Fault::Cut && !last) {
      used = i;  // the rest of the character comes with the next chunk
      return static_cast<std::size_t>(o - out);
    }
    if (c.fault != Utf8Fault::None) invalid(base + i, c.fault);
    if (!(c.code == kByteOrderMark && base + i == 0)) o = put_character(c.code, o);
    i += c.length;
  }
  used = n;
  return static_cast<std::size_t>(o - out);
}

// The UTF-8 form of each byte's character, at most three bytes long.
constexpr std::array<Utf8Form, 256> kForms = [] {
  std::array<Utf8Form, 256> t{};
  for (std::size_t b = 0; b < t.size(); ++b) {
    t[b].length = static_cast<unsigned char>(write_utf8(unicode_of(static_cast<unsigned char>(b)), t[b].bytes.data()));
  }
  return t;
}();

}  // namespace

char32_t cp1251_to_unicode(unsigned char byte) { return unicode_of(byte); }

int unicode_to_cp1251(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c > 0xFFFF) return -1;
  const auto code = static_cast<char16_t>(c);
  const auto it =
      std::lower_bound(kInverse.begin(), kInverse.end(), code, [](const Entry& e, char16_t v) { return e.code < v; });
  if (it == kInverse.end() || it->code != code) return -1;
  return it->byte;
}

std::string hex_reference(char32_t c) {
  std::string ref(reference::kMaxLength, '\0');
  ref.resize(reference::write_reference(c, ref.data()));
  return ref;
}

bool is_russian_letter(unsigned char byte) { return reference::letter_code_point(byte) != 0; }

char hex_digit(unsigned value) { return reference::kHexDigits[value & 15]; }

int hex_digit_value(char32_t c) {
  if (c >= 'a' && c <= 'f') c -= 'a' - 'A';
  return c < 0x80 ? reference::hex_value(static_cast<unsigned char>(c)) : -1;
}

std::size_t Utf8ToCp1251::convert(std::string_view chunk, char* out, bool last) {
  char* o = out;
  if (held_size_ > 0) {
    // The held start of a character and the rest of it from this chunk, decoded alone.
    const std::size_t need = read_utf8(held_, held_size_).length - held_size_;
    const std::size_t take = std::min(need, chunk.size());
    char one[kHeldMax + 1];
    std::memcpy(one, held_, held_size_);
    std::memcpy(one + held_size_, chunk.data(), take);
    const std::size_t size = held_size_ + take;
    std::size_t used = 0;
    o += decode_utf8(one, size, offset_, o, last && take == chunk.size(), used);
    chunk.remove_prefix(take);
    if (used == 0) {  // still cut off: all of this chunk went into it
      std::memcpy(held_, one, size);
      held_size_ = size;
      return static_cast<std::size_t>(o - out);
    }
    offset_ += size;
    held_size_ = 0;
  }
  std::size_t used = 0;
  o += decode_utf8(chunk.data(), chunk.size(), offset_, o, last, used);
  held_size_ = chunk.size() - used;
  std::memcpy(held_, chunk.data() + used, held_size_);
  offset_ += used;
  return static_cast<std::size_t>(o - out);
}

std::string utf8_to_cp1251(std::string_view utf8) {
  std::string out(Utf8ToCp1251::max_output(utf8.size()), '\0');
  Utf8ToCp1251 decoder;
  out.resize(decoder.convert(utf8, out.data(), true));
  return out;
}

std::size_t convert_cp1251_to_utf8(std::string_view text, char* out) {
  const char* in = text.data();
  const std::size_t n = text.size();
  char* o = out;
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8 && copy_ascii8(in + i, o)) {
      o += 8;
      i += 8;
      continue;
    }
    // Each byte writes three and keeps what belongs to it: the output has room for
    // three bytes of every byte still to come.
    const Utf8Form& f = kForms[static_cast<unsigned char>(in[i++])];
    std::memcpy(o, f.bytes.data(), kUtf8PerByte);
    o += f.length;
  }
  return static_cast<std::size_t>(o - out);
}

std::string cp1251_to_utf8(std::string_view text) {
  std::string out(kUtf8PerByte * text.size(), '\0');
  out.resize(convert_cp1251_to_utf8(text, out.data()));
  return out;
}

}  // namespace wml
