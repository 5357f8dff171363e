// wmledit: the editor window for WML pages with Russian text.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <string>

#include "commandline.h"
#include "wmlcore/convert.h"
#include "wmli18n/messages.h"
#include "wmlui/appicon.h"
#include "wmlui/umain.h"

namespace {

constexpr char kUsage[] =
    "usage: wmledit [PAGE]\n"
    "       wmledit -h | --help | -V | --version\n";

// The help, in the user's language.
// clang-format off
constexpr char kHelp[] = N_(
    "Edits the WML page PAGE (a new page when none is given): Russian letters are shown\n"
    "as letters and saved as references, and the deck checker marks what a phone would\n"
    "refuse while you type.\n"
    "\n"
    "  -h, --help     Show this help.\n"
    "  -V, --version  Show the version.\n"
    "\n"
    "Qt's own options (-style NAME, -platform NAME, ...) are taken as Qt takes them.\n");
// clang-format on

// A parser of the editor's command line: -h, -V and the page.
struct CommandLine {
  CommandLine() {
    // Qt's own options are words after one dash, as -style.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({help, version});
    parser.addPositionalArgument("PAGE", {}, "[PAGE]");
  }
  QCommandLineParser parser;
  const QCommandLineOption help{{"h", "help"}, {}};
  const QCommandLineOption version{{"V", "version"}, {}};
};

// A wrong command line: its message and the usage on standard error, status 2.
int usage_error(const QString& message) {
  std::fputs(("wmledit: " + message.toStdString() + "\n").c_str(), stderr);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  // --help and --version are answered before any application is made, so without a
  // display; Qt's own options are not known yet, so nothing else is judged here.
  {
    CommandLine line;
    line.parser.parse(wml::app::arguments_of(argc, argv));
    if (line.parser.isSet(line.help)) {
      std::fputs(kUsage, stdout);
      std::fputs("\n", stdout);
      wml::init_messages();
      std::fputs(wml::translated(kHelp), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (line.parser.isSet(line.version)) {
      std::fputs("wmledit " WML_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  int status = 0;
  {
    QApplication app(argc, argv);
    // The checker's messages in the user's language; the window's own texts are as they are.
    wml::init_messages();
    // What Qt has left of the command line: an option it is no one's, or a second
    // page, is a wrong command line.
    CommandLine line;
    if (!line.parser.parse(QApplication::arguments())) {
      return usage_error(wml::app::refusal(line.parser, QApplication::arguments()));
    }
    const QStringList pages = line.parser.positionalArguments();
    if (pages.size() > 1) return usage_error(QString::fromUtf8(wml::translated("unexpected argument ")) + pages[1]);
    // The taskbar labels the program with its title.
    QApplication::setApplicationName(wml::ui::applicationTitle());
    // Every window of it, dialogs and message boxes among them, shows its icon.
    wml::ui::identifyProgram(wml::ui::kEditorDesktopEntry);
    {
      wml::ui::TForm1 Form1(QStringList{QApplication::arguments().value(0)} + pages);
      Form1.show();
      status = QApplication::exec();
    }  // the window with its controls, dialogs and commands
  }    // the application
  // The document buffer goes last.
  std::string().swap(wml::waptext);
  return status;
}
