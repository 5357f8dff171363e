#pragma once
// The WML lexer: one line of a page's source and the state the line before ended in,
// in; the spans of its markup and the state it ends in, out. The editor colours its
// lines by it, a line at a time and in any order once the states are known.
//
// It reads UTF-16, the editor's text, and counts columns in its code units. It never
// fails: markup left open runs on, and what opens nothing is text. Variables are read
// by the deck library's rule, so what it marks as one the checker takes as one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wml::lexer {

enum class Kind : std::uint8_t {
  Prolog,
  Doctype,
  Tag,  // the angle brackets and the slash of a tag, and those of a CDATA section
  TagName,
  AttributeName,
  AttributeValue,  // with its quotes
  Reference,       // "&#x0430;", "&amp;"
  Comment,
  Variable,  // "$name", "$(name)", "$(name:conv)", "$$"
};

// Where a line leaves the lexer, which is where the next one begins: comments, tags,
// values and the document type may run over several lines. A page starts in Text.
enum class State : std::uint8_t {
  Text,
  Comment,
  Prolog,
  Doctype,
  DoctypeDouble,  // in a quoted id of the document type
  DoctypeSingle,
  Subset,  // in the document type's internal subset, "[...]"
  Cdata,
  InTag,  // after a tag's name or an attribute
  AfterName,
  AfterEquals,
  ValueDouble,
  ValueSingle,
};
inline constexpr int kStates = static_cast<int>(State::ValueSingle) + 1;

struct Span {
  std::size_t start;
  std::size_t length;
  Kind kind;
  bool operator==(const Span&) const = default;
};

// Lexes `line` from `state` and returns the state it ends in. The spans between the
// columns `from` and `to` are appended to `spans` in order, cut at those columns,
// neighbours of one kind joined; between equal columns, to learn the state only,
// none. Text outside markup, names and values has no span.
State highlight_line(std::u16string_view line, State state, std::vector<Span>& spans, std::size_t from, std::size_t to);
// The same over the whole line.
State highlight_line(std::u16string_view line, State state, std::vector<Span>& spans);

}  // namespace wml::lexer
