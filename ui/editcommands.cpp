#include "editcommands.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>

#include <memory>

#include "commands.h"
#include "imagelist.h"

namespace wml::ui {

void addStandardEditCommands(CommandList& act, QPlainTextEdit& source, const ImageList& images) {
  const auto focused = [&source] { return source.window()->focusWidget() == &source; };
  const auto selected = [&source, focused] { return focused() && source.textCursor().hasSelection(); };

  // Asking the clipboard on every refresh would cost a round trip to the display
  // server each time the program goes idle; it says when its contents change.
  auto clipboardText = std::make_shared<bool>(false);
  QClipboard* clipboard = QApplication::clipboard();
  const auto look = [clipboard, clipboardText] {
    const QMimeData* data = clipboard->mimeData();
    *clipboardText = data != nullptr && data->hasText() && !data->text().isEmpty();
  };
  look();
  QObject::connect(clipboard, &QClipboard::dataChanged, &source, look);

  struct Row {
    const char* name;
    QString caption;
    int image;
    QKeySequence shortcut;
    Command::Handler handler;
    Command::Rule rule;
  };
  const Row rows[] = {
      {"EditCut1", QStringLiteral("Вырезать"), 3, QKeySequence(Qt::CTRL | Qt::Key_X), [&source] { source.cut(); },
       selected},
      {"EditCopy1", QStringLiteral("Копировать"), 4, QKeySequence(Qt::CTRL | Qt::Key_C), [&source] { source.copy(); },
       selected},
      {"EditPaste1", QStringLiteral("Вставить"), 5, QKeySequence(Qt::CTRL | Qt::Key_V),
       [&source] { source.paste(); }, [focused, clipboardText] { return focused() && *clipboardText; }},
      {"EditDelete1", QStringLiteral("Удалить"), 7, QKeySequence(Qt::Key_Delete),
       [&source] {
         QTextCursor cursor = source.textCursor();
         cursor.removeSelectedText();
         source.setTextCursor(cursor);
       },
       selected},
      {"EditUndo1", QStringLiteral("Отменить"), 6, QKeySequence(Qt::CTRL | Qt::Key_Z), [&source] { source.undo(); },
       [&source, focused] { return focused() && source.document()->isUndoAvailable(); }},
  };
  for (const Row& row : rows) {
    Command* command = act.add(QString::fromLatin1(row.name), row.caption, row.handler);
    command->setImage(row.image, images.icon(row.image));
    command->setShortcut(row.shortcut);
    command->setEnabledRule(row.rule);
  }
}

}  // namespace wml::ui
