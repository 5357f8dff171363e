#include "wmlui/commands.h"

#include <QAbstractEventDispatcher>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>

namespace wml::ui {

Command::Command(CommandList& list, const Row& row, const ImageList& images)
    : QAction(row.caption, &list),
      list_(list),
      caption_(row.caption),
      image_(row.image),
      handler_(row.handler),
      rule_(row.rule) {
  setObjectName(QString::fromLatin1(row.name));
  if (image_) setIcon(images.icon(*image_));
  setShortcut(row.shortcut);
  connect(this, &QAction::triggered, this, [this] { list_.run([this] { execute(); }); });
}

bool Command::execute() {
  refresh();
  if (!isEnabled()) return false;
  handler_();
  return true;
}

void Command::refresh() {
  if (list_.hook_) list_.hook_(*this);
  if (rule_) setEnabled(rule_());
}

CommandList::CommandList(QObject* parent, UpdateHook hook, Guard guard)
    : QObject(parent), hook_(std::move(hook)), guard_(std::move(guard)) {
  setObjectName(QStringLiteral("act"));
  // The platform refreshes commands when it has nothing else to do.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CommandList::refreshVisible);
  }
}

Command& CommandList::add(const Command::Row& row, const ImageList& images) {
  auto* command = new Command(*this, row, images);
  commands_.append(command);
  return *command;
}

void CommandList::refreshVisible() {
  for (Command* command : commands_) {
    const QList<QObject*> shownBy = command->associatedObjects();
    const bool visible = std::any_of(shownBy.begin(), shownBy.end(), [](QObject* o) {
      auto* widget = qobject_cast<QWidget*>(o);
      return widget != nullptr && widget->isVisible();
    });
    if (visible) command->refresh();
  }
}

QString withAccessKey(const QString& caption, QString& taken) {
  QString marked;
  bool assigned = false;
  for (const QChar c : caption) {
    const QChar key = c.toUpper();
    const bool candidate = c.unicode() < 0x80 && c.isLetterOrNumber() && !taken.contains(key);
    if (!assigned && candidate) {
      marked += u'&';
      taken += key;
      assigned = true;
    }
    marked += c;
    if (c == u'&') marked += u'&';
  }
  return marked;
}

void assignAccessKeys(QMenuBar& bar) {
  const auto captionOf = [](QAction* item) {
    if (auto* command = qobject_cast<Command*>(item)) return command->caption();
    return item->menu() != nullptr ? item->menu()->title() : item->text();
  };
  const auto assign = [&](const QList<QAction*>& items) {
    QString taken;
    for (QAction* item : items) {
      if (!item->isSeparator()) item->setText(withAccessKey(captionOf(item), taken));
    }
  };
  assign(bar.actions());
  for (QAction* title : bar.actions()) {
    if (title->menu() != nullptr) assign(title->menu()->actions());
  }
}

}  // namespace wml::ui
