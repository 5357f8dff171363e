#pragma once
// The command list `act`: actions made from rows of a table, every execution gated
// by a refresh that runs the list's update hook.

#include <QAction>
#include <QKeySequence>
#include <QList>

#include <functional>
#include <optional>

#include "wmlui/imagelist.h"

class QMenuBar;

namespace wml::ui {

class CommandList;

class Command : public QAction {
  Q_OBJECT
public:
  using Handler = std::function<void()>;
  using Rule = std::function<bool()>;

  // A row of the command table.
  struct Row {
    const char* name;
    QString caption;  // without an access key; a menu shows it with one (see withAccessKey)
    std::optional<Image> image;
    QKeySequence shortcut;
    Handler handler;
    Rule rule;  // the command's own enabled state, computed on every refresh; none for a
                // command that only the update hook enables
  };

  Command(CommandList& list, const Row& row, const ImageList& images);

  // Refreshes the command and runs its handler only when it is then enabled.
  // Returns whether the handler ran.
  bool execute();

  // Runs the list's update hook with this command, then the command's own rule.
  void refresh();

  const QString& caption() const { return caption_; }
  std::optional<Image> image() const { return image_; }

private:
  CommandList& list_;
  QString caption_;
  std::optional<Image> image_;
  Handler handler_;
  Rule rule_;
};

class CommandList : public QObject {
  Q_OBJECT
public:
  using UpdateHook = std::function<void(Command&)>;
  // Runs what a menu item, button or shortcut starts; the place where an error
  // that ends a command is shown.
  using Guard = std::function<void(const std::function<void()>&)>;

  CommandList(QObject* parent, UpdateHook hook, Guard guard);

  Command& add(const Command::Row& row, const ImageList& images);
  const QList<Command*>& commands() const { return commands_; }

  // Runs what an item bound to no command starts, as a command's handler runs.
  void run(const std::function<void()>& handler) const { guard_(handler); }

  // The idle-time refresh: commands shown by a visible widget.
  void refreshVisible();

private:
  friend class Command;

  UpdateHook hook_;
  Guard guard_;
  QList<Command*> commands_;
};

// `caption` with the access key of a menu item: the first digit or Latin letter not
// yet `taken` in its menu, which it then takes ("WML-пролог" gets W, "Карта" none).
QString withAccessKey(const QString& caption, QString& taken);

// Gives the titles of the menu bar and the items of each of its menus their access
// keys, each menu on its own.
void assignAccessKeys(QMenuBar& bar);

}  // namespace wml::ui
