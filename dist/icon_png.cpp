// wml_icon_png SIZE FILE: writes the program's icon as a SIZE x SIZE PNG, for the
// icon theme; the build runs it once a size.

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "wmlui/appicon.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fputs("usage: wml_icon_png SIZE FILE\n", stderr);
    return 2;
  }
  const int size = std::atoi(argv[1]);
  const QImage image = size > 0 ? wml::ui::applicationIconImage(size) : QImage();
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "wml_icon_png: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
