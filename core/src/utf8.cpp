#include "wmlcore/utf8.h"
#include "wmli18n/messages.h"

namespace wml {

const char* describe(Utf8Fault fault) {
  switch (fault) {
    case Utf8Fault::None:
      return N_("valid character");
    case Utf8Fault::UnexpectedContinuation:
      return N_("unexpected continuation byte");
    case Utf8Fault::NeverOccurs:
      return N_("byte that never occurs in UTF-8");
    case Utf8Fault::Cut:
    case Utf8Fault::Truncated:
      return N_("truncated sequence");
    case Utf8Fault::Overlong:
      return N_("overlong encoding");
    case Utf8Fault::Surrogate:
      return N_("surrogate code point");
    case Utf8Fault::AboveMax:
      return N_("code point above U+10FFFF");
  }
  return N_("invalid sequence");
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = read_utf8(bytes.data() + at, bytes.size() - at);
    if (c.fault != Utf8Fault::None) return false;
    at += c.length;
  }
  return true;
}

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8(text.data() + i, text.size() - i);
    if (c.fault == Utf8Fault::None) {
      out.push_back(c.code);
      i += c.length;
    } else {
      out.push_back(static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  return out;
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  char bytes[4];
  for (char32_t c : text) out.append(bytes, write_utf8(c, bytes));
  return out;
}

}  // namespace wml
