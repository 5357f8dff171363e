#include "wmlui/sourceedit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <memory>

#include "wmlcore/codepage.h"

namespace wml::ui {
namespace {

constexpr char16_t kParagraphSeparator = 0x2029;
constexpr char16_t kLineSeparator = 0x2028;

// The byte of every UTF-16 unit that Windows-1251 holds, 0 for the others (a
// document text holds no zero byte, so a zero is never a character of it).
const std::array<unsigned char, 0x10000>& byteTable() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<unsigned char, 0x10000>>();
    t->fill(0);
    for (int b = 1; b < 256; ++b) {
      const char32_t c = cp1251_to_unicode(static_cast<unsigned char>(b));
      (*t)[c] = static_cast<unsigned char>(b);
    }
    return t;
  }();
  return *table;
}

const std::array<char16_t, 256>& unicodeTable() {
  static const auto table = [] {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      t[static_cast<std::size_t>(b)] = static_cast<char16_t>(cp1251_to_unicode(static_cast<unsigned char>(b)));
    }
    return t;
  }();
  return table;
}

// The character at `i`, a surrogate pair taken whole; `i` moves past it.
char32_t takeCharacter(QStringView s, qsizetype& i) {
  const QChar c = s[i++];
  if (c.isHighSurrogate() && i < s.size() && s[i].isLowSurrogate()) {
    return QChar::surrogateToUcs4(c, s[i++]);
  }
  return c.unicode();
}

bool representable(QStringView s) {
  const auto& bytes = byteTable();
  return std::all_of(s.begin(), s.end(), [&](QChar c) { return bytes[c.unicode()] != 0; });
}

// Raises nothing for the widget's own notifications while an operation edits it.
class Quiet {
public:
  explicit Quiet(bool& flag) : flag_(flag) { flag_ = true; }
  ~Quiet() { flag_ = false; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

private:
  bool& flag_;
};

// The spaces and tabs that start the line of `cursor`'s selection, up to where it starts.
QString indentationBefore(const QTextCursor& cursor) {
  const QTextBlock block = cursor.document()->findBlock(cursor.selectionStart());
  const QString line = block.text().left(cursor.selectionStart() - block.position());
  qsizetype n = 0;
  while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
  return line.left(n);
}

}  // namespace

QString enterable(QStringView typed) {
  const auto& bytes = byteTable();
  QString out;
  out.reserve(typed.size());
  qsizetype i = 0;
  while (i < typed.size()) {
    const char16_t u = typed[i].unicode();
    if (u == '\r') {
      ++i;
      if (i < typed.size() && typed[i] == u'\n') ++i;
      out += u'\n';
    } else if (u == '\n' || u == kLineSeparator || u == kParagraphSeparator) {
      ++i;
      out += u'\n';
    } else if (bytes[u] != 0) {
      ++i;
      out += QChar(u);
    } else {
      out += QLatin1String(hex_reference(takeCharacter(typed, i)));
    }
  }
  return out;
}

std::pair<int, int> positionsInView(const QPlainTextEdit& edit) {
  const QRect area = edit.viewport()->rect();
  return {edit.cursorForPosition(area.topLeft()).position(), edit.cursorForPosition(area.bottomRight()).position()};
}

std::string documentText(QStringView raw) {
  const auto& bytes = byteTable();
  std::string out;
  out.reserve(static_cast<std::size_t>(raw.size()) + static_cast<std::size_t>(raw.size()) / 16);
  qsizetype i = 0;
  while (i < raw.size()) {
    const char16_t u = raw[i].unicode();
    if (u == kParagraphSeparator) {
      out += "\r\n";
      ++i;
    } else if (bytes[u] != 0) {
      out += static_cast<char>(bytes[u]);
      ++i;
    } else {
      // Nothing unmapped enters the widget; should it, it is kept as its reference.
      out += hex_reference(takeCharacter(raw, i));
    }
  }
  return out;
}

QString widgetText(std::string_view document) {
  const auto& unicode = unicodeTable();
  QString out(static_cast<qsizetype>(document.size()), Qt::Uninitialized);
  QChar* d = out.data();
  qsizetype n = 0;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const auto b = static_cast<unsigned char>(document[i]);
    if (b == '\r') {
      if (i + 1 < document.size() && document[i + 1] == '\n') ++i;
      d[n++] = u'\n';
    } else {
      d[n++] = QChar(unicode[b]);
    }
  }
  out.truncate(n);
  return out;
}

SourceEdit::SourceEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void SourceEdit::keyPressEvent(QKeyEvent* event) {
  // Tab neither types a tab nor moves the focus.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    event->accept();
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // A new line starts with the spaces and tabs that start the line it is broken from.
  if (enter && !isReadOnly() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    const QString indentation = indentationBefore(textCursor());
    if (!indentation.isEmpty()) {
      QTextCursor cursor = textCursor();
      cursor.insertText(u'\n' + indentation);
      setTextCursor(cursor);
      ensureCursorVisible();
      event->accept();
      return;
    }
  }
  // Shift+Enter would put a line separator of the widget's own in: every Enter
  // is the one line break a page holds.
  if (enter && (event->modifiers() & Qt::ShiftModifier)) {
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                    event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QPlainTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    return;
  }
  const QString typed = event->text();
  if (!typed.isEmpty() && !representable(typed) && !isReadOnly()) {
    textCursor().insertText(enterable(typed));
    ensureCursorVisible();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void SourceEdit::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (commit.isEmpty() || representable(commit)) {
    QPlainTextEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent filtered(event->preeditString(), event->attributes());
  filtered.setCommitString(enterable(commit), event->replacementStart(), event->replacementLength());
  QPlainTextEdit::inputMethodEvent(&filtered);
  event->setAccepted(filtered.isAccepted());
}

void SourceEdit::insertFromMimeData(const QMimeData* source) {
  if (!source->hasText()) return;
  QTextCursor cursor = textCursor();
  cursor.insertText(enterable(source->text()));
  setTextCursor(cursor);
  ensureCursorVisible();
}

WidgetEditor::WidgetEditor(QPlainTextEdit& widget) : widget_(widget) {
  changed_ = QObject::connect(&widget_, &QPlainTextEdit::textChanged, &widget_, [this] {
    if (!quiet_) notifyChange();
  });
}

WidgetEditor::~WidgetEditor() { QObject::disconnect(changed_); }

std::string WidgetEditor::text() const { return documentText(widget_.document()->toRawText()); }

void WidgetEditor::setText(std::string_view t) {
  const std::string current = text();
  if (t == current) return;

  // Only the span that differs is replaced, never splitting a CR LF.
  const auto splitsBreak = [](std::string_view s, std::size_t at) {
    return at > 0 && at < s.size() && s[at - 1] == '\r' && s[at] == '\n';
  };
  const std::size_t limit = std::min(current.size(), t.size());
  std::size_t prefix = 0;
  while (prefix < limit && current[prefix] == t[prefix]) ++prefix;
  if (splitsBreak(current, prefix) || splitsBreak(t, prefix)) --prefix;
  std::size_t suffix = 0;
  while (suffix < limit - prefix && current[current.size() - 1 - suffix] == t[t.size() - 1 - suffix]) ++suffix;
  if (splitsBreak(current, current.size() - suffix) || splitsBreak(t, t.size() - suffix)) --suffix;

  replace(prefix, current.size() - suffix, t.substr(prefix, t.size() - suffix - prefix));
}

void WidgetEditor::setTextCrLf(std::string_view t) {
  if (!widget_.document()->isEmpty()) {
    Editor::setTextCrLf(t);
    return;
  }
  // Into an empty editor the text goes whole: the fastest way in for a large page,
  // and a fresh undo history, so a load is not an undoable step of the page before.
  if (t.empty()) return;
  {
    const Quiet quiet(quiet_);
    widget_.setPlainText(widgetText(t));
  }
  notifyChange();
}

void WidgetEditor::clear() {
  const Quiet quiet(quiet_);
  widget_.clear();
}

std::size_t WidgetEditor::selStart() const {
  const int p = widget_.textCursor().selectionStart();
  const int block = widget_.document()->findBlock(p).blockNumber();
  return static_cast<std::size_t>(p) + static_cast<std::size_t>(std::max(block, 0));
}

void WidgetEditor::setCaret(std::size_t pos) {
  QTextCursor cursor = widget_.textCursor();
  cursor.setPosition(widgetPosition(pos));
  widget_.setTextCursor(cursor);
}

void WidgetEditor::insertAt(std::size_t pos, std::string_view t) {
  if (t.empty()) return;
  replace(pos, pos, t);
}

// A document position counts each earlier line break twice: it is the widget
// position plus the block number. The block is found by binary search.
int WidgetEditor::widgetPosition(std::size_t pos) const {
  const QTextDocument& doc = *widget_.document();
  const auto documentStart = [&](int block) {
    return static_cast<std::size_t>(doc.findBlockByNumber(block).position()) + static_cast<std::size_t>(block);
  };
  int lo = 0;
  int hi = doc.blockCount() - 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (documentStart(mid) <= pos) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const QTextBlock block = doc.findBlockByNumber(lo);
  const std::size_t offset = pos - std::min(pos, documentStart(lo));
  const auto lastInBlock = static_cast<std::size_t>(block.length() - 1);
  return block.position() + static_cast<int>(std::min(offset, lastInBlock));
}

void WidgetEditor::replace(std::size_t from, std::size_t to, std::string_view t) {
  QTextCursor cursor(widget_.document());
  cursor.setPosition(widgetPosition(from));
  cursor.setPosition(widgetPosition(to), QTextCursor::KeepAnchor);
  {
    const Quiet quiet(quiet_);
    cursor.beginEditBlock();
    cursor.insertText(widgetText(t));
    cursor.endEditBlock();
  }
  notifyChange();
}

}  // namespace wml::ui
