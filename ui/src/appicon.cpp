#include "wmlui/appicon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icon is part of the images' resource.
static void registerIconResource() { Q_INIT_RESOURCE(images); }

namespace wml::ui {

namespace {

QImage draw(QSvgRenderer& renderer, int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace

QImage applicationIconImage(int size) {
  registerIconResource();
  QSvgRenderer renderer(QStringLiteral(":/images/wmledit.svg"));
  return renderer.isValid() ? draw(renderer, size) : QImage();
}

// The SVG is read once for all the sizes.
QIcon applicationIcon() {
  registerIconResource();
  QSvgRenderer renderer(QStringLiteral(":/images/wmledit.svg"));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (const int size : kApplicationIconSizes) icon.addPixmap(QPixmap::fromImage(draw(renderer, size)));
  return icon;
}

void identifyProgram(const char* desktopEntry) {
  QGuiApplication::setWindowIcon(applicationIcon());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopEntry));
}

}  // namespace wml::ui
