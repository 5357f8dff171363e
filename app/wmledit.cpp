// wmledit: the editor window for WML pages with Russian text.

#include <QApplication>

#include <string>

#include "wmlcore/convert.h"
#include "wmlui/appicon.h"
#include "wmlui/umain.h"
#include "wmli18n/messages.h"

int main(int argc, char* argv[]) {
  int status = 0;
  {
    QApplication app(argc, argv);
    // The checker's messages in the user's language; the window's own texts are as they are.
    wml::init_messages();
    // The taskbar labels the program with its title.
    QApplication::setApplicationName(wml::ui::applicationTitle());
    // Every window of it, dialogs and message boxes among them, shows its icon.
    wml::ui::identifyProgram(wml::ui::kEditorDesktopEntry);
    {
      wml::ui::TForm1 Form1(QApplication::arguments());
      Form1.show();
      status = QApplication::exec();
    }  // the window with its controls, dialogs and commands
  }    // the application
  // The document buffer goes last.
  std::string().swap(wml::waptext);
  return status;
}
