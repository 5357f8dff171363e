#include "wmlui/highlighter.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "wmllexer/lexer.h"
#include "wmlui/sourceedit.h"

namespace wml::ui {
namespace {

using lexer::State;
static_assert(lexer::kStates <= 16);

// A block's user state holds the state it began in, the one it ends in, and whether
// its formats were applied for that beginning; -1 until it was first read.
constexpr int kFormatted = 1 << 8;
int packed(State in, State end, bool formatted) {
  return static_cast<int>(in) | static_cast<int>(end) << 4 | (formatted ? kFormatted : 0);
}
State storedIn(int stored) { return static_cast<State>(stored & 15); }
State storedEnd(int stored) { return static_cast<State>((stored >> 4) & 15); }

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
State Highlighter::endState(const QTextBlock& block, State in, bool format, int from, int to) {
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
  std::vector<lexer::Span> spans;
  const std::u16string_view line(QStringView(text).utf16(), static_cast<std::size_t>(text.size()));
  const State end =
      lexer::highlight_line(line, in, spans, static_cast<std::size_t>(start), static_cast<std::size_t>(stop));
  if (format) {
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(static_cast<qsizetype>(spans.size()));
    for (const lexer::Span& s : spans) {
      ranges.append(
          {static_cast<int>(s.start), static_cast<int>(s.length), formats_[static_cast<std::size_t>(s.kind)]});
    }
    QTextLayout* layout = block.layout();
    if (!ranges.isEmpty() || !layout->formats().isEmpty()) layout->setFormats(ranges);
  }
  QTextBlock(block).setUserState(packed(in, end, format));
  return end;
}

// Whether `block` carries the formats for beginning in `in`.
bool Highlighter::current(const QTextBlock& block, State in) const {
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
  State state = f == 0 ? State::Text : storedEnd(first.previous().userState());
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
    State state = known_ == 0 ? State::Text : storedEnd(b.previous().userState());
    for (; b.isValid() && known_ < shown; b = b.next(), ++known_) {
      const int stored = b.userState();
      state = stored >= 0 && storedIn(stored) == state ? storedEnd(stored) : endState(b, state, false);
    }
  }
  // A long line shown beyond its formats waits for scrolling to rest.
  const bool formatLong = std::exchange(formatLong_, false);
  State state = shown == 0 ? State::Text : storedEnd(first.previous().userState());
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
  State state = formatted_ == 0 ? State::Text : storedEnd(b.previous().userState());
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
