// File names as text (see names.h). The quoting follows the rules of GNU's
// shell-escape style character by character, so the same name reads the same in
// this program's lines as in `ls`.

#include "wmlcore/names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "wmlcore/utf8.h"

namespace wml {
namespace {

// Whether a character beyond ASCII shows as itself: the C library's Unicode
// classes, whatever the locale the program runs in; without them, all but the C1
// controls and the line and paragraph separators.
bool printable(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 != locale_t{}) return iswprint_l(static_cast<wint_t>(c), utf8) != 0;
  return c >= 0xA0 && c != 0x2028 && c != 0x2029;
}

// What a character is to the quoting.
enum class Kind {
  Plain,    // needs no quotes
  Special,  // needs quotes: a shell would read it otherwise
  Escaped,  // shown only as an escape: a control character or a byte that is no UTF-8
};

struct Char {
  std::size_t length;  // bytes
  Kind kind;
  bool same_in_double_quotes;  // means the same in C's and the shell's double quotes
};

Char classify(std::string_view name, std::size_t at) {
  const auto c = static_cast<unsigned char>(name[at]);
  if (c >= 0x80) {
    const Utf8Char u = read_utf8(name.data() + at, name.size() - at);
    if (u.fault != Utf8Fault::None) return {1, Kind::Escaped, false};
    if (!printable(u.code)) return {u.length, Kind::Escaped, false};
    return {u.length, Kind::Plain, true};
  }
  if (c < 0x20 || c == 0x7F) return {1, Kind::Escaped, false};
  const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (alphanumeric || std::string_view("%+,-./:]_@").find(static_cast<char>(c)) != std::string_view::npos) {
    return {1, Kind::Plain, true};
  }
  // A comment or a home folder only at the start, a group only alone.
  if (c == '#' || c == '~') return at == 0 ? Char{1, Kind::Special, true} : Char{1, Kind::Plain, false};
  if (c == '{' || c == '}') return name.size() == 1 ? Char{1, Kind::Special, true} : Char{1, Kind::Plain, false};
  if (c == ' ' || c == '\'') return {1, Kind::Special, true};
  return {1, Kind::Special, false};  // ! " $ & ( ) * ; < = > ? [ \ ^ ` |
}

// The escape of a control character or of each byte that is no character: "\n" or "\377".
void append_escape(std::string& out, std::string_view bytes) {
  if (bytes.size() == 1) {
    constexpr std::string_view kControls = "\a\b\f\n\r\t\v", kLetters = "abfnrtv";
    if (const auto k = kControls.find(bytes[0]); k != std::string_view::npos) {
      out += '\\';
      out += kLetters[k];
      return;
    }
  }
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out += '\\';
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
  }
}

}  // namespace

std::string shell_quoted(std::string_view name) {
  if (name.empty()) return "''";
  bool plain = true, single_quote = false, double_quotes = true;
  for (std::size_t at = 0; at < name.size();) {
    const Char c = classify(name, at);
    plain = plain && c.kind == Kind::Plain;
    single_quote = single_quote || name[at] == '\'';
    double_quotes = double_quotes && c.same_in_double_quotes;
    at += c.length;
  }
  if (plain) return std::string(name);
  // A single quote among characters that need no escape reads best in double quotes.
  if (single_quote && double_quotes) return "\"" + std::string(name) + "\"";
  std::string out = "'";
  bool in_escapes = false;  // within $'...'
  for (std::size_t at = 0; at < name.size();) {
    const Char c = classify(name, at);
    const std::string_view bytes = name.substr(at, c.length);
    at += c.length;
    if (c.kind == Kind::Escaped) {
      if (!in_escapes) out += "'$'";
      in_escapes = true;
      append_escape(out, bytes);
      continue;
    }
    if (bytes == "'") {
      out += "'\\''";  // ends the quotes (or the escapes), a quoted quote, quotes again
    } else {
      if (in_escapes) out += "''";
      out += bytes;
    }
    in_escapes = false;
  }
  out += '\'';
  return out;
}

}  // namespace wml
