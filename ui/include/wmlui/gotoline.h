#pragma once
// The go-to-line bar under the editor, hidden until asked for: a line, or
// "line:column", and Enter moves the caret there. A line past the last is the last
// line, a column past the end of its line the line's end.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace wml::ui {

class GoToLineBar final : public QWidget {
  Q_OBJECT
public:
  GoToLineBar(QPlainTextEdit& edit, QWidget* parent);

  void open();     // shows the bar with the caret's line, selected
  void go();       // moves the caret to the place typed and hides the bar
  void dismiss();  // hides the bar; the editor takes the focus

private:
  QPlainTextEdit& edit_;
  QLineEdit* place_;
  QLabel* note_;
};

// Puts the caret of `edit` on line `line`, column `column` (both from 1), held to
// the page's last line and to its line's end.
void moveCaretTo(QPlainTextEdit& edit, int line, int column);

}  // namespace wml::ui
