#pragma once
// Highlighting of the page source in a text widget: the prolog, the document type,
// tags and their names, attribute names and values, character references, comments
// and variables, in colours that suit the widget's palette.
//
// Purely visual: the formats go into the blocks' layouts, never into the document,
// so the text, the undo history and the change notification are as without them.
// A page of any size opens at once: what is shown is highlighted before it is
// painted, an edit re-highlights its own lines, and the rest follows in idle slices.
// A very long line (a whole page on one line) carries formats only around the part
// of it shown or edited, so typing in it costs the widget's own layout of the line
// and no more; scrolled along, it is highlighted anew once scrolling rests.

#include <QObject>
#include <QTextCharFormat>
#include <QTimer>

#include <array>

#include "wmllexer/lexer.h"

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

namespace wml::ui {

class Highlighter final : public QObject {
  Q_OBJECT
public:
  using Kind = lexer::Kind;

  // Highlights `edit`'s document from now on, as a child of `edit`.
  explicit Highlighter(QPlainTextEdit& edit);

  QTextCharFormat format(Kind kind) const { return formats_[static_cast<std::size_t>(kind)]; }
  // Whether every line of the page carries its formats; a long line carries those of
  // the part last shown or edited.
  bool complete() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  lexer::State endState(const QTextBlock& block, lexer::State in, bool format, int from = 0, int to = 0);
  bool current(const QTextBlock& block, lexer::State in) const;
  void contentsChange(int from, int removed, int added);
  void highlightShown();
  void idleSlice();
  void chooseColours();

  QPlainTextEdit& edit_;
  QWidget* viewport_;  // kept, as events reach it while `edit_` is destroyed
  QTextDocument& document_;
  std::array<QTextCharFormat, static_cast<std::size_t>(Kind::Variable) + 1> formats_;
  // The first blocks whose states are known, and those that also carry their formats.
  int known_ = 0;
  int formatted_ = 0;
  int blocks_ = 1;
  QTimer idle_;
  QTimer rest_;              // after scrolling along a long line
  bool formatLong_ = false;  // the next paint gives formats to long lines shown
  int shownSpan_ = 0;        // the characters the view showed last
};

}  // namespace wml::ui
