#include "umain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "commands.h"
#include "editcommands.h"
#include "imagelist.h"
#include "sourceeditor.h"
#include "toolbar.h"
#include "windowframe.h"
#include "wmlcore/convert.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/templates.h"

namespace wml::ui {
namespace {

// The window's designed client area and place, in pixels at 96 pixels per inch;
// Qt scales them to the screen by its device pixel ratio.
constexpr QPoint kPlace{188, 129};
constexpr QSize kClientSize{678, 344};
constexpr int kStatusHeight = 19;
constexpr QRect kTbPlace{0, 0, 209, 30};
constexpr QRect kWmltoolsPlace{216, 0, 377, 30};
constexpr QRect kSourcePlace{8, 32, 633, 290};
// How long after the window is shown its first activation may take. A desktop that
// keeps the focus from new windows, or one without a window manager, never
// activates it; the first-activation step then runs when this time is up.
constexpr int kActivationWaitMs = 400;

const QString kCaption = QStringLiteral("WML Editor by Molvar, http://wmledit.example.org (beta version!)");
const QString kFilterList =
    QStringLiteral("Файлы WML-страниц (wml)|*.wml|Текстовые файлы (txt)|*.txt|Все файлы|*.*");
const QString kDefaultSuffix = QStringLiteral("wml");
const QString kFaceName = QStringLiteral("MS Sans Serif");
const QString kInformation = QStringLiteral(
    "Эта программа предназначена для редактирования WML-страниц с русским текстом\r\n"
    "Она распространяется свободно и бесплатно");

// The images of the items bound to no command.
constexpr int kBreakImage = 18;
constexpr int kButtonImage = 22;
constexpr int kIconImage = 25;

// "MS Sans Serif" where the system has it, else the system's own face of that kind.
QFont face(QFontDatabase::SystemFont substitute) {
  if (QFontDatabase::families().contains(kFaceName)) return QFont(kFaceName);
  return QFontDatabase::systemFont(substitute);
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

TForm1::TForm1(QStringList arguments, std::unique_ptr<Prompter> prompter, QWidget* parent)
    : QMainWindow(parent), arguments_(std::move(arguments)), prompter_(std::move(prompter)) {
  if (!prompter_) prompter_ = std::make_unique<DialogPrompter>(this);
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kCaption);
  // The taskbar entry.
  setWindowIconText(applicationTitle());
  wapelemlist = std::make_unique<ImageList>();
  setWindowIcon(wapelemlist->icon(kIconImage));
  createControls();
  createDialogs();
  createCommands();
  createMenus();
  createToolBars();
  placeWindow();
  connect(qApp, &QGuiApplication::commitDataRequest, this, &TForm1::commitData, Qt::DirectConnection);
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::createControls() {
  QFont windowFont = face(QFontDatabase::GeneralFont);
  windowFont.setPointSize(8);
  setFont(windowFont);

  auto* client = new QWidget(this);
  setCentralWidget(client);

  tb = new ToolBar(QStringLiteral("tb"), ToolBar::Top | ToolBar::Right | ToolBar::Bottom, client);
  tb->setGeometry(kTbPlace);
  wmltools = new ToolBar(QStringLiteral("wmltools"), ToolBar::Left | ToolBar::Top | ToolBar::Right | ToolBar::Bottom,
                         client);
  wmltools->setGeometry(kWmltoolsPlace);

  source = new SourceEdit(client);
  source->setObjectName(QStringLiteral("source"));
  QFont sourceFont = face(QFontDatabase::FixedFont);
  sourceFont.setPixelSize(16);
  sourceFont.setFixedPitch(true);
  sourceFont.setStyleHint(QFont::TypeWriter);
  source->setFont(sourceFont);
  // The editor keeps its distance to all four edges as the window grows.
  auto* layout = new QVBoxLayout(client);
  const int clientHeight = kClientSize.height() - kStatusHeight;
  layout->setContentsMargins(kSourcePlace.left(), kSourcePlace.top(),
                             kClientSize.width() - kSourcePlace.right() - 1,
                             clientHeight - kSourcePlace.bottom() - 1);
  layout->addWidget(source);
  source->setFocus();

  editor_ = std::make_unique<SourceEditor>(*source);
  editor_->setChangeHandler([this] { sourceChange(); });

  stat = new QStatusBar(this);
  stat->setObjectName(QStringLiteral("stat"));
  stat->setSizeGripEnabled(false);
  stat->setFixedHeight(kStatusHeight);
  statText = new QLabel(stat);
  statText->setObjectName(QStringLiteral("statText"));
  stat->addWidget(statText, 1);
  setStatusBar(stat);
  source->installEventFilter(this);
}

void TForm1::createDialogs() {
  fopen.defaultSuffix = kDefaultSuffix;
  fsave.defaultSuffix = kDefaultSuffix;
}

void TForm1::createCommands() {
  act = new CommandList(
      this, [this](Command& command) { actUpdate(command); },
      [this](const std::function<void()>& handler) { runHandler(*prompter_, handler); });
  const auto add = [this](const char* name, const QString& caption, int image, Command::Handler handler) {
    Command* command = act->add(QString::fromLatin1(name), caption, std::move(handler));
    if (image >= 0) command->setImage(image, wapelemlist->icon(image));
  };
  add("newfile", QStringLiteral("Новый"), 0, [this] { newfileExecute(); });
  add("openfile", QStringLiteral("Открыть"), 1, [this] { openfileExecute(); });
  add("savefile", QStringLiteral("Сохранить"), 2, [this] { savefileExecute(); });
  add("saveas", QStringLiteral("Сохранить как..."), 2, [this] { saveasExecute(); });
  add("ansi2wap", QStringLiteral("ANSI в WAP"), -1, [this] { ansi2wapExecute(); });
  add("wap2ansi", QStringLiteral("WAP в ANSI"), -1, [this] { wap2ansiExecute(); });
  addStandardEditCommands(*act, *source, *wapelemlist);
  add("ins_prolog", QStringLiteral("WML-пролог"), 25, [this] { ins_prologExecute(); });
  add("ins_card", QStringLiteral("Карта"), 10, [this] { ins_cardExecute(); });
  add("ins_par", QStringLiteral("Параграф"), 17, [this] { ins_parExecute(); });
  add("ins_input", QStringLiteral("ins_input"), 22, [this] { ins_inputExecute(); });
  add("ins_href", QStringLiteral("Ссылка"), 21, [this] { a_hrefClick(); });
}

void TForm1::createMenus() {
  QMenuBar* MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // An item bound to a command is the command's own action: it shows its caption,
  // image and shortcut and is enabled with it. It keeps the item's name.
  const auto bound = [this](QMenu* menu, const char* item, const char16_t* command) {
    Command& target = (*act)[command];
    target.setProperty("menuItem", QString::fromLatin1(item));
    menu->addAction(&target);
  };
  const auto separator = [](QMenu* menu, const char* item) {
    menu->addSeparator()->setObjectName(QString::fromLatin1(item));
  };
  const auto plain = [this](QWidget* menu, const char* item, const QString& caption, int image,
                            std::function<void()> clicked) {
    auto* action = new QAction(caption, menu);
    action->setObjectName(QString::fromLatin1(item));
    if (image >= 0) action->setIcon(wapelemlist->icon(image));
    connect(action, &QAction::triggered, this, [this, clicked] { runHandler(*prompter_, clicked); });
    menu->addAction(action);
  };

  QMenu* filemenu = MainMenu1->addMenu(QStringLiteral("Файл"));
  filemenu->setObjectName(QStringLiteral("filemenu"));
  bound(filemenu, "N9", u"newfile");
  bound(filemenu, "fileopen", u"openfile");
  bound(filemenu, "filesave", u"savefile");
  bound(filemenu, "filesaveas", u"saveas");
  separator(filemenu, "N5");
  plain(filemenu, "N6", QStringLiteral("Выход"), -1, [this] { N6Click(); });

  N1 = MainMenu1->addMenu(QStringLiteral("Правка"));
  N1->setObjectName(QStringLiteral("N1"));
  bound(N1, "Undo1", u"EditUndo1");
  separator(N1, "N2");
  bound(N1, "Cut1", u"EditCut1");
  bound(N1, "Copy1", u"EditCopy1");
  bound(N1, "Paste1", u"EditPaste1");

  QMenu* N3 = MainMenu1->addMenu(QStringLiteral("Элемент"));
  N3->setObjectName(QStringLiteral("N3"));
  bound(N3, "N4", u"ins_prolog");
  bound(N3, "N7", u"ins_card");
  bound(N3, "N8", u"ins_par");
  // "Кнопка" inserts the input field whose image it shows; "Разрыв строки" does
  // what the line-break button does.
  plain(N3, "ins_button", QStringLiteral("Кнопка"), kButtonImage, [this] { (*act)[u"ins_input"].execute(); });
  plain(N3, "breakline", QStringLiteral("Разрыв строки"), kBreakImage, [this] { ToolButton13Click(); });
  bound(N3, "N11", u"ins_href");

  // "Справка" is an item of the menu bar itself, with no drop-down menu.
  plain(MainMenu1, "N10", QStringLiteral("Справка"), -1, [this] { N10Click(); });

  assignAccessKeys(*MainMenu1);
  for (QAction* title : MainMenu1->actions()) {
    if (QMenu* menu = title->menu()) connect(menu, &QMenu::aboutToShow, this, [this, menu] { refreshMenu(*menu); });
  }
}

void TForm1::createToolBars() {
  const auto button = [this](ToolBar* bar, const char* name, const char16_t* command) {
    bar->addButton(QString::fromLatin1(name), &(*act)[command]);
  };
  button(tb, "tb0", u"newfile");
  button(tb, "btopen", u"openfile");
  button(tb, "ToolButton1", u"savefile");
  tb->addSeparator();
  button(tb, "ToolButton3", u"EditCut1");
  button(tb, "ToolButton4", u"EditCopy1");
  button(tb, "ToolButton5", u"EditPaste1");
  button(tb, "ToolButton6", u"EditDelete1");
  tb->addSeparator();
  button(tb, "ToolButton7", u"EditUndo1");

  button(wmltools, "ToolButton9", u"ins_prolog");
  button(wmltools, "ToolButton10", u"ins_card");
  button(wmltools, "ToolButton11", u"ins_par");
  button(wmltools, "ToolButton12", u"ins_input");
  // Bound to no command, so never disabled.
  wmltools->addButton(QStringLiteral("ToolButton13"), wapelemlist->icon(kBreakImage),
                      [this] { runHandler(*prompter_, [this] { ToolButton13Click(); }); });
  button(wmltools, "a_href", u"ins_href");
}

void TForm1::placeWindow() {
  // Shown first with every command in its state, before the first idle refresh.
  for (Command* command : act->commands()) command->refresh();
  move(kPlace);
  // The border is fixed through the window manager, not by a maximum size, which
  // would take the maximise box away.
  new FixedBorder(*this);
  const int menuHeight = menuWidget() != nullptr ? menuWidget()->sizeHint().height() : 0;
  resize(kClientSize.width(), kClientSize.height() + menuHeight);
}

void TForm1::refreshMenu(QMenu& menu) {
  for (QAction* item : menu.actions()) {
    if (auto* command = qobject_cast<Command*>(item)) command->refresh();
  }
}

void TForm1::FormCreate() { modified_ = false; }

void TForm1::FormActivate() {
  fopen.nameFilters = nameFilters(kFilterList);
  fsave.nameFilters = nameFilters(kFilterList);
  const QString page = arguments_.value(1);
  if (!page.isEmpty()) {
    fopen.fileName = page;
    loadfile(page);
  }
}

bool TForm1::FormCloseQuery() {
  if (!modified_) return true;
  if (!prompter_->askYesNo(QStringLiteral("Warning"), QStringLiteral("Сохранить изменения?"))) return true;
  (*act)[u"savefile"].execute();
  // Cancelling the Save As dialog keeps the window and the page.
  return !modified_;
}

void TForm1::sourceChange() { modified_ = true; }

void TForm1::actUpdate(Command&) {
  (*act)[u"savefile"].setEnabled(modified_);
  (*act)[u"saveas"].setEnabled(modified_);
}

void TForm1::newfileExecute() {
  (*act)[u"savefile"].execute();
  // A page whose Save As dialog was cancelled is kept, still changed.
  if (modified_) return;
  editor_->clear();
  (*act)[u"ins_prolog"].execute();
  modified_ = false;
  fopen.fileName.clear();
}

void TForm1::openfileExecute() {
  if (!prompter_->openFile(fopen)) return;
  loadfile(fopen.fileName);
}

void TForm1::savefileExecute() {
  if (fopen.fileName.isEmpty()) {
    (*act)[u"saveas"].execute();
    return;
  }
  writefile(localPath(fopen.fileName), *editor_);
  modified_ = false;
}

void TForm1::saveasExecute() {
  if (!prompter_->saveFile(fsave)) return;
  fopen.fileName = fsave.fileName;
  (*act)[u"savefile"].execute();
}

void TForm1::N6Click() { close(); }

void TForm1::ansi2wapExecute() { ansi2wap(*editor_); }

void TForm1::wap2ansiExecute() { wap2ansi(*editor_); }

void TForm1::ins_prologExecute() { ins_text(*editor_, kPrologTemplate); }

void TForm1::ins_cardExecute() { ins_text(*editor_, kCardTemplate); }

void TForm1::ins_parExecute() { ins_text(*editor_, kParTemplate); }

void TForm1::ins_inputExecute() { ins_text(*editor_, kInputTemplate); }

void TForm1::a_hrefClick() { ins_text(*editor_, kHrefTemplate); }

void TForm1::ToolButton13Click() { ins_text(*editor_, kBreakTemplate); }

void TForm1::N10Click() { prompter_->showInformation(applicationTitle(), kInformation); }

void TForm1::loadfile(const QString& path) {
  wml::loadfile(localPath(path), *editor_);
  statText->setText(path);
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    QTimer::singleShot(kActivationWaitMs, this, [this] { firstActivation(); });
  }
  if (event->type() == QEvent::WindowActivate && !activated_) {
    // After the activation has been delivered, so a box it shows stands over the window.
    QMetaObject::invokeMethod(this, [this] { firstActivation(); }, Qt::QueuedConnection);
  }
  return QMainWindow::event(event);
}

// The first activation, or the end of the wait for it: whichever comes first runs
// FormActivate, once.
void TForm1::firstActivation() {
  if (activated_) return;
  activated_ = true;
  runHandler(*prompter_, [this] { FormActivate(); });
}

// A key is offered to the main menu first, then to the command list, then to the
// editor. The editor would claim the edit keys for itself in its shortcut override,
// so the commands are refreshed and given the keys before it sees them.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const bool override = event->type() == QEvent::ShortcutOverride;
  if (watched != source || (!override && event->type() != QEvent::KeyPress)) {
    return QMainWindow::eventFilter(watched, event);
  }
  const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
  const QList<QAction*> editItems = N1->actions();
  const bool editMenuKey = std::any_of(editItems.begin(), editItems.end(),
                                       [&](QAction* item) { return !item->isSeparator() && item->shortcut() == pressed; });
  if (editMenuKey) {
    // The Edit menu's keys are used up whether or not their command was enabled.
    if (override) {
      refreshMenu(*N1);
      event->ignore();
    }
    return true;
  }
  Command& erase = (*act)[u"EditDelete1"];
  if (override && erase.shortcut() == pressed) {
    erase.refresh();
    // Without a selection the command is disabled and the editor deletes.
    if (erase.isEnabled()) {
      event->ignore();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool mayClose = false;
  runHandler(*prompter_, [&] { mayClose = closeAgreed_ || FormCloseQuery(); });
  event->setAccepted(mayClose);
}

// The desktop session is ending: the same question as closing the window.
void TForm1::commitData(QSessionManager& manager) {
  if (!manager.allowsInteraction()) return;
  bool mayClose = false;
  runHandler(*prompter_, [&] { mayClose = FormCloseQuery(); });
  manager.release();
  if (!mayClose) {
    manager.cancel();
    return;
  }
  closeAgreed_ = true;
  close();
}

}  // namespace wml::ui
