#pragma once
// A file dropped on the window: an event filter on the window and on the editor's
// viewport that takes a drag holding a local file and hands the file's path on.
// Anything else dropped on the editor (text) goes on to the editor as before.

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>

class QWidget;

namespace wml::ui {

class FileDrop final : public QObject {
  Q_OBJECT
public:
  using Opener = std::function<void(const QString& path)>;

  // Takes drops on each of `targets`, which then accept drops.
  FileDrop(std::initializer_list<QWidget*> targets, Opener open, QObject* parent);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  Opener open_;
};

}  // namespace wml::ui
