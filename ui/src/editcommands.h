#pragma once
// What the standard edit commands EditCut1, EditCopy1, EditPaste1, EditDelete1 and
// EditUndo1 do to the editor, and when they are enabled. They act on it only while
// it holds the focus of its window: cut, copy and delete need a selection, paste
// text on the clipboard, undo something to undo.

#include <QObject>
#include <QPlainTextEdit>

namespace wml::ui {

class StandardEdit : public QObject {
  Q_OBJECT
public:
  // Lives as a child of `source`.
  explicit StandardEdit(QPlainTextEdit& source);

  void cut() { source_.cut(); }
  void copy() { source_.copy(); }
  void paste() { source_.paste(); }
  void erase();  // the selection, nothing else
  void undo() { source_.undo(); }

  bool hasSelection() const;  // the rule of cut, copy and delete
  bool canPaste() const;
  bool canUndo() const;

private:
  bool focused() const;

  QPlainTextEdit& source_;
  bool clipboardText_ = false;
};

}  // namespace wml::ui
