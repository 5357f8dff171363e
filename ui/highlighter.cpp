#include "highlighter.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "sourceedit.h"

namespace wml::ui {
namespace {

using Kind = Highlighter::Kind;

// Where a line leaves the lexer, which is where the next one begins: comments, tags,
// values and the document type may run over several lines.
enum State : int {
  kText,
  kComment,
  kProlog,
  kDoctype,
  kDoctypeDouble,  // in a quoted id of the document type
  kDoctypeSingle,
  kSubset,  // in the document type's internal subset, "[...]"
  kCdata,
  kInTag,  // after a tag's name or an attribute
  kAfterName,
  kAfterEquals,
  kValueDouble,
  kValueSingle,
  kStates,
};
static_assert(kStates <= 16);

// A block's user state holds the state it began in, the one it ends in, and whether
// its formats were applied for that beginning; -1 until it was first read.
constexpr int kFormatted = 1 << 8;
int packed(int in, int end, bool formatted) { return in | end << 4 | (formatted ? kFormatted : 0); }
int storedIn(int stored) { return stored & 15; }
int storedEnd(int stored) { return (stored >> 4) & 15; }

// A change of at most this many characters is highlighted as it is made, together
// with the lines after it whose beginning it changed; a larger one, and the rest of
// such a chain, is left to the painting and the idle slices.
constexpr int kEditBudget = 16 * 1024;
constexpr qint64 kSliceMs = 5;

// A line longer than the edit budget, as generated pages put a whole deck on one
// line, carries its formats only over this many characters around the part in view
// or the edit, or over twice what the view shows when that is more: formats split
// the layout of a line into many more pieces, and setting them lays the whole line
// out again.
constexpr int kWindow = 4 * 1024;
// A long line shown beyond its formats gets new ones once scrolling has rested so
// long, as giving them costs a layout of the line.
constexpr int kRestMs = 200;

bool longLine(const QTextBlock& block) { return block.length() - 1 > kEditBudget; }

// The columns of a long line that carry its formats.
struct FormatWindow final : QTextBlockUserData {
  int from = 0;
  int to = 0;
};

FormatWindow* windowOf(const QTextBlock& block) { return dynamic_cast<FormatWindow*>(block.userData()); }

// The columns of `block` between the positions `top` and `bottom`, within the line.
std::pair<int, int> columnsBetween(const QTextBlock& block, int top, int bottom) {
  const int last = std::max(0, block.length() - 1);
  return {std::clamp(top - block.position(), 0, last), std::clamp(bottom - block.position(), 0, last)};
}

// Whether the formats of `block` reach over its columns from `from` to `to`: those
// of a line that is not long reach over all of it.
bool covered(const QTextBlock& block, int from, int to) {
  if (!longLine(block)) return true;
  const FormatWindow* window = windowOf(block);
  return window != nullptr && window->from <= from && to <= window->to;
}

// The columns a long line's formats were last given around, to keep them there.
std::pair<int, int> keptColumns(const QTextBlock& block) {
  const FormatWindow* window = windowOf(block);
  return window != nullptr ? std::pair{window->from, window->to} : std::pair{0, 0};
}

struct Span {
  int start;
  int length;
  Kind kind;
};

// The spans of a line between two columns, cut at them, neighbours of one kind
// joined; between equal columns, to learn a state only, none.
class Spans {
public:
  Spans(int from, int to) : from_(from), to_(to) {}
  bool wanted(int from, int to) const { return from < to_ && to > from_; }
  const std::vector<Span>& spans() const { return spans_; }
  void add(int from, int to, Kind kind) {
    from = std::max(from, from_);
    to = std::min(to, to_);
    if (to <= from) return;
    if (!spans_.empty() && spans_.back().kind == kind && spans_.back().start + spans_.back().length == from) {
      spans_.back().length += to - from;
      return;
    }
    spans_.push_back({from, to - from, kind});
  }

private:
  int from_;
  int to_;
  std::vector<Span> spans_;
};

bool asciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool hexDigit(QChar c) { return digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool nameStart(QChar c) { return asciiLetter(c) || c == u'_' || c == u':' || (c.unicode() >= 0x80 && c.isLetter()); }
bool nameChar(QChar c) { return nameStart(c) || digit(c) || c == u'-' || c == u'.'; }
bool variableStart(QChar c) { return asciiLetter(c) || c == u'_'; }
bool variableChar(QChar c) { return variableStart(c) || digit(c); }

// The end of the character reference at `i` ("&#x0430;", "&#1072;", "&amp;"), or -1.
int referenceEnd(QStringView s, int i, int to) {
  int j = i + 1;
  if (j < to && s[j] == u'#') {
    ++j;
    const bool hex = j < to && s[j] == u'x';
    if (hex) ++j;
    const int digits = j;
    while (j < to && (hex ? hexDigit(s[j]) : digit(s[j]))) ++j;
    if (j == digits) return -1;
  } else {
    if (j >= to || !nameStart(s[j])) return -1;
    while (j < to && nameChar(s[j])) ++j;
  }
  return j < to && s[j] == u';' ? j + 1 : -1;
}

// The end of the variable at `i` ("$name", "$(name)", "$(name:conv)", "$$"), or -1.
int variableEnd(QStringView s, int i, int to) {
  int j = i + 1;
  if (j < to && s[j] == u'$') return j + 1;
  const bool bracketed = j < to && s[j] == u'(';
  if (bracketed) ++j;
  if (j >= to || !variableStart(s[j])) return -1;
  while (j < to && variableChar(s[j])) ++j;
  if (!bracketed) return j;
  if (j < to && s[j] == u':') {
    const int conversion = ++j;
    while (j < to && asciiLetter(s[j])) ++j;
    if (j == conversion) return -1;
  }
  return j < to && s[j] == u')' ? j + 1 : -1;
}

// Text or a value between `from` and `to`: its references and variables, the rest
// in `base` when it has a kind of its own.
void content(QStringView s, int from, int to, std::optional<Kind> base, Spans& out) {
  if (!out.wanted(from, to)) return;
  int run = from;
  for (int i = from; i < to;) {
    int end = -1;
    Kind kind = Kind::Reference;
    if (s[i] == u'&') {
      end = referenceEnd(s, i, to);
    } else if (s[i] == u'$') {
      end = variableEnd(s, i, to);
      kind = Kind::Variable;
    }
    if (end < 0) {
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
bool until(QStringView s, int& i, QStringView close, Kind kind, Spans& out) {
  const qsizetype at = s.indexOf(close, i);
  const int end = at < 0 ? static_cast<int>(s.size()) : static_cast<int>(at + close.size());
  out.add(i, end, kind);
  i = end;
  return at >= 0;
}

// The markup that starts with "<" at `i`; `i` moves past what was read.
int openMarkup(QStringView s, int& i, Spans& out) {
  struct Opener {
    QStringView mark;
    Kind kind;
    int state;
  };
  static constexpr Opener kOpeners[] = {{u"<!--", Kind::Comment, kComment},
                                        {u"<![CDATA[", Kind::Tag, kCdata},
                                        {u"<!", Kind::Doctype, kDoctype},
                                        {u"<?", Kind::Prolog, kProlog}};
  const QStringView rest = s.sliced(i);
  for (const Opener& o : kOpeners) {
    if (!rest.startsWith(o.mark)) continue;
    out.add(i, i + static_cast<int>(o.mark.size()), o.kind);
    i += static_cast<int>(o.mark.size());
    return o.state;
  }
  const int n = static_cast<int>(s.size());
  int j = i + 1;
  if (j < n && s[j] == u'/') ++j;
  if (j >= n || !nameStart(s[j])) {
    ++i;  // a "<" that opens no tag is text
    return kText;
  }
  out.add(i, j, Kind::Tag);
  i = j;
  while (j < n && nameChar(s[j])) ++j;
  out.add(i, j, Kind::TagName);
  i = j;
  return kInTag;
}

// Between a tag's name and its end: attributes, their values, the closing bracket.
int inTag(QStringView s, int& i, int state, Spans& out) {
  const int n = static_cast<int>(s.size());
  const QChar c = s[i];
  if (c.isSpace()) {
    ++i;
    return state;
  }
  if (c == u'>' || (c == u'/' && i + 1 < n && s[i + 1] == u'>')) {
    const int end = i + (c == u'>' ? 1 : 2);
    out.add(i, end, Kind::Tag);
    i = end;
    return kText;
  }
  if (c == u'<') return kText;  // a tag left open: the next one starts afresh
  if (c == u'"' || c == u'\'') {
    out.add(i, i + 1, Kind::AttributeValue);
    ++i;
    return c == u'"' ? kValueDouble : kValueSingle;
  }
  if (c == u'=') {
    ++i;
    return kAfterEquals;
  }
  if (nameChar(c)) {
    int j = i;
    while (j < n && nameChar(s[j])) ++j;
    out.add(i, j, state == kAfterEquals ? Kind::AttributeValue : Kind::AttributeName);
    i = j;
    return state == kAfterEquals ? kInTag : kAfterName;
  }
  ++i;
  return kInTag;
}

// Lexes one line from `state`, the state the line before ended in; returns its own.
int lex(QStringView s, int state, Spans& out) {
  const int n = static_cast<int>(s.size());
  int i = 0;
  while (i < n) {
    switch (state) {
      case kText: {
        const qsizetype open = s.indexOf(u'<', i);
        const int end = open < 0 ? n : static_cast<int>(open);
        content(s, i, end, std::nullopt, out);
        i = end;
        if (i < n) state = openMarkup(s, i, out);
        break;
      }
      case kComment:
        if (until(s, i, u"-->", Kind::Comment, out)) state = kText;
        break;
      case kProlog:
        if (until(s, i, u"?>", Kind::Prolog, out)) state = kText;
        break;
      case kCdata: {
        const qsizetype close = s.indexOf(u"]]>", i);
        if (close < 0) return kCdata;
        out.add(static_cast<int>(close), static_cast<int>(close) + 3, Kind::Tag);
        i = static_cast<int>(close) + 3;
        state = kText;
        break;
      }
      case kDoctype: {
        const QChar c = s[i];
        out.add(i, i + 1, Kind::Doctype);
        ++i;
        if (c == u'"') state = kDoctypeDouble;
        if (c == u'\'') state = kDoctypeSingle;
        if (c == u'[') state = kSubset;
        if (c == u'>') state = kText;
        break;
      }
      case kDoctypeDouble:
      case kDoctypeSingle:
        if (until(s, i, state == kDoctypeDouble ? u"\"" : u"'", Kind::Doctype, out)) state = kDoctype;
        break;
      case kSubset:
        if (until(s, i, u"]", Kind::Doctype, out)) state = kDoctype;
        break;
      case kValueDouble:
      case kValueSingle: {
        const qsizetype close = s.indexOf(state == kValueDouble ? u'"' : u'\'', i);
        const int end = close < 0 ? n : static_cast<int>(close);
        content(s, i, end, Kind::AttributeValue, out);
        i = end;
        if (close >= 0) {
          out.add(end, end + 1, Kind::AttributeValue);
          i = end + 1;
          state = kInTag;
        }
        break;
      }
      default:
        state = inTag(s, i, state, out);
        break;
    }
  }
  return state;
}

struct Palette {
  QColor prolog, doctype, tag, tagName, attributeName, attributeValue, reference, comment, variable;
};

// Colours that read well on a light base, and their counterparts for a dark one.
const Palette kLight{"#7a3e9d", "#8e44ad", "#4f6477", "#0b4fa8", "#a33a1e", "#1a7a36", "#8a5a00", "#5f6872", "#c2185b"};
const Palette kDark{"#c792ea", "#d7a8f5", "#8fa1b3", "#82aaff", "#f78c6c", "#b5e08a", "#ffcb6b", "#8b949e", "#ff79c6"};

}  // namespace

Highlighter::Highlighter(QPlainTextEdit& edit)
    : QObject(&edit), edit_(edit), viewport_(edit.viewport()), document_(*edit.document()) {
  chooseColours();
  blocks_ = document_.blockCount();
  idle_.setSingleShot(true);
  idle_.setInterval(0);
  connect(&idle_, &QTimer::timeout, this, &Highlighter::idleSlice);
  rest_.setSingleShot(true);
  rest_.setInterval(kRestMs);
  connect(&rest_, &QTimer::timeout, this, [this] {
    formatLong_ = true;
    viewport_->update();
  });
  connect(&document_, &QTextDocument::contentsChange, this, &Highlighter::contentsChange);
  edit_.installEventFilter(this);
  viewport_->installEventFilter(this);
  if (!document_.isEmpty()) idle_.start();
}

bool Highlighter::complete() const { return formatted_ >= document_.blockCount(); }

bool Highlighter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Paint) highlightShown();
  if (watched == &edit_ && event->type() == QEvent::PaletteChange) {
    chooseColours();
    for (QTextBlock b = document_.begin(); b.isValid(); b = b.next()) {
      if (b.userState() >= 0) b.setUserState(b.userState() & ~kFormatted);
    }
    formatted_ = 0;
    idle_.start();
    viewport_->update();
  }
  return QObject::eventFilter(watched, event);
}

void Highlighter::chooseColours() {
  const Palette& p = edit_.palette().color(QPalette::Base).lightness() < 128 ? kDark : kLight;
  const QColor colours[] = {p.prolog,         p.doctype,   p.tag,     p.tagName, p.attributeName,
                            p.attributeValue, p.reference, p.comment, p.variable};
  static_assert(std::size(colours) == std::tuple_size_v<decltype(formats_)>);
  for (std::size_t k = 0; k < formats_.size(); ++k) {
    formats_[k] = QTextCharFormat();
    formats_[k].setForeground(colours[k]);
  }
}

// Reads `block` from state `in`, applying its formats when asked, and keeps both
// states in the block; returns the state it ends in. A long line is given formats
// over a window around its columns from `from` to `to`.
int Highlighter::endState(const QTextBlock& block, int in, bool format, int from, int to) {
  const QString text = block.text();
  const int n = static_cast<int>(text.size());
  int start = 0;
  int stop = format ? n : 0;
  if (format && longLine(block)) {
    const int width = std::min(n, std::max(kWindow, to - from));
    start = std::clamp(from - (width - (to - from)) / 2, 0, n - width);
    stop = start + width;
    FormatWindow* window = windowOf(block);
    if (window == nullptr) {
      window = new FormatWindow;
      QTextBlock(block).setUserData(window);
    }
    window->from = start;
    window->to = stop;
    // Laid out with formats, a line is shaped in pieces at their bounds; kept, the
    // shapes serve the widget's second pass over a changed line and its painting,
    // where the layout would otherwise shape the whole line again for each.
    block.layout()->setCacheEnabled(true);
  }
  Spans spans(start, stop);
  const int end = lex(text, in, spans);
  if (format) {
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(static_cast<qsizetype>(spans.spans().size()));
    for (const Span& s : spans.spans()) ranges.append({s.start, s.length, formats_[static_cast<std::size_t>(s.kind)]});
    QTextLayout* layout = block.layout();
    if (!ranges.isEmpty() || !layout->formats().isEmpty()) layout->setFormats(ranges);
  }
  QTextBlock(block).setUserState(packed(in, end, format));
  return end;
}

// Whether `block` carries the formats for beginning in `in`.
bool Highlighter::current(const QTextBlock& block, int in) const {
  const int stored = block.userState();
  return stored >= 0 && storedIn(stored) == in && (stored & kFormatted) != 0;
}

// An edit: its own lines are highlighted at once, with the following lines as far
// as their beginning changed, within a budget. The formats set here join the edit's
// own relayout, so they cost no layout of their own.
void Highlighter::contentsChange(int from, int, int added) {
  const int count = document_.blockCount();
  const int delta = count - blocks_;
  blocks_ = count;
  QTextBlock first = document_.findBlock(from);
  QTextBlock last = document_.findBlock(std::min(from + added, document_.characterCount() - 1));
  if (!first.isValid() || !last.isValid()) return;
  // The blocks at the edit's ends still hold the states of their text before it.
  first.setUserState(-1);
  last.setUserState(-1);
  const int f = first.blockNumber();
  const int oldKnown = known_;
  const int oldFormatted = formatted_;
  known_ = std::min(known_, f);
  formatted_ = std::min(formatted_, f);
  idle_.start();
  if (oldKnown < f) return;

  const int l = last.blockNumber();
  int state = f == 0 ? kText : storedEnd(first.previous().userState());
  const int at = from - first.position();
  if (first != last && last.position() + last.length() - first.position() > kEditBudget) {
    // Too large a change to highlight as it is made; but a long line at its start,
    // and at its end right after it, are given their formats now, as they join the
    // layout the change brings, where given later they would lay the line out again.
    if (!longLine(first)) return;
    state = endState(first, state, true, at - shownSpan_, at + shownSpan_);
    int done = f + 1;
    if (first.next() == last && longLine(last)) {
      const int end = from + added - last.position();
      endState(last, state, true, end - shownSpan_, end + shownSpan_);
      ++done;
    }
    known_ = done;
    if (oldFormatted >= f) formatted_ = done;
    if (complete()) idle_.stop();
    return;
  }

  int number = f;
  int read = 0;
  bool matched = false;
  QTextBlock b = first;
  for (; b.isValid(); b = b.next(), ++number) {
    if (number > l) {
      const int stored = b.userState();
      matched = stored >= 0 && storedIn(stored) == state;
      if (matched || read > kEditBudget) break;
    }
    read += std::min(b.length(), kWindow);
    // On a long line, the formats go around the edit, or around its start when it
    // is large (the view stays there as a page is put in whole), as far as a view
    // reaches either way.
    const int reach = added <= kWindow / 2 ? added : 0;
    const auto [columnFrom, columnTo] =
        number == f ? std::pair{at - shownSpan_, at + reach + shownSpan_} : keptColumns(b);
    state = endState(b, state, true, columnFrom, columnTo);
  }
  // The blocks before `number` are done; past it, those known before still are when
  // the chain met them in the state they began in.
  const auto follow = [&](int old) { return matched && old + delta > number ? old + delta : number; };
  known_ = follow(oldKnown);
  if (oldFormatted >= f) formatted_ = follow(oldFormatted);
  if (complete()) idle_.stop();
}

// Before the shown lines are painted: each carries its formats, the lines above
// them read for their states only where those are not known yet.
void Highlighter::highlightShown() {
  const auto [top, bottom] = positionsInView(edit_);
  const QTextBlock first = document_.findBlock(top);
  const QTextBlock last = document_.findBlock(bottom);
  if (!first.isValid() || !last.isValid()) return;
  shownSpan_ = bottom - top;
  const int shown = first.blockNumber();
  if (known_ < shown) {
    QTextBlock b = document_.findBlockByNumber(known_);
    int state = known_ == 0 ? kText : storedEnd(b.previous().userState());
    for (; b.isValid() && known_ < shown; b = b.next(), ++known_) {
      const int stored = b.userState();
      state = stored >= 0 && storedIn(stored) == state ? storedEnd(stored) : endState(b, state, false);
    }
  }
  // A long line shown beyond its formats waits for scrolling to rest.
  const bool formatLong = std::exchange(formatLong_, false);
  int state = shown == 0 ? kText : storedEnd(first.previous().userState());
  int number = shown;
  for (QTextBlock b = first; b.isValid(); b = b.next(), ++number) {
    const auto [from, to] = columnsBetween(b, top, bottom);
    bool formatted = true;
    if (current(b, state) && covered(b, from, to)) {
      state = storedEnd(b.userState());
    } else if (longLine(b) && !formatLong) {
      const int stored = b.userState();
      state = stored >= 0 && storedIn(stored) == state ? storedEnd(stored) : endState(b, state, false);
      formatted = false;
      rest_.start();
    } else {
      state = endState(b, state, true, from, to);
      document_.markContentsDirty(b.position(), b.length());
    }
    if (number == known_) ++known_;
    if (number == formatted_ && formatted) ++formatted_;
    if (b == last) break;
  }
}

// A slice of the lines not shown yet, in order, for as long as the user would not
// notice; the next slice follows when the program is idle again.
void Highlighter::idleSlice() {
  QElapsedTimer clock;
  clock.start();
  QTextBlock b = document_.findBlockByNumber(formatted_);
  int state = formatted_ == 0 ? kText : storedEnd(b.previous().userState());
  int dirtyFrom = -1;
  int dirtyTo = -1;
  // Flushes the formats to the layout at once, as no edit is under way to carry them.
  const auto flush = [&] {
    if (dirtyFrom >= 0) document_.markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
    dirtyFrom = -1;
  };
  for (; b.isValid() && clock.elapsed() < kSliceMs; b = b.next(), ++formatted_) {
    if (current(b, state)) {
      state = storedEnd(b.userState());
      continue;
    }
    if (longLine(b)) {
      // Given formats, a long line is laid out again: it gets them where it is shown
      // or edited. Nor is it laid out again as part of its neighbours' range.
      flush();
      state = endState(b, state, false);
      continue;
    }
    state = endState(b, state, true);
    if (dirtyFrom < 0) dirtyFrom = b.position();
    dirtyTo = b.position() + b.length();
  }
  known_ = std::max(known_, formatted_);
  flush();
  if (b.isValid()) idle_.start();
}

}  // namespace wml::ui
