#pragma once
// The 66 letters' references as the conversion loops of every instruction set read
// and write them, derived from the reference rule at compile time. Where a loop's
// shape depends on a property of the rule (which bits mark a letter, which digits
// vary), a static assertion here or beside the loop states that property, so a
// change of the rule cannot go unnoticed.
//
// Only constants, and two small readers for the loops built with the program's
// own flags: a source built for another instruction set takes the constants alone.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reference_rule.h"
#include "wmlcore/convert.h"

namespace wml::form {

using reference::letter_code_point;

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

inline constexpr Frame kFrame = letter_frame();

// The loops read a letter's reference as this frame with two varying digits at 5
// and 6: the low byte of its code point.
inline constexpr std::size_t kHighDigitAt = 5, kLowDigitAt = 6;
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

inline constexpr AnsiTables kAnsi = make_ansi_tables();

// Reading a reference back: "&#x04", two upper-case hex digits, ";". The digits index
// kDigitHigh + kDigitLow into kLetterOf; any other character lands in its upper half.
inline constexpr unsigned kNoDigit = 0x100;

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

inline constexpr WapTables kWap = make_wap_tables();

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

inline constexpr std::uint64_t kRefFrame = le64(kFrame.chars);
inline constexpr std::uint64_t kRefFrameMask = le64(frame_mask());

// The eight bytes at p as a little-endian word.
inline std::uint64_t load_le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
    v = r;
  }
  return v;
}

// The letter whose reference starts at p (8 readable bytes), or 0.
inline unsigned char letter_at(const char* p) {
  const std::uint64_t w = load_le64(p);
  if ((w & kRefFrameMask) != kRefFrame) return 0;
  const unsigned hi = static_cast<unsigned char>(p[kHighDigitAt]);
  const unsigned lo = static_cast<unsigned char>(p[kLowDigitAt]);
  return kWap.letter_of[unsigned{kWap.digit_high[hi]} + kWap.digit_low[lo]];
}

}  // namespace wml::form
