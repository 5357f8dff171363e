#pragma once
// A toolbar of image buttons at fixed places: each button 23 x 22, raised, showing
// only its image and taking no focus; separators leave a gap of their width.

#include <QFrame>

#include <functional>

class QAction;
class QIcon;
class QToolButton;

namespace wml::ui {

class ToolBar : public QFrame {
  Q_OBJECT
public:
  // The edges that carry a border line.
  enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };

  ToolBar(const QString& name, int edges, QWidget* parent);

  // The next button from the left, showing and firing `command`.
  QToolButton* addButton(const QString& name, QAction* command);
  // The next button, bound to no command: always enabled, `clicked` runs on a click.
  QToolButton* addButton(const QString& name, const QIcon& icon, const std::function<void()>& clicked);
  void addSeparator(int width = 8);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QToolButton* placeButton(const QString& name);

  int edges_;
  int next_ = 0;  // the left of the next item
};

}  // namespace wml::ui
