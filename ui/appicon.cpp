#include "appicon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icon is part of the images' resource.
static void registerIconResource() { Q_INIT_RESOURCE(images); }

namespace wml::ui {

QImage applicationIconImage(int size) {
  registerIconResource();
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral(":/images/wmledit.svg"));
  if (!renderer.isValid()) return {};
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

QIcon applicationIcon() {
  QIcon icon;
  for (const int size : kApplicationIconSizes) icon.addPixmap(QPixmap::fromImage(applicationIconImage(size)));
  return icon;
}

void identifyProgram(const char* desktopEntry) {
  QGuiApplication::setWindowIcon(applicationIcon());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopEntry));
}

}  // namespace wml::ui
