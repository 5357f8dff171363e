// The recovery copy of a window's text, each figure beside its baseline in the same
// run: reading the editor's text out of the widget against a memcpy of as many
// bytes, and the whole copy (text read, written and made durable through the core's
// page writer) against a plain write() + fsync() of the
// same bytes into one file, as `cp` + `sync` do. Pages of 1 MiB and 50 MiB.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "sample_page.h"
#include "wmlcore/convert.h"
#include "wmlui/recovery.h"
#include "wmlui/sourceedit.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A window's editor holding the text of a page of `bytes` in file form.
struct Held {
  std::unique_ptr<wml::ui::SourceEdit> widget = std::make_unique<wml::ui::SourceEdit>();
  std::unique_ptr<wml::ui::WidgetEditor> editor = std::make_unique<wml::ui::WidgetEditor>(*widget);
  std::string text;
};

Held& held(std::size_t bytes) {
  static std::map<std::size_t, Held> pages;
  auto [at, added] = pages.try_emplace(bytes);
  if (added) {
    at->second.text = wml::convert_wap_to_ansi(wml::bench::make_page(bytes));
    at->second.editor->setText(at->second.text);
  }
  return at->second;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

void BM_EditorText(benchmark::State& state) {
  Held& h = held(static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(h.editor->text());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.text.size()));
}

void BM_Memcpy(benchmark::State& state) {
  Held& h = held(static_cast<std::size_t>(state.range(0)) * kMiB);
  std::string out(h.text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), h.text.data(), h.text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.text.size()));
}

void BM_RecoveryCopy(benchmark::State& state) {
  Held& h = held(static_cast<std::size_t>(state.range(0)) * kMiB);
  wml::ui::Recovery recovery(
      folder().filePath(QStringLiteral("recovery")), *h.widget->document(), [&h] { return h.editor->text(); },
      [] { return QStringLiteral("/home/user/page.wml"); }, [](const QString&) { std::abort(); });
  for (auto _ : state) {
    recovery.differsFromPage();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.text.size()));
}

void BM_WriteFsync(benchmark::State& state) {
  Held& h = held(static_cast<std::size_t>(state.range(0)) * kMiB);
  const std::string path = folder().filePath(QStringLiteral("plain")).toStdString();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, h.text.data(), h.text.size()) != static_cast<ssize_t>(h.text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.text.size()));
}

BENCHMARK(BM_EditorText)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryCopy)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFsync)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
