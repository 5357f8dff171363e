// wmlview: the page as a phone shows it, following the page file as it is saved.

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "wmlpreview/layout.h"
#include "wmlpreview/previewwindow.h"
#include "wmlpreview/screenpaint.h"
#include "wmlui/appicon.h"

namespace {

constexpr const char* kUsage =
    "usage: wmlview [--dump | --screenshot FILE.png] [--size WxH] [--card ID] [--set NAME=VALUE]...\n"
    "               [--keys KEYS] [--root DIR] [--positions] PAGE\n"
    "KEYS: up down left right select soft1 soft2 back text:WORDS, separated by spaces\n"
    "DIR: the site's root folder, which links and images may not leave (default: the page's folder)\n"
    "--positions: each click on the screen writes LINE:COLUMN of the element's source on stdout;\n"
    "             a line \"raise X Y\" on stdin brings the window up at X,Y; the end of stdin closes it\n";

struct Options {
  bool dump = false;
  bool positions = false;
  std::string screenshot;
  std::string page;
  wml::preview::StartOptions start;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "wmlview: " << message << "\n" << kUsage;
  std::exit(2);
}

Options parse(int argc, char* argv[]) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--positions") {
      o.positions = true;
    } else if (a == "--dump") {
      o.dump = true;
    } else if (a == "--screenshot") {
      o.screenshot = value();
    } else if (a == "--size") {
      const std::string v = value();
      const auto size = wml::preview::parse_size(v);
      if (!size) usage_error("--size takes WxH, such as 128x160: " + v);
      o.start.size = *size;
    } else if (a == "--card") {
      o.start.card = value();
    } else if (a == "--set") {
      const std::string v = value();
      const std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) usage_error("--set takes NAME=VALUE: " + v);
      o.start.variables[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (a == "--root") {
      o.start.root = value();
      if (!QFileInfo(QString::fromStdString(o.start.root)).isDir())
        usage_error("--root needs a folder: " + o.start.root);
    } else if (a == "--keys") {
      try {
        o.start.keys = wml::preview::parse_keys(value());
      } catch (const std::invalid_argument& e) {
        usage_error(e.what());
      }
    } else if (a.starts_with("--") || !o.page.empty()) {
      usage_error("unexpected argument " + a);
    } else {
      o.page = a;
    }
  }
  if (o.page.empty()) usage_error("no page given");
  if (o.dump && !o.screenshot.empty()) usage_error("--dump and --screenshot are two runs");
  return o;
}

// The screen after the start options, every timer run to its end after the page
// loads and after each key.
int run_without_window(const Options& o) {
  using namespace wml::preview;
  const std::string path = QFileInfo(QString::fromStdString(o.page)).absoluteFilePath().toStdString();
  if (const auto why = page_refusal(path)) {
    std::cerr << "wmlview: " << o.page << ": " << *why << "\n";
    return 1;
  }
  const auto text = read_page_text(path);
  if (!text) {
    std::cerr << "wmlview: cannot read " << o.page << "\n";
    return 1;
  }
  UserAgent agent(o.start.size, read_page_text, probe_image);
  agent.set_root(o.start.root);
  agent.load(load_deck(path, *text, o.start.root), o.start.card, o.start.variables);
  play(agent, o.start.keys);
  const Screen& screen = agent.screen();
  if (o.dump) {
    std::cout << dump(screen);
    return 0;
  }
  if (!paint_screen(screen, agent.size()).save(QString::fromStdString(o.screenshot), "PNG")) {
    std::cerr << "wmlview: cannot write " << o.screenshot << "\n";
    return 1;
  }
  return 0;
}

// The editor that started the preview, on stdin: "raise X Y" brings the window up
// there; the end of the input, the editor gone, closes it.
void follow_editor(QWidget& window) {
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
  auto pending = std::make_shared<std::string>();
  QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input, pending] {
    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      input->setEnabled(false);
      window.close();
      return;
    }
    pending->append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending->find('\n')) != std::string::npos; pending->erase(0, end + 1)) {
      int x = 0;
      int y = 0;
      if (std::sscanf(pending->substr(0, end).c_str(), "raise %d %d", &x, &y) != 2) continue;
      window.move(x, y);
      window.show();
      window.raise();
      window.activateWindow();
    }
  });
}

[[noreturn]] void out_of_memory() {
  std::fputs("wmlview: Out of memory.\n", stderr);
  std::_Exit(1);
}

// An allocation that fails in the window's event handling ends the program with
// its message, as one anywhere else does.
class Application : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }
};

int run(int argc, char* argv[]) {
  const Options options = parse(argc, argv);
  if (options.dump || !options.screenshot.empty()) {
    // No window to show: no display is needed.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    return run_without_window(options);
  }
  Application app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wmlview"));
  wml::ui::identifyProgram(wml::ui::kPreviewDesktopEntry);
  wml::preview::PreviewWindow window(QString::fromStdString(options.page), options.start);
  if (options.positions) {
    QObject::connect(&window, &wml::preview::PreviewWindow::sourceClicked,
                     [](int line, int column) { std::cout << line << ':' << column << std::endl; });
    follow_editor(window);
  }
  window.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  // Where Qt lets an exception through a function that may throw none, it ends here.
  std::set_terminate([] {
    if (const std::exception_ptr e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::bad_alloc&) {
        out_of_memory();
      } catch (...) {
      }
    }
    std::abort();
  });
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}
