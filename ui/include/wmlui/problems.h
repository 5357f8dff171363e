#pragma once
// The checker's marks as a list: a dock under the editor, hidden until asked for,
// with each mark's line, column, kind and message; activating a row puts the caret
// on its mark. F8 and Shift+F8 step the caret to the next and the previous mark and
// show its message in a tooltip at the caret.

#include <QDockWidget>

class QPlainTextEdit;
class QTreeView;

namespace wml::ui {

class LiveCheck;

class Problems final : public QDockWidget {
  Q_OBJECT
public:
  Problems(QPlainTextEdit& edit, LiveCheck& check, QWidget* parent);

  void toggle();        // shows the list with the focus in it, or hides it
  void nextMark();      // the first mark after the caret, round the end of the page
  void previousMark();  // the last mark before the caret, round its start

private:
  class Model;

  void goTo(int mark);

  QPlainTextEdit& edit_;
  LiveCheck& check_;
  Model* model_;
  QTreeView* list_;
};

}  // namespace wml::ui
