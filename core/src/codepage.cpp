#include "wmlcore/codepage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "reference_rule.h"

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

constexpr Utf8Form encode_bmp(char32_t c) {
  Utf8Form f{};
  if (c < 0x80) {
    f.bytes[0] = static_cast<char>(c);
    f.length = 1;
  } else if (c < 0x800) {
    f.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    f.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    f.length = 2;
  } else {
    f.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    f.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    f.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    f.length = 3;
  }
  return f;
}

[[noreturn]] void invalid(std::size_t offset, const char* why) {
  throw Utf8Error(offset, "invalid UTF-8 at byte " + std::to_string(offset) + ": " + why);
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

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

std::string utf8_to_cp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }

    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;  // the smallest code point this length may carry
    if (lead < 0xC0) {
      invalid(i, "unexpected continuation byte");
    } else if (lead < 0xE0) {
      length = 2;
      c = lead & 0x1Fu;
      least = 0x80;
    } else if (lead < 0xF0) {
      length = 3;
      c = lead & 0x0Fu;
      least = 0x800;
    } else if (lead < 0xF8) {
      length = 4;
      c = lead & 0x07u;
      least = 0x10000;
    } else {
      invalid(i, "byte that never occurs in UTF-8");
    }

    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= size || !is_continuation(static_cast<unsigned char>(utf8[i + k]))) {
        invalid(i, "truncated sequence");
      }
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    if (c < least) invalid(i, "overlong encoding");
    if (c >= 0xD800 && c <= 0xDFFF) invalid(i, "surrogate code point");
    if (c > 0x10FFFF) invalid(i, "code point above U+10FFFF");

    const int byte = unicode_to_cp1251(c);
    if (byte >= 0) {
      out += static_cast<char>(byte);
    } else {
      out += hex_reference(c);
    }
    i += length;
  }
  return out;
}

std::string cp1251_to_utf8(std::string_view text) {
  static constexpr std::array<Utf8Form, 256> kForms = [] {
    std::array<Utf8Form, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) {
      t[b] = encode_bmp(unicode_of(static_cast<unsigned char>(b)));
    }
    return t;
  }();

  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char ch : text) {
    const Utf8Form& f = kForms[static_cast<unsigned char>(ch)];
    out.append(f.bytes.data(), f.length);
  }
  return out;
}

}  // namespace wml
