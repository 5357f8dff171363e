#include "wmlpreview/screenpaint.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>

#include <map>
#include <tuple>

#include "wmlcore/utf8.h"

namespace wml::preview {

namespace {

// A phone's monochrome display: dark ink on a grey-green glass.
const QColor kGlass(0xB4, 0xC4, 0x9A);
const QColor kInk(0x1E, 0x26, 0x18);

// The phone's font, DejaVu Sans Mono, read from the files fonts-dejavu-core installs
// where the system's font list lacks it (a font cache older than the fonts), so that
// every screen is drawn in it and not in whatever font stands in.
void load_phone_font() {
  static const bool loaded = [] {
    if (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Mono"))) return true;
    for (const char* file : {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
                             "DejaVuSansMono-BoldOblique.ttf"})
      QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(file));
    return true;
  }();
  (void)loaded;
}

QFont phone_font(const Font& f, std::uint8_t style) {
  load_phone_font();
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  // Phones draw crisp pixels.
  font.setStyleStrategy(QFont::NoAntialias);
  // Small letters are lower, as wide as the others: narrower ones would run their
  // strokes together in a cell.
  const int small = std::max(6, f.pixel_size - 2);
  font.setPixelSize(style & kSmall ? small : f.pixel_size);
  if (style & kSmall) font.setStretch(100 * f.pixel_size / small);
  font.setBold(style & kBold);
  font.setItalic(style & kItalic);
  font.setUnderline(style & kUnderline);
  return font;
}

// `c` drawn in `ink` in a cell of the font, its style's font on a clear ground.
QImage glyph_in(const Font& f, std::uint8_t style, char32_t c, const QColor& ink) {
  QImage image(f.cell_width, f.line_height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(ink);
  p.setFont(phone_font(f, style));
  p.drawText(image.rect(), Qt::AlignHCenter | Qt::AlignBottom, QString::fromUcs4(&c, 1));
  return image;
}

int ink_of(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) != 0;
  return n;
}

// The plain glyph made heavier: each stroke a pixel wider to the right where that
// leaves the gap before the next stroke open, or to the left where there is no
// room on the right.
QImage embolden(const QImage& plain) {
  const auto ink = [&](int x, int y) { return x >= 0 && x < plain.width() && qAlpha(plain.pixel(x, y)) != 0; };
  for (const int side : {1, -1}) {
    QImage bold = plain;
    bool heavier = false;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) {
        const int to = x + side;
        if (to < 0 || to >= plain.width() || !ink(x, y) || ink(to, y) || ink(to + side, y)) continue;
        bold.setPixel(to, y, plain.pixel(x, y));
        heavier = true;
      }
    if (heavier) return bold;
  }
  return plain;
}

// A character as its cell shows it. At the sizes where the bold face draws the same
// strokes as the plain one, the plain glyph is made heavier instead, so bold shows.
QImage draw_glyph(const Font& f, std::uint8_t style, char32_t c, const QColor& ink) {
  QImage drawn = glyph_in(f, style, c, ink);
  if (!(style & kBold)) return drawn;
  QImage heavier = embolden(glyph_in(f, static_cast<std::uint8_t>(style & ~kBold), c, ink));
  return ink_of(heavier) > ink_of(drawn) ? heavier : drawn;
}

// The same, each glyph drawn once: a screen holds few different ones.
const QImage& cell_glyph(const Font& f, std::uint8_t style, char32_t c, const QColor& ink) {
  constexpr std::size_t kMaxGlyphs = 4096;  // past this many they are drawn anew
  using Key = std::tuple<int, int, int, std::uint8_t, char32_t, QRgb>;
  thread_local std::map<Key, QImage> drawn;
  const Key key{f.pixel_size, f.cell_width, f.line_height, style, c, ink.rgb()};
  auto it = drawn.find(key);
  if (it == drawn.end()) {
    if (drawn.size() >= kMaxGlyphs) drawn.clear();
    it = drawn.emplace(key, draw_glyph(f, style, c, ink)).first;
  }
  return it->second;
}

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
      p.drawImage(cell.topLeft(), cell_glyph(f, c.style, c.ch, focused ? kGlass : kInk));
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
