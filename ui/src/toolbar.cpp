#include "toolbar.h"

#include <QPainter>
#include <QToolButton>

namespace wml::ui {
namespace {

constexpr QSize kButtonSize{23, 22};
constexpr QSize kImageSize{16, 16};

}  // namespace

ToolBar::ToolBar(const QString& name, int edges, QWidget* parent) : QFrame(parent), edges_(edges) {
  setObjectName(name);
  setFocusPolicy(Qt::NoFocus);
}

QToolButton* ToolBar::placeButton(const QString& name) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setAutoRaise(false);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setIconSize(kImageSize);
  button->setFocusPolicy(Qt::NoFocus);
  const int top = (height() - kButtonSize.height()) / 2;
  button->setGeometry(QRect(QPoint(next_, top), kButtonSize));
  next_ += kButtonSize.width();
  return button;
}

QToolButton* ToolBar::addButton(const QString& name, QAction* command) {
  QToolButton* button = placeButton(name);
  button->setDefaultAction(command);
  return button;
}

QToolButton* ToolBar::addButton(const QString& name, const QIcon& icon, const std::function<void()>& clicked) {
  QToolButton* button = placeButton(name);
  button->setIcon(icon);
  connect(button, &QToolButton::clicked, this, clicked);
  return button;
}

void ToolBar::addSeparator(int width) { next_ += width; }

// Etched lines on the chosen edges, as a toolbar on the button face is drawn.
void ToolBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  const auto edge = [&](QPoint from, QPoint to, QPoint shadowOffset) {
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(from, to);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(from + shadowOffset, to + shadowOffset);
  };
  if (edges_ & Top) edge(r.topLeft(), r.topRight(), {0, 1});
  if (edges_ & Left) edge(r.topLeft(), r.bottomLeft(), {1, 0});
  if (edges_ & Bottom) edge(r.bottomLeft() - QPoint(0, 1), r.bottomRight() - QPoint(0, 1), {0, 1});
  if (edges_ & Right) edge(r.topRight() - QPoint(1, 0), r.bottomRight() - QPoint(1, 0), {1, 0});
}

}  // namespace wml::ui
