// The function headers of a script, found by a small lexer rather than by compiling
// and disassembling it: a deck's links are checked on every keystroke in the editor,
// and reading a few headers needs no child process; whether the rest of the script
// compiles is the compiler's verdict on the script itself.

#include "wmlscript/functions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace wml::script {
namespace {

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct Token {
  enum class Kind { Name, Punct, Other, End } kind = Kind::End;
  std::string_view text;
  std::uint32_t line = 1;
};

// The tokens that matter to a header: names and punctuation. Strings, numbers and
// comments are one Other token each, or nothing.
class Lexer {
public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token next() {
    skip_space_and_comments();
    Token t;
    t.line = line_;
    if (at_ >= s_.size()) return t;
    const std::size_t start = at_;
    const char c = s_[at_];
    if (ident_start(c)) {
      while (at_ < s_.size() && ident_char(s_[at_])) ++at_;
      t.kind = Token::Kind::Name;
    } else if (c == '"' || c == '\'') {
      ++at_;
      while (at_ < s_.size() && s_[at_] != c && s_[at_] != '\n')
        at_ += s_[at_] == '\\' && at_ + 1 < s_.size() ? 2u : 1u;
      if (at_ < s_.size() && s_[at_] == c) ++at_;
      t.kind = Token::Kind::Other;
    } else if (c >= '0' && c <= '9') {
      while (at_ < s_.size() && (ident_char(s_[at_]) || s_[at_] == '.')) ++at_;
      t.kind = Token::Kind::Other;
    } else {
      ++at_;
      t.kind = Token::Kind::Punct;
    }
    t.text = s_.substr(start, at_ - start);
    return t;
  }

private:
  void skip_space_and_comments() {
    while (at_ < s_.size()) {
      if (s_[at_] == '\n') {
        ++line_;
        ++at_;
      } else if (space(s_[at_])) {
        ++at_;
      } else if (s_.compare(at_, 2, "//") == 0) {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else if (s_.compare(at_, 2, "/*") == 0) {
        at_ += 2;
        while (at_ < s_.size() && s_.compare(at_, 2, "*/") != 0) {
          if (s_[at_] == '\n') ++line_;
          ++at_;
        }
        at_ = std::min(at_ + 2, s_.size());
      } else {
        return;
      }
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1;
};

bool is(const Token& t, std::string_view text) { return t.kind != Token::Kind::Other && t.text == text; }

// The parameters of a header after its "(": names between commas up to ")", or
// nullopt when they are not; `t` is left on the token after the ")".
std::optional<std::size_t> parameters(Lexer& lex, Token& t) {
  std::size_t n = 0;
  t = lex.next();
  if (is(t, ")")) {
    t = lex.next();
    return 0;
  }
  for (;;) {
    if (t.kind != Token::Kind::Name) return std::nullopt;
    ++n;
    t = lex.next();
    if (is(t, ")")) {
      t = lex.next();
      return n;
    }
    if (!is(t, ",")) return std::nullopt;
    t = lex.next();
  }
}

}  // namespace

std::vector<Function> declared_functions(std::string_view source) {
  std::vector<Function> found;
  Lexer lex(source);
  std::size_t depth = 0;  // of braces: a header stands only outside every body
  Token t = lex.next();
  while (t.kind != Token::Kind::End) {
    if (is(t, "{")) {
      ++depth;
    } else if (is(t, "}")) {
      if (depth > 0) --depth;
    } else if (depth == 0 && (is(t, "extern") || is(t, "function"))) {
      Function f;
      f.line = t.line;
      f.is_extern = is(t, "extern");
      if (f.is_extern) {
        t = lex.next();
        if (!is(t, "function")) continue;
      }
      t = lex.next();
      if (t.kind != Token::Kind::Name) continue;
      f.name = std::string(t.text);
      t = lex.next();
      if (!is(t, "(")) continue;
      const std::optional<std::size_t> n = parameters(lex, t);
      if (!n) continue;
      f.parameters = *n;
      found.push_back(std::move(f));
      continue;  // `t` is the token after the header, most often its "{"
    }
    t = lex.next();
  }
  return found;
}

std::optional<Call> parse_call(std::string_view fragment) {
  std::size_t at = 0;
  while (at < fragment.size() && ident_char(fragment[at])) ++at;
  if (at == 0 || !ident_start(fragment[0]) || at == fragment.size() || fragment[at] != '(') return std::nullopt;
  Call call;
  call.function = std::string(fragment.substr(0, at));
  ++at;
  // The arguments: commas outside strings and parentheses part them.
  std::size_t depth = 0;
  bool empty = true;  // the current argument holds nothing but spaces so far
  bool any = false;
  for (; at < fragment.size(); ++at) {
    const char c = fragment[at];
    if (c == '"' || c == '\'') {
      std::size_t end = at + 1;
      while (end < fragment.size() && fragment[end] != c) end += fragment[end] == '\\' ? 2u : 1u;
      if (end >= fragment.size()) return std::nullopt;
      at = end;
      empty = false;
    } else if (c == '(') {
      ++depth;
      empty = false;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ')') {
      if (empty && any) return std::nullopt;  // "f(1,)"
      call.arguments += !empty;
      if (fragment.find_first_not_of(" \t", at + 1) != std::string_view::npos) return std::nullopt;
      return call;
    } else if (c == ',' && depth == 0) {
      if (empty) return std::nullopt;  // "f(,1)"
      ++call.arguments;
      any = true;
      empty = true;
    } else if (!space(c)) {
      empty = false;
    }
  }
  return std::nullopt;  // no ")"
}

std::optional<std::string> read_script(const std::string& path, std::size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A piece at a time: a script is a few KiB, and a longer file stops at the limit.
  std::string bytes;
  char piece[16384];
  while (in && bytes.size() <= limit) {
    in.read(piece, sizeof piece);
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad() || bytes.size() > limit) return std::nullopt;
  return bytes;
}

}  // namespace wml::script
