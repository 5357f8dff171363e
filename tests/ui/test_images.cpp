// The images of the commands, menus and toolbars: each one is compiled in, is a
// well-formed 16 x 16 SVG and draws a picture on a transparent ground, sharp at
// twice the pixel density too.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <QtTest>

#include <algorithm>

#include "wmlui/imagelist.h"

using wml::ui::Image;
using wml::ui::ImageList;

namespace {

Image at(int index) { return static_cast<Image>(index); }

QString rowName(int index) { return QFileInfo(ImageList::resourcePath(at(index))).completeBaseName(); }

int visiblePixels(const QImage& image) {
  int visible = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      visible += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
  }
  return visible;
}

// The strongest colour in the picture, 0 for pure greys.
int maxSaturation(const QImage& image) {
  int most = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 255) {
        most = std::max(most, c.hsvSaturation());
      }
    }
  }
  return most;
}

// How far a picture stands out from the button face it is drawn on: the mean
// difference in lightness from the face, each pixel weighted by how much it covers.
double contrast(const QImage& image, const QColor& face) {
  double sum = 0;
  double cover = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      sum += c.alphaF() * std::abs(qGray(c.rgb()) - qGray(face.rgb()));
      cover += c.alphaF();
    }
  }
  return cover > 0 ? sum / cover : 0;
}

}  // namespace

class ImagesTest : public QObject {
  Q_OBJECT

private slots:
  void everyImageIsACompiledInSixteenPixelSvg_data();
  void everyImageIsACompiledInSixteenPixelSvg();
  void everyImageDrawsOnATransparentGroundAtEachDensity_data();
  void everyImageDrawsOnATransparentGroundAtEachDensity();
  void disabledImageLosesItsColour();
  void indexOutsideTheListHasNoImage();
  void everyDisabledImageIsClearlyGreyed_data();
  void everyDisabledImageIsClearlyGreyed();

private:
  ImageList images_;
};

void ImagesTest::everyImageIsACompiledInSixteenPixelSvg_data() {
  QTest::addColumn<int>("index");
  for (int i = 0; i < ImageList::kCount; ++i) {
    QTest::newRow(qPrintable(rowName(i))) << i;
  }
}

// A missing resource or a file that does not parse would show as a blank button.
// The pictures are drawn on a 16-pixel grid, so the canvas must be exactly that.
void ImagesTest::everyImageIsACompiledInSixteenPixelSvg() {
  QFETCH(int, index);
  const QString path = ImageList::resourcePath(at(index));
  QVERIFY2(path.startsWith(QStringLiteral(":/images/")), qPrintable(path));
  QVERIFY2(QFile::exists(path), qPrintable(path));
  const QSvgRenderer renderer(path);
  QVERIFY(renderer.isValid());
  QCOMPARE(renderer.viewBoxF(), QRectF(0, 0, 16, 16));
  QVERIFY(!images_.icon(at(index)).isNull());
}

void ImagesTest::everyImageDrawsOnATransparentGroundAtEachDensity_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<qreal>("ratio");
  for (int i = 0; i < ImageList::kCount; ++i) {
    QTest::newRow(qPrintable(rowName(i) + QStringLiteral(" 1x"))) << i << 1.0;
    QTest::newRow(qPrintable(rowName(i) + QStringLiteral(" 2x"))) << i << 2.0;
  }
}

// A toolbar button shows the picture over its own face: the corners must let it
// through. On a high-density screen the picture is drawn at full resolution,
// not a 16 x 16 bitmap blown up.
void ImagesTest::everyImageDrawsOnATransparentGroundAtEachDensity() {
  QFETCH(int, index);
  QFETCH(qreal, ratio);
  const QPixmap pixmap = images_.icon(at(index)).pixmap(QSize(16, 16), ratio);
  const int side = qRound(16 * ratio);
  QCOMPARE(pixmap.size(), QSize(side, side));
  const QImage image = pixmap.toImage();
  QVERIFY(image.hasAlphaChannel());
  for (const QPoint corner : {QPoint(0, 0), QPoint(side - 1, 0), QPoint(0, side - 1), QPoint(side - 1, side - 1)}) {
    QVERIFY2(qAlpha(image.pixel(corner)) == 0,
             qPrintable(QStringLiteral("corner %1,%2").arg(corner.x()).arg(corner.y())));
  }
  QVERIFY(visiblePixels(image) > 0);
}

// A disabled button must look disabled: the picture is greyed.
void ImagesTest::disabledImageLosesItsColour() {
  const QIcon folder = images_.icon(at(1));
  const int normal = maxSaturation(folder.pixmap(QSize(16, 16), 1.0, QIcon::Normal).toImage());
  const int disabled = maxSaturation(folder.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).toImage());
  QVERIFY2(normal > 150, qPrintable(QString::number(normal)));
  QVERIFY2(disabled < normal / 2, qPrintable(QString::number(disabled)));
}

// Commands without an image ask for none; that must not reach past the list.
void ImagesTest::indexOutsideTheListHasNoImage() {
  QVERIFY(images_.icon(at(-1)).isNull());
  QVERIFY(images_.icon(at(ImageList::kCount)).isNull());
  QVERIFY(ImageList::resourcePath(at(ImageList::kCount)).isEmpty());
}

void ImagesTest::everyDisabledImageIsClearlyGreyed_data() {
  QTest::addColumn<int>("index");
  for (int i = 0; i < ImageList::kCount; ++i) {
    QTest::newRow(qPrintable(rowName(i))) << i;
  }
}

// A disabled button must look disabled whatever its picture, the black cross of
// Delete as much as the yellow folder: greyed, a picture keeps under half of its
// contrast to the button face, and no colour.
void ImagesTest::everyDisabledImageIsClearlyGreyed() {
  QFETCH(int, index);
  const QIcon icon = images_.icon(at(index));
  const QImage normal = icon.pixmap(QSize(16, 16), 1.0, QIcon::Normal).toImage();
  const QImage disabled = icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).toImage();
  const QColor face = QApplication::palette().color(QPalette::Disabled, QPalette::Button);
  const double before = contrast(normal, face);
  const double after = contrast(disabled, face);
  QVERIFY2(after < before * 0.5, qPrintable(QStringLiteral("contrast %1, greyed %2").arg(before).arg(after)));
  QVERIFY2(maxSaturation(disabled) < 40, qPrintable(QString::number(maxSaturation(disabled))));
}

QTEST_MAIN(ImagesTest)
#include "test_images.moc"
