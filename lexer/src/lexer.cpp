// The lexer's states, one line at a time: text with its references and variables,
// markup opened by "<", and the states that carry over to the next line.

#include "wmllexer/lexer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "wmlcore/codepage.h"
#include "wmldeck/variables.h"

namespace wml::lexer {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The spans of a line between two columns, cut at them, neighbours of one kind
// joined; between equal columns, to learn a state only, none.
class Spans {
public:
  Spans(std::vector<Span>& out, std::size_t from, std::size_t to) : out_(out), from_(from), to_(to) {}
  bool wanted(std::size_t from, std::size_t to) const { return from < to_ && to > from_; }
  void add(std::size_t from, std::size_t to, Kind kind) {
    from = std::max(from, from_);
    to = std::min(to, to_);
    if (to <= from) return;
    if (out_.size() > first_ && out_.back().kind == kind && out_.back().start + out_.back().length == from) {
      out_.back().length += to - from;
      return;
    }
    out_.push_back({from, to - from, kind});
  }

private:
  std::vector<Span>& out_;
  std::size_t first_ = out_.size();  // the spans before it are the caller's
  std::size_t from_;
  std::size_t to_;
};

bool asciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool hexDigit(char16_t c) { return hex_digit_value(c) >= 0; }
// A letter of any script by its Unicode category; a half of a surrogate pair is none.
bool letter(char16_t c) { return u_isalpha(c) != 0; }
bool space(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || (c >= 0x80 && (c == 0x85 || u_isJavaSpaceChar(c) != 0));
}
bool nameStart(char16_t c) { return asciiLetter(c) || c == u'_' || c == u':' || (c >= 0x80 && letter(c)); }
bool nameChar(char16_t c) { return nameStart(c) || digit(c) || c == u'-' || c == u'.'; }

// The end of the character reference at `i` ("&#x0430;", "&#1072;", "&amp;"), or kNone.
std::size_t referenceEnd(std::u16string_view s, std::size_t i, std::size_t to) {
  std::size_t j = i + 1;
  if (j < to && s[j] == u'#') {
    ++j;
    const bool hex = j < to && s[j] == u'x';
    if (hex) ++j;
    const std::size_t digits = j;
    while (j < to && (hex ? hexDigit(s[j]) : digit(s[j]))) ++j;
    if (j == digits) return kNone;
  } else {
    if (j >= to || !nameStart(s[j])) return kNone;
    while (j < to && nameChar(s[j])) ++j;
  }
  return j < to && s[j] == u';' ? j + 1 : kNone;
}

// The end of the variable at the "$" at `i`, read up to `to`, or kNone where the
// checker would call it no variable.
std::size_t variableEnd(std::u16string_view s, std::size_t i, std::size_t to) {
  const deck::VariableExtent use = deck::variable_at(s.substr(0, to), i);
  return use.valid ? i + use.length : kNone;
}

// Text or a value between `from` and `to`: its references and variables, the rest
// in `base` when it has a kind of its own.
void content(std::u16string_view s, std::size_t from, std::size_t to, std::optional<Kind> base, Spans& out) {
  if (!out.wanted(from, to)) return;
  std::size_t run = from;
  for (std::size_t i = from; i < to;) {
    std::size_t end = kNone;
    Kind kind = Kind::Reference;
    if (s[i] == u'&') {
      end = referenceEnd(s, i, to);
    } else if (s[i] == u'$') {
      end = variableEnd(s, i, to);
      kind = Kind::Variable;
    }
    if (end == kNone) {
      ++i;
      continue;
    }
    if (base) out.add(run, i, *base);
    out.add(i, end, kind);
    i = run = end;
  }
  if (base) out.add(run, to, *base);
}

// Reads up to `close` in one kind; whether it was found, `i` past it.
bool until(std::u16string_view s, std::size_t& i, std::u16string_view close, Kind kind, Spans& out) {
  const std::size_t at = s.find(close, i);
  const std::size_t end = at == std::u16string_view::npos ? s.size() : at + close.size();
  out.add(i, end, kind);
  i = end;
  return at != std::u16string_view::npos;
}

// The markup that starts with "<" at `i`; `i` moves past what was read.
State openMarkup(std::u16string_view s, std::size_t& i, Spans& out) {
  struct Opener {
    std::u16string_view mark;
    Kind kind;
    State state;
  };
  static constexpr Opener kOpeners[] = {{u"<!--", Kind::Comment, State::Comment},
                                        {u"<![CDATA[", Kind::Tag, State::Cdata},
                                        {u"<!", Kind::Doctype, State::Doctype},
                                        {u"<?", Kind::Prolog, State::Prolog}};
  const std::u16string_view rest = s.substr(i);
  for (const Opener& o : kOpeners) {
    if (!rest.starts_with(o.mark)) continue;
    out.add(i, i + o.mark.size(), o.kind);
    i += o.mark.size();
    return o.state;
  }
  const std::size_t n = s.size();
  std::size_t j = i + 1;
  if (j < n && s[j] == u'/') ++j;
  if (j >= n || !nameStart(s[j])) {
    ++i;  // a "<" that opens no tag is text
    return State::Text;
  }
  out.add(i, j, Kind::Tag);
  i = j;
  while (j < n && nameChar(s[j])) ++j;
  out.add(i, j, Kind::TagName);
  i = j;
  return State::InTag;
}

// Between a tag's name and its end: attributes, their values, the closing bracket.
State inTag(std::u16string_view s, std::size_t& i, State state, Spans& out) {
  const std::size_t n = s.size();
  const char16_t c = s[i];
  if (space(c)) {
    ++i;
    return state;
  }
  if (c == u'>' || (c == u'/' && i + 1 < n && s[i + 1] == u'>')) {
    const std::size_t end = i + (c == u'>' ? 1 : 2);
    out.add(i, end, Kind::Tag);
    i = end;
    return State::Text;
  }
  if (c == u'<') return State::Text;  // a tag left open: the next one starts afresh
  if (c == u'"' || c == u'\'') {
    out.add(i, i + 1, Kind::AttributeValue);
    ++i;
    return c == u'"' ? State::ValueDouble : State::ValueSingle;
  }
  if (c == u'=') {
    ++i;
    return State::AfterEquals;
  }
  if (nameChar(c)) {
    std::size_t j = i;
    while (j < n && nameChar(s[j])) ++j;
    out.add(i, j, state == State::AfterEquals ? Kind::AttributeValue : Kind::AttributeName);
    i = j;
    return state == State::AfterEquals ? State::InTag : State::AfterName;
  }
  ++i;
  return State::InTag;
}

}  // namespace

State highlight_line(std::u16string_view s, State state, std::vector<Span>& spans, std::size_t from, std::size_t to) {
  Spans out(spans, from, to);
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state) {
      case State::Text: {
        const std::size_t open = s.find(u'<', i);
        const std::size_t end = open == std::u16string_view::npos ? n : open;
        content(s, i, end, std::nullopt, out);
        i = end;
        if (i < n) state = openMarkup(s, i, out);
        break;
      }
      case State::Comment:
        if (until(s, i, u"-->", Kind::Comment, out)) state = State::Text;
        break;
      case State::Prolog:
        if (until(s, i, u"?>", Kind::Prolog, out)) state = State::Text;
        break;
      case State::Cdata: {
        const std::size_t close = s.find(u"]]>", i);
        if (close == std::u16string_view::npos) return State::Cdata;
        out.add(close, close + 3, Kind::Tag);
        i = close + 3;
        state = State::Text;
        break;
      }
      case State::Doctype: {
        const char16_t c = s[i];
        out.add(i, i + 1, Kind::Doctype);
        ++i;
        if (c == u'"') state = State::DoctypeDouble;
        if (c == u'\'') state = State::DoctypeSingle;
        if (c == u'[') state = State::Subset;
        if (c == u'>') state = State::Text;
        break;
      }
      case State::DoctypeDouble:
      case State::DoctypeSingle:
        if (until(s, i, state == State::DoctypeDouble ? u"\"" : u"'", Kind::Doctype, out)) state = State::Doctype;
        break;
      case State::Subset:
        if (until(s, i, u"]", Kind::Doctype, out)) state = State::Doctype;
        break;
      case State::ValueDouble:
      case State::ValueSingle: {
        const std::size_t close = s.find(state == State::ValueDouble ? u'"' : u'\'', i);
        const std::size_t end = close == std::u16string_view::npos ? n : close;
        content(s, i, end, Kind::AttributeValue, out);
        i = end;
        if (close != std::u16string_view::npos) {
          out.add(end, end + 1, Kind::AttributeValue);
          i = end + 1;
          state = State::InTag;
        }
        break;
      }
      case State::InTag:
      case State::AfterName:
      case State::AfterEquals:
        state = inTag(s, i, state, out);
        break;
    }
  }
  return state;
}

State highlight_line(std::u16string_view line, State state, std::vector<Span>& spans) {
  return highlight_line(line, state, spans, 0, line.size());
}

}  // namespace wml::lexer
