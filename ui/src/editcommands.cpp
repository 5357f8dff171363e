#include "editcommands.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

namespace wml::ui {

StandardEdit::StandardEdit(QPlainTextEdit& source) : QObject(&source), source_(source) {
  // Asking the clipboard on every refresh would cost a round trip to the display
  // server each time the program goes idle; it says when its contents change.
  QClipboard* clipboard = QApplication::clipboard();
  const auto look = [this, clipboard] {
    const QMimeData* data = clipboard->mimeData();
    clipboardText_ = data != nullptr && data->hasText() && !data->text().isEmpty();
  };
  look();
  connect(clipboard, &QClipboard::dataChanged, this, look);
}

void StandardEdit::erase() {
  QTextCursor cursor = source_.textCursor();
  cursor.removeSelectedText();
  source_.setTextCursor(cursor);
}

bool StandardEdit::focused() const { return source_.window()->focusWidget() == &source_; }

bool StandardEdit::hasSelection() const { return focused() && source_.textCursor().hasSelection(); }

bool StandardEdit::canPaste() const { return focused() && clipboardText_; }

bool StandardEdit::canUndo() const { return focused() && source_.document()->isUndoAvailable(); }

}  // namespace wml::ui
