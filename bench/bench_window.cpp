// The editor window with a large page, each figure beside its baseline in the same
// run: opening a page against a bare QPlainTextEdit::setPlainText of its text;
// inserting the line break into the middle (repaint included) against a whole
// setPlainText, on the page and on one five times larger; saving against a plain
// write() + fsync() of the same bytes; and the peak memory of the program with the
// page open against a bare widget holding the same text (measured in child processes).
// Highlighting and live marks: opening the page with highlighting against the same
// window without it (each open painted once, as the user sees it); a keystroke in
// the middle of the page with highlighting and the live check attached against the
// window without them and against the bare widget, and with a mark on every line;
// the highlighting of the lines not shown, which follows in idle slices; the check
// of the page in its worker, from the request to the marks, against the check of the
// editor's text as it is held; and the live check of a WMLScript file against
// starting /bin/true.
// A page on one line, as generated pages often come, of 1 MiB and 6 MiB: opening it
// painted once, and a keystroke in its middle, against a bare QPlainTextEdit given
// the same text and the same keystroke; and the marks of a finding at every card
// shown, from the request of the check to the marks, against the same findings on
// the same page with its line breaks.
// Finding on a 50 MiB page: a search that finds nothing, from the find bar as F3
// runs it, against QString::indexOf of the same pattern over the same text; the
// same search as the first after an edit, which takes its copy of the text first;
// and replace all of 100,000 matches, one undo step, against QString::replace on
// the same text.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "sample_page.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagefile.h"
#include "wmlui/commands.h"
#include "wmlui/findbar.h"
#include "wmlui/highlighter.h"
#include "wmlui/livecheck.h"
#include "wmlui/prompter.h"
#include "wmlui/sourceedit.h"
#include "wmlui/umain.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr QSize kEditorSize{633, 290};

struct Page {
  std::string folder;
  std::string path;     // the page file
  std::string letters;  // its text as the editor holds it, one byte a letter
  QString widgetText;   // the same as the widget holds it
  std::size_t fileBytes = 0;

  // The page with its line breaks, or with none when `oneLine`.
  explicit Page(std::size_t bytes, bool oneLine = false) {
    folder = (std::filesystem::temp_directory_path() / "wmlwindow-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    path = folder + "/page.wml";
    std::string wap = wml::bench::make_page(bytes);
    if (oneLine) std::erase_if(wap, [](char c) { return c == '\r' || c == '\n'; });
    fileBytes = wap.size();
    wml::write_page(path, wap);
    letters = wml::crlf_breaks(wml::convert_wap_to_ansi(wap));
    wml::write_page(folder + "/letters.txt", letters);
    widgetText = wml::ui::widgetText(letters);
  }
  ~Page() { std::filesystem::remove_all(folder); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
};

Page& page(std::size_t mib) {
  static std::map<std::size_t, std::unique_ptr<Page>> pages;
  auto& p = pages[mib];
  if (!p) p = std::make_unique<Page>(mib * kMiB);
  return *p;
}

Page& oneLinePage(std::size_t mib) {
  static std::map<std::size_t, std::unique_ptr<Page>> pages;
  auto& p = pages[mib];
  if (!p) p = std::make_unique<Page>(mib * kMiB, true);
  return *p;
}

// The open dialog always answers with one page; nothing else is ever asked.
struct PagePrompter final : wml::ui::Prompter {
  explicit PagePrompter(QString path) : path_(std::move(path)) {}
  bool openFile(wml::ui::FileDialogState& dialog) override {
    dialog.fileName = path_;
    return true;
  }
  bool saveFile(wml::ui::FileDialogState&) override { return false; }
  bool askYesNo(const QString&, const QString&) override { return false; }
  bool askNoYes(const QString&, const QString&) override { return false; }
  void showError(const QString&, const QString& message) override {
    std::fprintf(stderr, "error: %s\n", message.toUtf8().constData());
    std::abort();
  }
  void showInformation(const QString&, const QString&) override {}

private:
  QString path_;
};

struct OpenWindow {
  wml::ui::TForm1 form;
  QPlainTextEdit& source;

  explicit OpenWindow(const Page& p)
      : form({QStringLiteral("wmledit")}, std::make_unique<PagePrompter>(QString::fromStdString(p.path))),
        source(*form.findChild<QPlainTextEdit*>(QStringLiteral("source"))) {
    form.show();
    QCoreApplication::processEvents();
    open();
  }
  void open() { form.findChild<wml::ui::Command*>(QStringLiteral("openfile"))->trigger(); }
};

struct BareWidget {
  QPlainTextEdit widget;
  BareWidget() {
    widget.resize(kEditorSize);
    widget.show();
    QCoreApplication::processEvents();
  }
};

void BM_OpenPage(benchmark::State& state) {
  Page& p = page(10);
  OpenWindow w(p);
  for (auto _ : state) {
    w.open();
    benchmark::DoNotOptimize(w.source.document()->characterCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.fileBytes));
}

void BM_Baseline_BareSetPlainText(benchmark::State& state) {
  Page& p = page(10);
  BareWidget bare;
  for (auto _ : state) {
    bare.widget.setPlainText(p.widgetText);
    benchmark::DoNotOptimize(bare.widget.document()->characterCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.fileBytes));
}

void BM_InsertBreakInMiddle(benchmark::State& state) {
  Page& p = page(static_cast<std::size_t>(state.range(0)));
  OpenWindow w(p);
  QTextCursor middle(w.source.document()->findBlockByNumber(w.source.document()->blockCount() / 2));
  w.source.setTextCursor(middle);
  for (auto _ : state) {
    w.form.ToolButton13Click();
    w.source.viewport()->repaint();
  }
}

void BM_Baseline_WholeSetPlainText(benchmark::State& state) {
  Page& p = page(static_cast<std::size_t>(state.range(0)));
  BareWidget bare;
  for (auto _ : state) {
    bare.widget.setPlainText(p.widgetText);
    bare.widget.viewport()->repaint();
  }
}

void BM_SavePage(benchmark::State& state) {
  Page& p = page(10);
  OpenWindow w(p);
  for (auto _ : state) w.form.savefileExecute();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.fileBytes));
}

void BM_Baseline_PlainWrite(benchmark::State& state) {
  Page& p = page(10);
  const std::string wap = wml::convert_ansi_to_wap(p.letters);
  const std::string target = p.folder + "/plain.wml";
  for (auto _ : state) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, wap.data(), wap.size()) != static_cast<ssize_t>(wap.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wap.size()));
}

// Peak resident memory of a child process, in MiB.
double childPeak(const char* mode, const Page& p) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --peak " + mode + " '" + p.folder + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  pclose(child);
  return static_cast<double>(kib) / 1024.0;
}

void BM_PeakMemory(benchmark::State& state) {
  Page& p = page(10);
  double window = 0;
  double bare = 0;
  for (auto _ : state) {
    window = childPeak("window", p);
    bare = childPeak("bare", p);
  }
  state.counters["window_MiB"] = window;
  state.counters["bare_widget_MiB"] = bare;
  state.counters["ratio"] = bare > 0 ? window / bare : 0;
}

// The window without highlighting and live marks, as a baseline for them.
void removeAids(OpenWindow& w) {
  delete w.form.findChild<wml::ui::Highlighter*>();
  delete w.form.findChild<wml::ui::LiveCheck*>();
}

void openPainted(benchmark::State& state, bool highlighted) {
  Page& p = page(10);
  OpenWindow w(p);
  if (!highlighted) removeAids(w);
  for (auto _ : state) {
    w.open();
    w.source.viewport()->repaint();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.fileBytes));
}

void BM_OpenPageHighlighted(benchmark::State& state) { openPainted(state, true); }
void BM_Baseline_OpenPageUnhighlighted(benchmark::State& state) { openPainted(state, false); }

// A letter typed in the middle of the page and painted, then taken back with
// Backspace, so the line stays the same length: each iteration is one keystroke.
void typeInMiddle(benchmark::State& state, QPlainTextEdit& widget) {
  QTextCursor middle(widget.document()->findBlockByNumber(widget.document()->blockCount() / 2));
  middle.movePosition(QTextCursor::EndOfBlock);
  widget.setTextCursor(middle);
  widget.setFocus();
  bool typed = false;
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, typed ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier,
                    typed ? QString() : QStringLiteral("a"));
    QApplication::sendEvent(&widget, &press);
    widget.viewport()->repaint();
    typed = !typed;
  }
}

void BM_KeystrokeHighlightedAndChecked(benchmark::State& state) {
  OpenWindow w(page(10));
  typeInMiddle(state, w.source);
}

void BM_Baseline_KeystrokeWindowWithoutAids(benchmark::State& state) {
  OpenWindow w(page(10));
  removeAids(w);
  typeInMiddle(state, w.source);
}

void BM_Baseline_KeystrokeBareWidget(benchmark::State& state) {
  Page& p = page(10);
  BareWidget bare;
  bare.widget.setPlainText(p.widgetText);
  typeInMiddle(state, bare.widget);
}

// The same keystroke on the page with a finding on every line: `shown_ms` is the time
// from the request of the check to its marks, which a fake checker finds at once.
void BM_KeystrokeWithAMarkOnEveryLine(benchmark::State& state) {
  OpenWindow w(page(10));
  auto& check = *w.form.findChild<wml::ui::LiveCheck*>();
  const auto lines = static_cast<std::uint32_t>(w.source.document()->blockCount());
  check.setChecker([lines](std::string_view, const wml::deck::CheckOptions&) {
    wml::deck::Report report;
    for (std::uint32_t line = 1; line <= lines; ++line) {
      report.diagnostics.push_back({{}, wml::deck::Severity::Warning, {line, 2, 0}, "a finding"});
    }
    return report;
  });
  QEventLoop loop;
  QObject::connect(&check, &wml::ui::LiveCheck::checked, &loop, &QEventLoop::quit);
  QElapsedTimer shown;
  shown.start();
  check.checkNow();
  loop.exec();
  state.counters["shown_ms"] = static_cast<double>(shown.nsecsElapsed()) / 1e6;
  state.counters["marks"] = lines;
  typeInMiddle(state, w.source);
}

// The lines not shown, highlighted in idle slices after the open.
void BM_HighlightRestInIdle(benchmark::State& state) {
  Page& p = page(10);
  OpenWindow w(p);
  const auto& highlighter = *w.form.findChild<wml::ui::Highlighter*>();
  for (auto _ : state) {
    state.PauseTiming();
    w.open();
    w.source.viewport()->repaint();
    state.ResumeTiming();
    while (!highlighter.complete()) QCoreApplication::processEvents();
  }
}

// From the request to the marks shown, the check running in its worker; `ui_ms` is
// the part spent in the UI thread, taking the snapshot.
void checkInWorker(benchmark::State& state, bool editorText) {
  Page& p = page(10);
  OpenWindow w(p);
  auto& check = *w.form.findChild<wml::ui::LiveCheck*>();
  if (editorText)
    check.setChecker([](std::string_view text, const wml::deck::CheckOptions& o) { return wml::deck::check(text, o); });
  QEventLoop loop;
  QObject::connect(&check, &wml::ui::LiveCheck::checked, &loop, &QEventLoop::quit);
  double uiMs = 0;
  for (auto _ : state) {
    QElapsedTimer ui;
    ui.start();
    check.checkNow();
    uiMs += static_cast<double>(ui.nsecsElapsed()) / 1e6;
    loop.exec();
  }
  state.counters["ui_ms"] = uiMs / static_cast<double>(state.iterations());
}

// The live check, which judges the page file Save would write as the deck reader
// reads it, against the check of the editor's text as it is held.
void BM_CheckInWorker(benchmark::State& state) { checkInWorker(state, false); }
void BM_Baseline_CheckInWorkerEditorText(benchmark::State& state) { checkInWorker(state, true); }

// The live check of a WMLScript file of 100 functions, the gateway's compiler run in
// its child, against starting /bin/true and waiting for it.
void BM_LiveCheckScript(benchmark::State& state) {
  std::string script;
  for (int i = 0; i < 100; ++i) {
    script += "extern function f" + std::to_string(i) + "(a, b) {\r\n  var r = a + b * " + std::to_string(i) +
              ";\r\n  WMLBrowser.setVar(\"r\", r);\r\n  WMLBrowser.refresh();\r\n}\r\n";
  }
  wml::deck::CheckOptions options;
  options.page_path = "calc.wmls";
  for (auto _ : state) benchmark::DoNotOptimize(wml::ui::checkStoredPage(script, options));
}
void BM_Baseline_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::system("/bin/true"));
}

// Opening the one-line page, painted once, against the bare widget given its text.
void BM_OpenOneLinePage(benchmark::State& state) {
  Page& p = oneLinePage(static_cast<std::size_t>(state.range(0)));
  OpenWindow w(p);
  for (auto _ : state) {
    w.open();
    w.source.viewport()->repaint();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.fileBytes));
}

void BM_Baseline_BareOpenOneLinePage(benchmark::State& state) {
  Page& p = oneLinePage(static_cast<std::size_t>(state.range(0)));
  BareWidget bare;
  for (auto _ : state) {
    bare.widget.setPlainText(p.widgetText);
    bare.widget.viewport()->repaint();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.fileBytes));
}

// A letter typed in the middle of the one line and painted, then taken back.
void typeInMiddleOfLine(benchmark::State& state, QPlainTextEdit& widget) {
  QTextCursor middle(widget.document());
  middle.setPosition(widget.document()->characterCount() / 2);
  widget.setTextCursor(middle);
  widget.setFocus();
  widget.viewport()->repaint();
  bool typed = false;
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, typed ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier,
                    typed ? QString() : QStringLiteral("a"));
    QApplication::sendEvent(&widget, &press);
    widget.viewport()->repaint();
    typed = !typed;
  }
}

void BM_KeystrokeOneLinePage(benchmark::State& state) {
  OpenWindow w(oneLinePage(static_cast<std::size_t>(state.range(0))));
  w.source.viewport()->repaint();
  typeInMiddleOfLine(state, w.source);
}

void BM_Baseline_KeystrokeOneLineBareWidget(benchmark::State& state) {
  Page& p = oneLinePage(static_cast<std::size_t>(state.range(0)));
  BareWidget bare;
  bare.widget.setPlainText(p.widgetText);
  bare.widget.viewport()->repaint();
  typeInMiddleOfLine(state, bare.widget);
}

// A finding at every card's tag, at its line and column, found at once.
wml::deck::Report findingAtEveryCard(std::string_view text, const wml::deck::CheckOptions&) {
  wml::deck::Report report;
  std::uint32_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    } else if (text.compare(i, 5, "<card") == 0) {
      const auto column = static_cast<std::uint32_t>(i - lineStart + 1);
      report.diagnostics.push_back({{}, wml::deck::Severity::Warning, {line, column, 0}, "a card"});
    }
  }
  return report;
}

void marksShown(benchmark::State& state, const Page& p) {
  OpenWindow w(p);
  w.source.viewport()->repaint();
  auto& check = *w.form.findChild<wml::ui::LiveCheck*>();
  check.setChecker(findingAtEveryCard);
  QEventLoop loop;
  QObject::connect(&check, &wml::ui::LiveCheck::checked, &loop, &QEventLoop::quit);
  for (auto _ : state) {
    check.checkNow();
    loop.exec();
  }
  state.counters["marks"] = static_cast<double>(findingAtEveryCard(p.letters, {}).diagnostics.size());
}

void BM_MarksShownOneLinePage(benchmark::State& state) {
  marksShown(state, oneLinePage(static_cast<std::size_t>(state.range(0))));
}

void BM_Baseline_MarksShownPageOfLines(benchmark::State& state) {
  marksShown(state, page(static_cast<std::size_t>(state.range(0))));
}

// The find bar of window `w` with `pattern` in its field, matching case or not.
wml::ui::FindBar& findBarWith(OpenWindow& w, const QString& pattern, bool matchCase) {
  auto& bar = *w.form.findChild<wml::ui::FindBar*>();
  bar.openFind();
  w.form.findChild<QLineEdit*>(QStringLiteral("findText"))->setText(pattern);
  w.form.findChild<QCheckBox*>(QStringLiteral("matchCase"))->setChecked(matchCase);
  return bar;
}

const QString kAbsent = QStringLiteral("Жъёх");

// F3 with a pattern that is nowhere on the page, from its start: one pass over it.
void BM_FindNothing(benchmark::State& state) {
  OpenWindow w(page(50));
  auto& bar = findBarWith(w, kAbsent, state.range(0) != 0);
  w.source.moveCursor(QTextCursor::Start);
  for (auto _ : state) bar.findNext();
  state.counters["characters"] = static_cast<double>(w.source.document()->characterCount());
}

void BM_Baseline_IndexOfNothing(benchmark::State& state) {
  const QString text = page(50).widgetText;
  const Qt::CaseSensitivity cs = state.range(0) != 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (auto _ : state) benchmark::DoNotOptimize(text.indexOf(kAbsent, 0, cs));
}

// The same search as the first after a keystroke: the bar copies the text again.
void BM_FindNothingAfterAnEdit(benchmark::State& state) {
  OpenWindow w(page(50));
  auto& bar = findBarWith(w, kAbsent, false);
  for (auto _ : state) {
    state.PauseTiming();
    w.source.moveCursor(QTextCursor::Start);
    w.source.textCursor().insertText(QStringLiteral("a"));
    w.source.moveCursor(QTextCursor::Start);
    state.ResumeTiming();
    bar.findNext();
  }
}

// The page with its first 100,000 "<br/>" written "<br />".
const QString& pageOf100000Matches() {
  static const QString text = [] {
    QString t = page(50).widgetText;
    qsizetype at = 0;
    for (int n = 0; n < 100000; ++n) {
      at = t.indexOf(QStringLiteral("<br/>"), at);
      if (at < 0) std::abort();
      t.replace(at, 5, QStringLiteral("<br />"));
      at += 6;
    }
    return t;
  }();
  return text;
}

// Replace all of 100,000 matches in the window, then Ctrl+Z (not timed) to have
// them back.
void BM_ReplaceAll100000(benchmark::State& state) {
  OpenWindow w(page(50));
  w.source.setPlainText(pageOf100000Matches());
  auto& bar = findBarWith(w, QStringLiteral("<br />"), true);
  w.form.findChild<QLineEdit*>(QStringLiteral("replaceText"))->setText(QStringLiteral("<br/>"));
  for (auto _ : state) {
    bar.replaceAll();
    state.PauseTiming();
    w.source.undo();
    state.ResumeTiming();
  }
}

void BM_Baseline_QStringReplace100000(benchmark::State& state) {
  const QString& text = pageOf100000Matches();
  for (auto _ : state) {
    QString t = text;
    t.replace(QStringLiteral("<br />"), QStringLiteral("<br/>"));
    benchmark::DoNotOptimize(t.size());
  }
}

BENCHMARK(BM_OpenPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BareSetPlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBreakInMiddle)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_WholeSetPlainText)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPageHighlighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_OpenPageUnhighlighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeHighlightedAndChecked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_KeystrokeWindowWithoutAids)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_KeystrokeBareWidget)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeWithAMarkOnEveryLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightRestInIdle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckInWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_CheckInWorkerEditorText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveCheckScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_SpawnTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOneLinePage)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BareOpenOneLinePage)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeOneLinePage)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_KeystrokeOneLineBareWidget)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarksShownOneLinePage)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_MarksShownPageOfLines)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNothing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_IndexOfNothing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNothingAfterAnEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_QStringReplace100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The child of BM_PeakMemory: the program with the page open, or a bare widget
// given the page's text; prints its peak resident memory in KiB.
int peakChild(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argv[2];
  const std::string folder = argv[3];
  std::unique_ptr<QWidget> shown;
  if (mode == "window") {
    auto form =
        std::make_unique<wml::ui::TForm1>(QStringList{QStringLiteral("wmledit")},
                                          std::make_unique<PagePrompter>(QString::fromStdString(folder + "/page.wml")));
    form->show();
    form->findChild<wml::ui::Command*>(QStringLiteral("openfile"))->trigger();
    shown = std::move(form);
  } else {
    auto widget = std::make_unique<QPlainTextEdit>();
    widget->resize(kEditorSize);
    widget->show();
    widget->setPlainText(wml::ui::widgetText(wml::read_page(folder + "/letters.txt")));
    shown = std::move(widget);
  }
  QCoreApplication::processEvents();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 4 && std::string_view(argv[1]) == "--peak") return peakChild(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
