#include "wmlui/imagelist.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <memory>
#include <string_view>

// Registers the compiled-in images. The call also makes the linker keep the
// resource's object file when this file reaches a program through a static library.
static void registerImageResources() { Q_INIT_RESOURCE(images); }

namespace wml::ui {
namespace {

constexpr std::array<std::string_view, ImageList::kCount> kNames = {
    "00-newfile",   "01-open",     "02-save",   "03-cut",       "04-copy",      "05-paste",   "06-undo",
    "07-delete",    "08-find",     "09-format", "10-card",      "11-bold",      "12-italic",  "13-underline",
    "14-fontcolor", "15-fontsize", "16-spread", "17-paragraph", "18-linebreak", "19-nobreak", "20-window",
    "21-anchor",    "22-button",   "23-image",  "24-back",      "25-prolog",
};
static_assert(static_cast<int>(Image::GreenPages) + 1 == ImageList::kCount, "one file per image");

// The place of an image in the list, -1 for a value outside it.
int indexOf(Image image) {
  const int index = static_cast<int>(image);
  return index >= 0 && index < ImageList::kCount ? index : -1;
}

// The share of its contrast to the button face that a greyed picture keeps.
constexpr int kGreyedContrastPercent = 35;

// The picture of a disabled button: every pixel grey, its lightness moved most of
// the way to the button face's. A black picture fades as clearly as a coloured
// one; the style's own greying leaves black nearly black.
QImage greyed(const QImage& picture) {
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int face = qGray(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Button).rgb());
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grey = face + (qGray(line[x]) - face) * kGreyedContrastPercent / 100;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
    }
  }
  return image;
}

// Draws the picture at exactly the requested pixel size, so it stays sharp on a
// high-density screen where a 16 x 16 bitmap would be blown up and blurred.
class SvgIconEngine final : public QIconEngine {
public:
  explicit SvgIconEngine(std::shared_ptr<QSvgRenderer> renderer) : renderer_(std::move(renderer)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer_->render(&painter);
    painter.end();
    if (mode == QIcon::Disabled) {
      return QPixmap::fromImage(greyed(image));
    }
    QPixmap drawn = QPixmap::fromImage(std::move(image));
    // The highlighted (selected) and active forms come from the style, as for
    // any other icon.
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QStyleOption option;
      option.palette = QApplication::palette();
      drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }
    return drawn;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    QPixmap drawn = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
    drawn.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, drawn);
  }

  QIconEngine* clone() const override { return new SvgIconEngine(renderer_); }
  QString key() const override { return QStringLiteral("wmledit-svg"); }

private:
  std::shared_ptr<QSvgRenderer> renderer_;
};

}  // namespace

ImageList::ImageList() {
  registerImageResources();
  for (int i = 0; i < kCount; ++i) {
    auto renderer = std::make_shared<QSvgRenderer>(resourcePath(static_cast<Image>(i)));
    if (renderer->isValid()) {
      icons_[static_cast<std::size_t>(i)] = QIcon(new SvgIconEngine(std::move(renderer)));
    }
  }
}

QIcon ImageList::icon(Image image) const {
  const int index = indexOf(image);
  if (index < 0) {
    return {};
  }
  return icons_[static_cast<std::size_t>(index)];
}

QString ImageList::resourcePath(Image image) {
  const int index = indexOf(image);
  if (index < 0) {
    return {};
  }
  const std::string_view name = kNames[static_cast<std::size_t>(index)];
  return QStringLiteral(":/images/%1.svg").arg(QLatin1String(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace wml::ui
