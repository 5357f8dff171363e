#include "wmlpreview/screenpaint.h"

#include <QImageReader>
#include <QPainter>

#include "wmlcore/utf8.h"

namespace wml::preview {

namespace {

// A phone's monochrome display: dark ink on a grey-green glass.
const QColor kGlass(0xB4, 0xC4, 0x9A);
const QColor kInk(0x1E, 0x26, 0x18);

QFont phone_font(const Font& f, std::uint8_t style) {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  // Phones draw crisp pixels.
  font.setStyleStrategy(QFont::NoAntialias);
  font.setPixelSize(style & kSmall ? std::max(6, f.pixel_size - 2) : f.pixel_size);
  font.setBold(style & kBold);
  font.setItalic(style & kItalic);
  font.setUnderline(style & kUnderline);
  return font;
}

QString qt_text(char32_t c) { return QString::fromUcs4(&c, 1); }
QString qt_text(const std::u32string& s) { return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())); }


}  // namespace

int soft_key_band(ScreenSize size) { return font_for(size).line_height + 3; }

QImage paint_screen(const Screen& screen, ScreenSize size) {
  const Font f = screen.font;
  const int band = soft_key_band(size);
  QImage image(size.width, size.height + band, QImage::Format_RGB32);
  image.fill(kGlass);
  QPainter p(&image);

  // The title bar.
  p.fillRect(0, 0, size.width, f.line_height, kInk);
  p.setPen(kGlass);
  p.setFont(phone_font(f, kBold));
  // The title and the soft keys take as many characters as a row of the screen.
  const auto cells = static_cast<std::size_t>(screen.columns);
  p.drawText(QRect(1, 0, size.width - 2, f.line_height), Qt::AlignCenter,
             qt_text(shorten(utf8_decode(screen.title), cells)));

  p.setClipRect(0, f.line_height, size.width, size.height - f.line_height);
  for (int r = screen.top; r < screen.top + screen.rows + 1 && r < static_cast<int>(screen.lines.size()); ++r) {
    const int y = (r - screen.top + 1) * f.line_height;
    const auto& line = screen.lines[static_cast<std::size_t>(r)];
    const std::size_t from = first_column(screen, line);
    for (std::size_t col = 0; from + col < line.size() && col <= static_cast<std::size_t>(screen.columns); ++col) {
      const Cell& c = line[from + col];
      const QRect cell(static_cast<int>(col) * f.cell_width, y, f.cell_width, f.line_height);
      const bool focused = c.focusable >= 0 && screen.focus && static_cast<std::size_t>(c.focusable) == *screen.focus;
      if (focused) p.fillRect(cell, kInk);
      if (c.ch == U' ' || c.ch == U'\u00A0') continue;
      p.setPen(focused ? kGlass : kInk);
      p.setFont(phone_font(f, c.style));
      p.drawText(cell, Qt::AlignHCenter | Qt::AlignBottom, qt_text(c.ch));
    }
  }
  for (const Picture& pic : screen.pictures) {
    const int y = (pic.row - screen.top + 1) * f.line_height + pic.y;
    QImageReader reader(QString::fromStdString(pic.path));
    QImage img = reader.read();
    if (img.isNull()) continue;
    // The link a picture stands in shows its focus as the picture inverted, framed.
    const bool focused = pic.focusable >= 0 && screen.focus && static_cast<std::size_t>(pic.focusable) == *screen.focus;
    const QRect at(pic.x, y, pic.width, pic.height);
    if (focused) {
      img = img.scaled(at.size()).convertToFormat(QImage::Format_RGB32);
      img.invertPixels();
    }
    p.drawImage(at, img);
    if (focused) {
      p.setPen(kInk);
      p.drawRect(at.adjusted(-1, -1, 0, 0));
    }
  }
  p.setClipping(false);

  // The soft keys under the glass.
  p.fillRect(0, size.height, size.width, band, kInk);
  p.setPen(kGlass);
  p.setFont(phone_font(f, kBold));
  const QRect keys(2, size.height + 1, size.width - 4, band - 2);
  const auto [soft1, soft2] = fit_soft_keys(utf8_decode(screen.soft1), utf8_decode(screen.soft2), cells);
  p.drawText(keys, Qt::AlignLeft | Qt::AlignVCenter, qt_text(soft1));
  p.drawText(keys, Qt::AlignRight | Qt::AlignVCenter, qt_text(soft2));
  return image;
}

std::optional<Pixels> probe_image(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QSize size = reader.size();
  if (size.isValid()) return Pixels{size.width(), size.height()};
  const QImage image = reader.read();  // formats that give no size before reading
  if (image.isNull()) return std::nullopt;
  return Pixels{image.width(), image.height()};
}

Hit hit_test(const Screen& screen, ScreenSize size, int x, int y) {
  Hit hit;
  if (x < 0 || y < 0 || x >= size.width) return hit;
  if (y >= size.height) {
    if (y < size.height + soft_key_band(size)) hit.soft_key = x < size.width / 2 ? Key::Soft1 : Key::Soft2;
    return hit;
  }
  const int row = y / screen.font.line_height - 1 + screen.top;
  if (y < screen.font.line_height || row >= static_cast<int>(screen.lines.size())) return hit;
  for (const Picture& pic : screen.pictures) {
    const int top = (pic.row - screen.top + 1) * screen.font.line_height + pic.y;
    if (pic.focusable >= 0 && x >= pic.x && x < pic.x + pic.width && y >= top && y < top + pic.height) {
      hit.focusable = static_cast<std::size_t>(pic.focusable);
      return hit;
    }
  }
  const auto& line = screen.lines[static_cast<std::size_t>(row)];
  const auto col = static_cast<std::size_t>(x / screen.font.cell_width) + first_column(screen, line);
  if (col < line.size() && line[col].focusable >= 0) hit.focusable = static_cast<std::size_t>(line[col].focusable);
  return hit;
}

}  // namespace wml::preview
