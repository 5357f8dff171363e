// wmlview: the page as a phone shows it, following the page file as it is saved.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "commandline.h"
#include "wmldeck/reader.h"
#include "wmli18n/messages.h"
#include "wmlpreview/fetch.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/previewwindow.h"
#include "wmlpreview/published.h"
#include "wmlpreview/screenpaint.h"
#include "wmlui/appicon.h"

namespace {

// The usage lines and what their words mean, in the user's language.
// clang-format off
constexpr const char* kUsage = N_(
    "usage: wmlview [--dump | --screenshot FILE.png] [--size WxH] [--card ID] [--set NAME=VALUE]...\n"
    "               [--keys KEYS] [--root DIR] [--charset NAME] [--strict] [--base URL] [--user-agent TEXT]\n"
    "               [--positions] PAGE\n"
    "       wmlview -h | --help | -V | --version\n"
    "KEYS: up down left right select soft1 soft2 back text:WORD text:\"SOME WORDS\", separated by spaces\n"
    "DIR: the site's root folder, which links and images may not leave (default: the page's folder)\n"
    "NAME: the encoding the pages are read in, as an HTTP charset gives it (default: as each page says)\n"
    "--strict: a deck with an error shows its first error in place of the card\n"
    "PAGE: a page file, or the http: address of a deck on a server\n"
    "URL: the http: address PAGE, a file, stands at on a server: its relative links go there\n"
    "--positions: each click on the screen writes LINE:COLUMN of the element's source on stdout;\n"
    "             a line \"raise X Y\" on stdin brings the window up at X,Y; the end of stdin closes it\n");
// clang-format on

struct Options {
  bool dump = false;
  bool positions = false;
  std::string screenshot;
  std::string page;
  wml::preview::StartOptions start;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "wmlview: " << message << "\n" << wml::translated(kUsage);
  std::exit(2);
}

// The command line, read before any application is made, so --help and --version
// need no display. Options come in any order before and after the page, their
// values apart or joined ("--size=128x160"); after "--" every argument is the page.
Options parse(int argc, char* argv[]) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, {});
  const QCommandLineOption version({"V", "version"}, {});
  const QCommandLineOption dump("dump", {});
  const QCommandLineOption screenshot("screenshot", {}, "FILE");
  const QCommandLineOption size("size", {}, "WxH");
  const QCommandLineOption card("card", {}, "ID");
  const QCommandLineOption set("set", {}, "NAME=VALUE");
  const QCommandLineOption root("root", {}, "DIR");
  const QCommandLineOption keys("keys", {}, "KEYS");
  const QCommandLineOption charset("charset", {}, "NAME");
  const QCommandLineOption strict("strict", {});
  const QCommandLineOption base("base", {}, "URL");
  const QCommandLineOption user_agent("user-agent", {}, "TEXT");
  const QCommandLineOption positions("positions", {});
  parser.addOptions(
      {help, version, dump, screenshot, size, card, set, root, keys, charset, strict, base, user_agent, positions});
  const QStringList arguments = wml::app::arguments_of(argc, argv);
  const bool parsed = parser.parse(arguments);
  if (parser.isSet(help)) {
    std::cout << wml::translated(kUsage);
    std::exit(0);
  }
  if (parser.isSet(version)) {
    std::cout << "wmlview " WML_VERSION "\n";
    std::exit(0);
  }
  if (!parsed) usage_error(wml::app::refusal(parser, arguments).toStdString());
  Options o;
  o.dump = parser.isSet(dump);
  o.positions = parser.isSet(positions);
  o.screenshot = parser.value(screenshot).toStdString();
  if (parser.isSet(size)) {
    const std::string v = parser.value(size).toStdString();
    const auto wh = wml::preview::parse_size(v);
    if (!wh) usage_error(wml::translated("--size takes WxH, such as 128x160: ") + v);
    o.start.size = *wh;
  }
  if (parser.isSet(card)) o.start.card = parser.value(card).toStdString();
  for (const QString& value : parser.values(set)) {
    const std::string v = value.toStdString();
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) usage_error(wml::translated("--set takes NAME=VALUE: ") + v);
    o.start.variables[v.substr(0, eq)] = v.substr(eq + 1);
  }
  if (parser.isSet(root)) {
    o.start.root = parser.value(root).toStdString();
    if (!QFileInfo(QString::fromStdString(o.start.root)).isDir())
      usage_error(wml::translated("--root needs a folder: ") + o.start.root);
  }
  if (parser.isSet(charset)) {
    o.start.charset = parser.value(charset).toStdString();
    if (!wml::deck::readable_encoding(o.start.charset))
      usage_error(wml::translated("--charset names no encoding known here: ") + o.start.charset);
  }
  o.start.strict = parser.isSet(strict);
  if (parser.isSet(base)) {
    o.start.base = parser.value(base).toStdString();
    if (!wml::preview::is_web_address(o.start.base))
      usage_error(wml::translated("--base needs an http: address: ") + o.start.base);
  }
  if (parser.isSet(user_agent)) o.start.user_agent = parser.value(user_agent).toStdString();
  if (parser.isSet(keys)) {
    try {
      o.start.keys = wml::preview::parse_keys(parser.value(keys).toStdString());
    } catch (const std::invalid_argument& e) {
      usage_error(e.what());
    }
  }
  const QStringList pages = parser.positionalArguments();
  if (pages.size() > 1) usage_error(wml::translated("unexpected argument ") + pages[1].toStdString());
  if (pages.isEmpty() || pages.front().isEmpty()) usage_error(wml::translated("no page given"));
  o.page = pages.front().toStdString();
  if (o.dump && !o.screenshot.empty()) usage_error(wml::translated("--dump and --screenshot are two runs"));
  return o;
}

// The screen after the start options, every timer run to its end after the page
// loads and after each key.
int run_without_window(const Options& o) {
  using namespace wml::preview;
  // A page file given no address on a server never needs the web.
  std::optional<WebSession> web;
  if (is_web_address(o.page) || !o.start.base.empty())
    web.emplace(o.start.user_agent.empty() ? phone_user_agent(o.start.size) : o.start.user_agent);
  const ReadOptions read = o.start.reading();
  std::shared_ptr<const LoadedDeck> opened;
  if (is_web_address(o.page)) {
    WebPage page = web->open(o.page);
    if (!page.deck) {
      std::cerr << "wmlview: " << page.refusal << "\n";
      return 1;
    }
    opened = std::move(page.deck);
  } else {
    const std::string path = QFileInfo(QString::fromStdString(o.page)).absoluteFilePath().toStdString();
    if (const auto why = page_refusal(path)) {
      std::cerr << "wmlview: " << o.page << ": " << *why << "\n";
      return 1;
    }
    const auto bytes = read_page_bytes(path);
    if (!bytes) {
      std::cerr << "wmlview: " << wml::fill_in(wml::translated("cannot read {0}"), {o.page}) << "\n";
      return 1;
    }
    opened = load_bytes(path, *bytes, read);
  }
  // An address's "#card" is the card to start at, unless --card names one.
  const std::string card = o.start.card.empty() && is_web_address(o.page) ? card_of(o.page) : o.start.card;
  // A card asked for that the deck lacks is a wrong start, not the first card.
  if (!opened->error && !card.empty() && opened->parsed.deck.card(card) == wml::deck::kNoNode) {
    std::cerr << "wmlview: " << o.page << ": " << wml::fill_in(wml::translated("no card #{0}"), {card}) << "\n";
    return 1;
  }
  UserAgent agent(o.start.size, published_reader(read), probe_image);
  agent.set_root(o.start.root);
  if (web) agent.set_web(&*web, o.start.base);
  agent.load(opened, card, o.start.variables);
  play(agent, o.start.keys);
  const Screen& screen = agent.screen();
  if (o.dump) {
    // The status line starts with the mark of the deck's faults, as the window's does.
    Screen marked = screen;
    if (const std::string mark = fault_mark(*agent.state().deck); !mark.empty())
      marked.status = "[" + mark + "]" + (marked.status.empty() ? "" : " " + marked.status);
    std::cout << dump(marked) << (web ? request_lines(web->last_request()) : std::string());
  } else if (!paint_screen(screen, agent.size()).save(QString::fromStdString(o.screenshot), "PNG")) {
    std::cerr << "wmlview: " << wml::fill_in(wml::translated("cannot write {0}"), {o.screenshot}) << "\n";
    return 1;
  }
  // A deck that cannot be shown is shown as its error, and the run fails with it.
  if (const auto& error = agent.state().deck->error) {
    std::cerr << "wmlview: " << o.page;
    if (error->at.line > 0) std::cerr << ":" << error->at.line << ":" << error->at.column;
    std::cerr << ": " << error->message << "\n";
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
  wml::init_messages();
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
