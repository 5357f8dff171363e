#pragma once
// The command list `act`: actions with a name and a handler, every execution gated
// by a refresh that runs the list's update hook.

#include <QAction>
#include <QList>

#include <functional>

class QMenuBar;

namespace wml::ui {

class CommandList;

class Command : public QAction {
  Q_OBJECT
public:
  using Handler = std::function<void()>;
  using Rule = std::function<bool()>;

  Command(CommandList& list, const QString& name, const QString& caption, Handler handler);

  // Refreshes the command and runs its handler only when it is then enabled.
  // Returns whether the handler ran.
  bool execute();

  // Runs the list's update hook with this command, then the command's own rule.
  void refresh();

  // The command's own enabled state, computed on every refresh.
  void setEnabledRule(Rule rule) { rule_ = std::move(rule); }

  // The caption without an access key; a menu shows it with one (see withAccessKey).
  const QString& caption() const { return caption_; }

  // The index of the command's image in the image list, -1 for none.
  int imageIndex() const { return imageIndex_; }
  void setImage(int index, const QIcon& image);

private:
  CommandList& list_;
  QString caption_;
  Handler handler_;
  Rule rule_;
  int imageIndex_ = -1;
};

class CommandList : public QObject {
  Q_OBJECT
public:
  using UpdateHook = std::function<void(Command&)>;
  // Runs what a menu item, button or shortcut starts; the place where an error
  // that ends a command is shown.
  using Guard = std::function<void(const std::function<void()>&)>;

  CommandList(QObject* parent, UpdateHook hook, Guard guard);

  Command* add(const QString& name, const QString& caption, Command::Handler handler);
  Command& operator[](QStringView name) const;
  const QList<Command*>& commands() const { return commands_; }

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
