// The phone screen painted: a screenful of text in every style, each character drawn
// in its cell with bold made heavier and small made lower (each glyph drawn once and
// kept, as the window paints screen after screen), beside the same cells drawn as one
// drawText each in the style's font, which is what painting a cell took before, in
// the same run. On the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

#include "wmlpreview/layout.h"
#include "wmlpreview/screenpaint.h"

namespace {

using namespace wml::preview;

constexpr ScreenSize kSizes[] = {{128, 160}, {240, 320}};

// Every row of the screen full, the styles taking turns word by word.
Screen full_screen(ScreenSize size) {
  Screen screen;
  screen.font = font_for(size);
  screen.columns = size.width / screen.font.cell_width;
  screen.rows = size.height / screen.font.line_height - 1;
  screen.title = "Text";
  const std::uint8_t styles[] = {0, kBold, kSmall, kItalic, kUnderline};
  const std::u32string words = U"Привет mmm world Жж text ";
  for (int r = 0; r < screen.rows; ++r) {
    Line line;
    for (int c = 0; c < screen.columns; ++c) {
      const auto i = static_cast<std::size_t>(r * screen.columns + c);
      line.push_back({words[i % words.size()], styles[(i / 6) % std::size(styles)]});
    }
    screen.lines.push_back(std::move(line));
  }
  return screen;
}

void BM_PaintAScreenOfText(benchmark::State& state) {
  const ScreenSize size = kSizes[state.range(0)];
  const Screen screen = full_screen(size);
  for (auto _ : state) benchmark::DoNotOptimize(paint_screen(screen, size));
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

// The baseline: each cell one drawText in the style's font, on an image of the size.
void BM_DrawTextEachCell(benchmark::State& state) {
  const ScreenSize size = kSizes[state.range(0)];
  const Screen screen = full_screen(size);
  const Font& f = screen.font;
  for (auto _ : state) {
    QImage image(size.width, size.height + soft_key_band(size), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (std::size_t r = 0; r < screen.lines.size(); ++r)
      for (std::size_t c = 0; c < screen.lines[r].size(); ++c) {
        const Cell& cell = screen.lines[r][c];
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleStrategy(QFont::NoAntialias);
        font.setPixelSize(f.pixel_size);
        font.setBold(cell.style & kBold);
        font.setItalic(cell.style & kItalic);
        font.setUnderline(cell.style & kUnderline);
        p.setFont(font);
        p.drawText(QRect(static_cast<int>(c) * f.cell_width, static_cast<int>(r + 1) * f.line_height, f.cell_width,
                         f.line_height),
                   Qt::AlignHCenter | Qt::AlignBottom, QString::fromUcs4(&cell.ch, 1));
      }
    p.end();
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

BENCHMARK(BM_PaintAScreenOfText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawTextEachCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
