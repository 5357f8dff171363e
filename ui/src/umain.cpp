#include "wmlui/umain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "editcommands.h"
#include "filedrop.h"
#include "toolbar.h"
#include "wmlcore/convert.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/templates.h"
#include "wmlui/commands.h"
#include "wmlui/diskwatch.h"
#include "wmlui/findbar.h"
#include "wmlui/gotoline.h"
#include "wmlui/highlighter.h"
#include "wmlui/imagelist.h"
#include "wmlui/livecheck.h"
#include "wmlui/previewlink.h"
#include "wmlui/problems.h"
#include "wmlui/recovery.h"
#include "wmlui/sourceedit.h"
#include "wmlui/windowframe.h"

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
const QString kFilterList = QStringLiteral("Файлы WML-страниц (wml)|*.wml|Текстовые файлы (txt)|*.txt|Все файлы|*.*");
const QString kDefaultSuffix = QStringLiteral("wml");
const QString kFaceName = QStringLiteral("MS Sans Serif");
const QString kInformation = QStringLiteral(
    "Эта программа предназначена для редактирования WML-страниц с русским текстом\r\n"
    "Она распространяется свободно и бесплатно");

// "MS Sans Serif" where the system has it, else the system's own face of that kind.
QFont face(QFontDatabase::SystemFont substitute) {
  if (QFontDatabase::families().contains(kFaceName)) return QFont(kFaceName);
  return QFontDatabase::systemFont(substitute);
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The pages whose interrupted save a load or save finished first, for the one-line
// box shown after it.
struct FinishedSaves {
  QStringList pages;
  wml::RecoveryNotice notice() {
    return [this](const std::string& page) { pages << QFile::decodeName(QByteArray::fromStdString(page)); };
  }
};
const QString kFinishedSave = QStringLiteral("Прерванное сохранение завершено: %1");
const QString kRecoveryFailed = QStringLiteral("Копия текста для восстановления не записана: %1");

// An entry of a menu or a toolbar: bound to a command of `act`, whose caption,
// image and shortcut it shows; an item of its own, bound to no command and so
// always enabled; or a separator.
struct Item {
  const char* name;
  Command* command;
  QString caption;
  std::optional<Image> image;
  std::function<void()> clicked;
};

Item bound(const char* name, Command& command) { return {name, &command, {}, {}, {}}; }

Item click(const char* name, const QString& caption, std::optional<Image> image, std::function<void()> clicked) {
  return {name, nullptr, caption, image, std::move(clicked)};
}

Item separator(const char* name = nullptr) { return {name, nullptr, {}, {}, {}}; }

// Adds `items` to a drop-down menu or to the menu bar. An item bound to a command
// is the command's own action, so it is enabled with it; it keeps the item's name.
void addItems(QWidget& menu, const CommandList& act, const ImageList& images, std::initializer_list<Item> items) {
  for (const Item& item : items) {
    const QString name = QString::fromLatin1(item.name);
    if (item.command != nullptr) {
      item.command->setProperty("menuItem", name);
      menu.addAction(item.command);
      continue;
    }
    auto* action = new QAction(item.caption, &menu);
    action->setObjectName(name);
    if (item.clicked) {
      if (item.image) action->setIcon(images.icon(*item.image));
      QObject::connect(action, &QAction::triggered, action, [&act, clicked = item.clicked] { act.run(clicked); });
    } else {
      action->setSeparator(true);
    }
    menu.addAction(action);
  }
}

void addButtons(ToolBar& bar, const CommandList& act, const ImageList& images, std::initializer_list<Item> items) {
  for (const Item& item : items) {
    const QString name = QString::fromLatin1(item.name);
    if (item.command != nullptr) {
      bar.addButton(name, item.command);
    } else if (item.clicked) {
      bar.addButton(name, item.image ? images.icon(*item.image) : QIcon(),
                    [&act, clicked = item.clicked] { act.run(clicked); });
    } else {
      bar.addSeparator();
    }
  }
}

}  // namespace

TForm1::TForm1(QStringList arguments, std::unique_ptr<Prompter> prompter, QWidget* parent)
    : QMainWindow(parent), arguments_(std::move(arguments)), prompter_(std::move(prompter)) {
  if (!prompter_) prompter_ = std::make_unique<DialogPrompter>(this);
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kCaption);
  // The taskbar entry, in the older property as well.
  setWindowIconText(applicationTitle());
  new IconName(*this);
  wapelemlist = std::make_unique<ImageList>();
  createControls();
  new Highlighter(*source);
  new LiveCheck(*source, [this] { return localPath(document_.currentFile()); });
  createDialogs();
  createCommands();
  createMenus();
  createToolBars();
  createEditorAids();
  placeWindow();
  createSafeguards();
  connect(qApp, &QGuiApplication::commitDataRequest, this, &TForm1::commitData, Qt::DirectConnection);
  FormCreate();
}

// The safeguards go first: they read the editor and answer through the prompter.
TForm1::~TForm1() {
  delete preview_;
  delete diskWatch_;
  delete recovery_;
}

void TForm1::createControls() {
  QFont windowFont = face(QFontDatabase::GeneralFont);
  windowFont.setPointSize(8);
  setFont(windowFont);

  auto* client = new QWidget(this);
  setCentralWidget(client);

  tb = new ToolBar(QStringLiteral("tb"), ToolBar::Top | ToolBar::Right | ToolBar::Bottom, client);
  tb->setGeometry(kTbPlace);
  wmltools =
      new ToolBar(QStringLiteral("wmltools"), ToolBar::Left | ToolBar::Top | ToolBar::Right | ToolBar::Bottom, client);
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
  layout->setContentsMargins(kSourcePlace.left(), kSourcePlace.top(), kClientSize.width() - kSourcePlace.right() - 1,
                             clientHeight - kSourcePlace.bottom() - 1);
  layout->addWidget(source);
  source->setFocus();

  editor_ = std::make_unique<WidgetEditor>(*source);
  editor_->setChangeHandler([this] { sourceChange(); });

  stat = new QStatusBar(this);
  stat->setObjectName(QStringLiteral("stat"));
  stat->setSizeGripEnabled(false);
  stat->setFixedHeight(kStatusHeight);
  statText = new QLabel(stat);
  statText->setObjectName(QStringLiteral("statText"));
  // A path is shown as it is, "<b>.wml" too.
  statText->setTextFormat(Qt::PlainText);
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
  auto* edit = new StandardEdit(*source);
  const auto ctrl = [](Qt::Key key) { return QKeySequence(Qt::CTRL | key); };
  const auto selection = [edit] { return edit->hasSelection(); };
  // The command list in its order: where the window keeps each command, then its row.
  struct Entry {
    Command*& command;
    Command::Row row;
  };
  const Entry table[] = {
      {newfile, {"newfile", "Новый", Image::BlankPage, {}, [this] { newfileExecute(); }, {}}},
      {openfile, {"openfile", "Открыть", Image::OpenFolder, {}, [this] { openfileExecute(); }, {}}},
      {savefile, {"savefile", "Сохранить", Image::Floppy, {}, [this] { savefileExecute(); }, {}}},
      {saveas, {"saveas", "Сохранить как...", Image::Floppy, {}, [this] { saveasExecute(); }, {}}},
      {ansi2wap, {"ansi2wap", "ANSI в WAP", std::nullopt, {}, [this] { ansi2wapExecute(); }, {}}},
      {wap2ansi, {"wap2ansi", "WAP в ANSI", std::nullopt, {}, [this] { wap2ansiExecute(); }, {}}},
      {EditCut1, {"EditCut1", "Вырезать", Image::Scissors, ctrl(Qt::Key_X), [edit] { edit->cut(); }, selection}},
      {EditCopy1, {"EditCopy1", "Копировать", Image::TwoPages, ctrl(Qt::Key_C), [edit] { edit->copy(); }, selection}},
      {EditPaste1,
       {"EditPaste1", "Вставить", Image::Clipboard, ctrl(Qt::Key_V), [edit] { edit->paste(); },
        [edit] { return edit->canPaste(); }}},
      {EditDelete1,
       {"EditDelete1", "Удалить", Image::Cross, QKeySequence(Qt::Key_Delete), [edit] { edit->erase(); }, selection}},
      {EditUndo1,
       {"EditUndo1", "Отменить", Image::UndoArrow, ctrl(Qt::Key_Z), [edit] { edit->undo(); },
        [edit] { return edit->canUndo(); }}},
      {ins_prolog, {"ins_prolog", "WML-пролог", Image::GreenPages, {}, [this] { ins_prologExecute(); }, {}}},
      {ins_card, {"ins_card", "Карта", Image::Card, {}, [this] { ins_cardExecute(); }, {}}},
      {ins_par, {"ins_par", "Параграф", Image::Pilcrow, {}, [this] { ins_parExecute(); }, {}}},
      {ins_input, {"ins_input", "ins_input", Image::OkButton, {}, [this] { ins_inputExecute(); }, {}}},
      {ins_href, {"ins_href", "Ссылка", Image::Anchor, {}, [this] { a_hrefClick(); }, {}}},
  };
  for (const Entry& entry : table) entry.command = &act->add(entry.row, *wapelemlist);
}

void TForm1::createMenus() {
  QMenuBar* MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  const auto addMenu = [&](const char* name, const QString& title, std::initializer_list<Item> items) {
    QMenu* menu = MainMenu1->addMenu(title);
    menu->setObjectName(QString::fromLatin1(name));
    addItems(*menu, *act, *wapelemlist, items);
    return menu;
  };
  addMenu(
      "filemenu", QStringLiteral("Файл"),
      {bound("N9", *newfile), bound("fileopen", *openfile), bound("filesave", *savefile), bound("filesaveas", *saveas),
       separator("N5"), click("N6", QStringLiteral("Выход"), std::nullopt, [this] { N6Click(); })});
  N1 = addMenu("N1", QStringLiteral("Правка"),
               {bound("Undo1", *EditUndo1), separator("N2"), bound("Cut1", *EditCut1), bound("Copy1", *EditCopy1),
                bound("Paste1", *EditPaste1)});
  // "Кнопка" inserts the input field whose image it shows; "Разрыв строки" does
  // what the line-break button does.
  addMenu("N3", QStringLiteral("Элемент"),
          {bound("N4", *ins_prolog), bound("N7", *ins_card), bound("N8", *ins_par),
           click("ins_button", QStringLiteral("Кнопка"), Image::OkButton, [this] { ins_input->execute(); }),
           click("breakline", QStringLiteral("Разрыв строки"), Image::LineBreak, [this] { ToolButton13Click(); }),
           bound("N11", *ins_href)});
  // "Справка" is an item of the menu bar itself, with no drop-down menu.
  addItems(*MainMenu1, *act, *wapelemlist,
           {click("N10", QStringLiteral("Справка"), std::nullopt, [this] { N10Click(); })});

  assignAccessKeys(*MainMenu1);
  for (QAction* title : MainMenu1->actions()) {
    if (QMenu* menu = title->menu()) connect(menu, &QMenu::aboutToShow, this, [this, menu] { refreshMenu(*menu); });
  }
}

void TForm1::createToolBars() {
  addButtons(*tb, *act, *wapelemlist,
             {bound("tb0", *newfile), bound("btopen", *openfile), bound("ToolButton1", *savefile), separator(),
              bound("ToolButton3", *EditCut1), bound("ToolButton4", *EditCopy1), bound("ToolButton5", *EditPaste1),
              bound("ToolButton6", *EditDelete1), separator(), bound("ToolButton7", *EditUndo1)});
  addButtons(*wmltools, *act, *wapelemlist,
             {bound("ToolButton9", *ins_prolog), bound("ToolButton10", *ins_card), bound("ToolButton11", *ins_par),
              bound("ToolButton12", *ins_input),
              click("ToolButton13", QString(), Image::LineBreak, [this] { ToolButton13Click(); }),
              bound("a_href", *ins_href)});
}

// What the window shows only when asked for, by keys that no menu item shows: the
// find and go-to-line bars under the editor and the list of the checker's marks;
// the usual keys of the file commands, gated as their menu items are; redo; and a
// page dropped on the window, opened as Open opens it.
void TForm1::createEditorAids() {
  QWidget* client = centralWidget();
  auto* find = new FindBar(*source, client);
  auto* goToLine = new GoToLineBar(*source, client);
  client->layout()->addWidget(find);
  client->layout()->addWidget(goToLine);
  auto* problems = new Problems(*source, *source->findChild<LiveCheck*>(), this);
  addDockWidget(Qt::BottomDockWidgetArea, problems);
  problems->hide();

  struct Key {
    QKeySequence key;
    std::function<void()> run;
  };
  const Key keys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_N), [this] { newfile->execute(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { openfile->execute(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_S), [this] { savefile->execute(); }},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { saveas->execute(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_F), [find] { find->openFind(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_H), [find] { find->openReplace(); }},
      {QKeySequence(Qt::Key_F3), [find] { find->findNext(); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F3), [find] { find->findPrevious(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_G), [goToLine] { goToLine->open(); }},
      {QKeySequence(Qt::Key_F8), [problems] { problems->nextMark(); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F8), [problems] { problems->previousMark(); }},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), [problems] { problems->toggle(); }},
  };
  for (const Key& key : keys) {
    auto* shortcut = new QShortcut(key.key, this);
    connect(shortcut, &QShortcut::activated, this, [this, run = key.run] { act->run(run); });
  }
  // Ctrl+Y redoes in the editor, as Ctrl+Shift+Z does.
  auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), source, source, &QPlainTextEdit::redo);
  redo->setContext(Qt::WidgetShortcut);

  new FileDrop(
      {this, source->viewport()}, [this](const QString& page) { act->run([this, page] { openPage(page); }); }, this);
}

QMenu* TForm1::createPopupMenu() { return nullptr; }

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

void TForm1::createSafeguards() {
  recovery_ = new Recovery(
      recoveryFolder(), *source->document(), [this] { return editor_->text(); },
      [this] { return document_.currentFile(); },
      [this](const QString& why) { prompter_->showError(applicationTitle(), kRecoveryFailed.arg(why)); }, this);
  // A page deleted on disk is unsaved text again; deleted, or changed and not
  // reloaded, it no longer holds the editor's text, which is copied.
  // Text replaced by a reload keeps its copy, for the next start to offer.
  diskWatch_ = new DiskWatch(
      *this, *prompter_, [this] { return source->document()->isModified(); },
      [this] {
        runHandler(*prompter_, [this] {
          recovery_->setAside();
          loadDocument();
        });
      },
      [this] {
        document_.setModified(true);
        recovery_->differsFromPage();
      },
      [this] { recovery_->differsFromPage(); });
  // F5, a key no command has: the preview beside the window.
  preview_ = new PreviewLink(
      *this, *source, previewProgram(), [this] { return editor_->text(); }, [this] { return document_.currentFile(); },
      [this](const QString& why) { prompter_->showError(applicationTitle(), why); });
  connect(source, &QPlainTextEdit::textChanged, preview_, &PreviewLink::changed);
  auto* showPreview = new QAction(this);
  showPreview->setObjectName(QStringLiteral("showPreview"));
  showPreview->setShortcut(Qt::Key_F5);
  addAction(showPreview);
  connect(showPreview, &QAction::triggered, preview_, &PreviewLink::show);
}

void TForm1::pageRead() {
  recovery_->matchesPage();
  diskWatch_->loaded(document_.currentFile());
}

void TForm1::refreshMenu(QMenu& menu) {
  for (QAction* item : menu.actions()) {
    if (auto* command = qobject_cast<Command*>(item)) command->refresh();
  }
}

void TForm1::FormCreate() { document_.setModified(false); }

void TForm1::FormActivate() {
  fopen.nameFilters = nameFilters(kFilterList);
  fsave.nameFilters = nameFilters(kFilterList);
  const QString page = arguments_.value(1);
  if (!page.isEmpty()) {
    document_.setCurrentFile(page);
    loadDocument();
  }
}

bool TForm1::FormCloseQuery() {
  if (!document_.modified()) return true;
  if (!prompter_->askYesNo(QStringLiteral("Warning"), QStringLiteral("Сохранить изменения?"))) return true;
  // Cancelling the Save As dialog keeps the window and the page.
  return saveIfNeeded();
}

void TForm1::sourceChange() { document_.setModified(true); }

void TForm1::actUpdate(Command&) {
  savefile->setEnabled(document_.modified());
  saveas->setEnabled(document_.modified());
}

// Saves a changed page (Save is gated: an unchanged page is left alone). False when
// changes are left, because the Save As dialog that Save opened was cancelled.
bool TForm1::saveIfNeeded() {
  savefile->execute();
  return !document_.modified();
}

void TForm1::newfileExecute() {
  // A page whose Save As dialog was cancelled is kept, still changed.
  if (!saveIfNeeded()) return;
  editor_->clear();
  ins_prolog->execute();
  document_.setModified(false);
  document_.setCurrentFile({});
  pageRead();
}

void TForm1::openfileExecute() {
  fopen.fileName = document_.currentFile();
  if (!prompter_->openFile(fopen)) return;
  openPage(fopen.fileName);
}

void TForm1::openPage(const QString& path) {
  document_.setCurrentFile(path);
  loadDocument();
}

void TForm1::savefileExecute() {
  if (document_.currentFile().isEmpty()) {
    saveas->execute();
    return;
  }
  if (!diskWatch_->maySaveTo(document_.currentFile())) return;
  recovery_->writeNow();
  FinishedSaves finished;
  writefile(localPath(document_.currentFile()), *editor_, waptext, finished.notice());
  document_.setModified(false);
  pageRead();
  showFinishedSaves(finished.pages);
}

void TForm1::saveasExecute() {
  if (!prompter_->saveFile(fsave)) return;
  document_.setCurrentFile(fsave.fileName);
  savefile->execute();
}

void TForm1::N6Click() { close(); }

void TForm1::ansi2wapExecute() { wml::ansi2wap(*editor_, waptext); }

void TForm1::wap2ansiExecute() { wml::wap2ansi(waptext, *editor_); }

void TForm1::ins_prologExecute() { ins_text(*editor_, kPrologTemplate); }

void TForm1::ins_cardExecute() { ins_text(*editor_, kCardTemplate); }

void TForm1::ins_parExecute() { ins_text(*editor_, kParTemplate); }

void TForm1::ins_inputExecute() { ins_text(*editor_, kInputTemplate); }

void TForm1::a_hrefClick() { ins_text(*editor_, kHrefTemplate); }

void TForm1::ToolButton13Click() { ins_text(*editor_, kBreakTemplate); }

void TForm1::N10Click() { prompter_->showInformation(applicationTitle(), kInformation); }

void TForm1::loadDocument() {
  recovery_->writeNow();
  FinishedSaves finished;
  wml::loadfile(localPath(document_.currentFile()), waptext, *editor_, finished.notice());
  statText->setText(document_.currentFile());
  pageRead();
  showFinishedSaves(finished.pages);
}

void TForm1::showFinishedSaves(const QStringList& pages) {
  for (const QString& page : pages) prompter_->showInformation(applicationTitle(), kFinishedSave.arg(page));
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    QTimer::singleShot(kActivationWaitMs, this, [this] { firstActivation(); });
  }
  if (event->type() == QEvent::WindowActivate && !activated_) {
    // After the activation has been delivered, so a box it shows stands over the window.
    QMetaObject::invokeMethod(
        this, [this] { firstActivation(); }, Qt::QueuedConnection);
  }
  return QMainWindow::event(event);
}

// The first activation, or the end of the wait for it: whichever comes first runs
// FormActivate, once.
void TForm1::firstActivation() {
  if (activated_) return;
  activated_ = true;
  runHandler(*prompter_, [this] { FormActivate(); });
  // The text of an editor that has gone, killed or crashed, offered back.
  runHandler(*prompter_, [this] {
    offerLeftCopies(recoveryFolder(), *prompter_, [this](const LeftCopy& copy) {
      document_.setCurrentFile(copy.page);
      editor_->setText(copy.text);
      document_.setModified(true);
      statText->setText(document_.currentFile());
      diskWatch_->loaded(document_.currentFile());
      recovery_->differsFromPage();
    });
  });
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
  const bool editMenuKey = std::any_of(editItems.begin(), editItems.end(), [&](QAction* item) {
    return !item->isSeparator() && item->shortcut() == pressed;
  });
  if (editMenuKey) {
    // The Edit menu's keys are used up whether or not their command was enabled.
    if (override) {
      refreshMenu(*N1);
      event->ignore();
    }
    return true;
  }
  if (override && EditDelete1->shortcut() == pressed) {
    EditDelete1->refresh();
    // Without a selection the command is disabled and the editor deletes.
    if (EditDelete1->isEnabled()) {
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
  if (!manager.allowsInteraction()) {
    // Nobody can be asked: the text stays in its recovery copy for the next start.
    recovery_->writeNow();
    recovery_->keepOnExit();
    return;
  }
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
