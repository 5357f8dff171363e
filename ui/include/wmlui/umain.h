#pragma once
// The main window: the editor `source`, the two toolbars, the status bar, the file
// dialogs and the command list, over the document it edits.

#include <QMainWindow>
#include <QStringList>

#include <memory>

#include "wmlui/document.h"
#include "wmlui/prompter.h"

class QLabel;
class QMenu;
class QSessionManager;
class QStatusBar;

namespace wml::ui {

class Command;
class CommandList;
class DiskWatch;
class ImageList;
class PreviewLink;
class Recovery;
class SourceEdit;
class WidgetEditor;
class ToolBar;

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // `arguments` as the program received them: the first after the program's own
  // name is the page loaded at start-up. Without a prompter the real dialogs are used.
  explicit TForm1(QStringList arguments, std::unique_ptr<Prompter> prompter = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  bool modified() const { return document_.modified(); }
  QString documentName() const { return document_.currentFile(); }

  void FormCreate();
  void FormActivate();
  bool FormCloseQuery();  // whether the window may close
  void sourceChange();
  void actUpdate(Command& command);

  void newfileExecute();
  void openfileExecute();
  void savefileExecute();
  void saveasExecute();
  void N6Click();
  void ansi2wapExecute();
  void wap2ansiExecute();
  void ins_prologExecute();
  void ins_cardExecute();
  void ins_parExecute();
  void ins_inputExecute();
  void a_hrefClick();
  void ToolButton13Click();
  void N10Click();

  // None: a right-click on the menu bar offers no menu of the bars and panes.
  QMenu* createPopupMenu() override;

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void createControls();
  void createDialogs();
  void createCommands();
  void createMenus();
  void createToolBars();
  void createEditorAids();
  void placeWindow();
  void refreshMenu(QMenu& menu);
  bool saveIfNeeded();                               // Save when changed; whether no changes are left
  void loadDocument();                               // its file into the editor, its path into the status bar
  void openPage(const QString& path);                // as Open does once its dialog is confirmed
  void showFinishedSaves(const QStringList& pages);  // one box for each interrupted save finished
  void commitData(QSessionManager& manager);
  void firstActivation();
  void createSafeguards();  // the recovery copy, the watch on the page's file, the preview
  void pageRead();          // the page's file holds the editor's text, as just loaded or saved

  QStringList arguments_;
  std::unique_ptr<Prompter> prompter_;
  std::unique_ptr<ImageList> wapelemlist;
  ToolBar* tb = nullptr;
  ToolBar* wmltools = nullptr;
  SourceEdit* source = nullptr;
  QStatusBar* stat = nullptr;
  QLabel* statText = nullptr;
  std::unique_ptr<WidgetEditor> editor_;
  Document document_;
  FileDialogState fopen;  // starts on the document's file
  FileDialogState fsave;  // starts on the file saved to last
  CommandList* act = nullptr;
  // The commands of `act`, in its order.
  Command* newfile = nullptr;
  Command* openfile = nullptr;
  Command* savefile = nullptr;
  Command* saveas = nullptr;
  Command* ansi2wap = nullptr;
  Command* wap2ansi = nullptr;
  Command* EditCut1 = nullptr;
  Command* EditCopy1 = nullptr;
  Command* EditPaste1 = nullptr;
  Command* EditDelete1 = nullptr;
  Command* EditUndo1 = nullptr;
  Command* ins_prolog = nullptr;
  Command* ins_card = nullptr;
  Command* ins_par = nullptr;
  Command* ins_input = nullptr;
  Command* ins_href = nullptr;
  QMenu* N1 = nullptr;  // the Edit menu, whose items own their shortcuts
  Recovery* recovery_ = nullptr;
  DiskWatch* diskWatch_ = nullptr;
  PreviewLink* preview_ = nullptr;
  bool shown_ = false;
  bool activated_ = false;    // FormActivate has run
  bool closeAgreed_ = false;  // the session's end already asked the close question
};

}  // namespace wml::ui
