// wmlconv's UTF-8 side on whatever bytes the fuzzer makes up. As Windows-1251 text,
// every byte must come back from UTF-8 unchanged. As UTF-8, the input must either be
// taken character by character (its byte, or its reference when Windows-1251 has no
// byte for it) or be refused at the first byte where no well-formed sequence starts,
// both decided here the long way: from the standard's table of well-formed sequences
// and from the inverse of the code page's 256 characters.
//   fuzz_codepage [corpus dir] -max_total_time=60

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "wmlcore/codepage.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Sequence {
  std::size_t length;  // 0 when no well-formed sequence starts here
  char32_t code;
};

// The well-formed UTF-8 sequence at `at`, by the ranges of the Unicode standard's
// table: the second byte's range depends on the first, which rules out overlong
// forms, surrogates and code points above U+10FFFF.
Sequence sequence_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0x100u; };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned lead = byte(0);
  if (lead <= 0x7F) return {1, lead};
  std::size_t length = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    lo = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    hi = 0x9F;
  } else if (lead == 0xF0) {
    length = 4;
    lo = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (!in(byte(1), lo, hi)) return {0, 0};
  char32_t code = lead & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if (!in(byte(k), 0x80, 0xBF)) return {0, 0};
    code = (code << 6) | (byte(k) & 0x3Fu);
  }
  return {length, code};
}

// The byte of each character Windows-1251 holds.
const std::map<char32_t, char>& bytes_of_characters() {
  static const std::map<char32_t, char> inverse = [] {
    std::map<char32_t, char> m;
    for (unsigned b = 0; b < 256; ++b) {
      m.emplace(wml::cp1251_to_unicode(static_cast<unsigned char>(b)), static_cast<char>(b));
    }
    check(m.size() == 256);
    return m;
  }();
  return inverse;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As Windows-1251 text: well-formed UTF-8 of each byte's character, and back.
  const std::string utf8 = wml::cp1251_to_utf8(input);
  std::size_t at = 0;
  for (const char byte : input) {
    const Sequence s = sequence_at(utf8, at);
    check(s.length != 0 && s.code == wml::cp1251_to_unicode(static_cast<unsigned char>(byte)));
    at += s.length;
  }
  check(at == utf8.size());
  check(wml::utf8_to_cp1251(utf8) == input);

  // As UTF-8: what wmlconv --to-wap --utf8 makes of it.
  std::string expected;
  std::size_t bad = std::string_view::npos;
  for (std::size_t i = 0; i < size;) {
    const Sequence s = sequence_at(input, i);
    if (s.length == 0) {
      bad = i;
      break;
    }
    const auto& inverse = bytes_of_characters();
    if (s.code == 0xFEFF && i == 0) {  // a byte order mark opens the text and is dropped
    } else if (const auto it = inverse.find(s.code); it != inverse.end()) {
      expected += it->second;
    } else {
      std::array<char, 16> ref{};
      std::snprintf(ref.data(), ref.size(), "&#x%04X;", static_cast<unsigned>(s.code));
      expected += ref.data();
    }
    i += s.length;
  }
  try {
    check(wml::utf8_to_cp1251(input) == expected && bad == std::string_view::npos);
  } catch (const wml::Utf8Error& e) {
    check(e.offset == bad);
  }

  // The same fed in chunks of a size the input picks: the same text, or the same offset.
  const std::size_t chunk = 1 + size % 5;
  wml::Utf8ToCp1251 decoder;
  std::string chunked;
  try {
    for (std::size_t from = 0;; from += chunk) {
      const std::string_view piece = input.substr(std::min(from, size), chunk);
      std::string room(wml::Utf8ToCp1251::max_output(piece.size()), '\0');
      const bool last = from + chunk >= size;
      chunked.append(room.data(), decoder.convert(piece, room.data(), last));
      if (last) break;
    }
    check(chunked == expected && bad == std::string_view::npos);
  } catch (const wml::Utf8Error& e) {
    check(e.offset == bad);
  }
  return 0;
}
