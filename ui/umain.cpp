#include "umain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QSessionManager>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "commands.h"
#include "sourceeditor.h"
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

const QString kCaption = QStringLiteral("WML Editor by Molvar, http://wmledit.example.org (beta version!)");
const QString kFilterList =
    QStringLiteral("Файлы WML-страниц (wml)|*.wml|Текстовые файлы (txt)|*.txt|Все файлы|*.*");
const QString kDefaultSuffix = QStringLiteral("wml");
const QString kFaceName = QStringLiteral("MS Sans Serif");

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
  createControls();
  createDialogs();
  createCommands();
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

  tb = new QToolBar(client);
  tb->setObjectName(QStringLiteral("tb"));
  tb->setGeometry(kTbPlace);
  wmltools = new QToolBar(client);
  wmltools->setObjectName(QStringLiteral("wmltools"));
  wmltools->setGeometry(kWmltoolsPlace);
  for (QToolBar* bar : {tb, wmltools}) {
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setFocusPolicy(Qt::NoFocus);
  }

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

  move(kPlace);
  lockSize(true);
}

void TForm1::createDialogs() {
  fopen.defaultSuffix = kDefaultSuffix;
  fsave.defaultSuffix = kDefaultSuffix;
}

void TForm1::createCommands() {
  act = new CommandList(
      this, [this](Command& command) { actUpdate(command); },
      [this](const std::function<void()>& handler) { runHandler(*prompter_, handler); });
  act->add(QStringLiteral("newfile"), QStringLiteral("Новый"), [this] { newfileExecute(); });
  act->add(QStringLiteral("openfile"), QStringLiteral("Открыть"), [this] { openfileExecute(); });
  act->add(QStringLiteral("savefile"), QStringLiteral("Сохранить"), [this] { savefileExecute(); });
  act->add(QStringLiteral("saveas"), QStringLiteral("Сохранить как..."), [this] { saveasExecute(); });
  act->add(QStringLiteral("ansi2wap"), QStringLiteral("ANSI в WAP"), [this] { ansi2wapExecute(); });
  act->add(QStringLiteral("wap2ansi"), QStringLiteral("WAP в ANSI"), [this] { wap2ansiExecute(); });
  act->add(QStringLiteral("ins_prolog"), QStringLiteral("WML-пролог"), [this] { ins_prologExecute(); });
  act->add(QStringLiteral("ins_card"), QStringLiteral("Карта"), [this] { ins_cardExecute(); });
  act->add(QStringLiteral("ins_par"), QStringLiteral("Параграф"), [this] { ins_parExecute(); });
  act->add(QStringLiteral("ins_input"), QStringLiteral("ins_input"), [this] { ins_inputExecute(); });
  act->add(QStringLiteral("ins_href"), QStringLiteral("Ссылка"), [this] { a_hrefClick(); });
}

void TForm1::FormCreate() { modified_ = false; }

void TForm1::FormActivate() {
  const QString filters = kFilterList;
  fopen.nameFilters = nameFilters(filters);
  fsave.nameFilters = nameFilters(filters);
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

void TForm1::loadfile(const QString& path) {
  wml::loadfile(localPath(path), *editor_);
  statText->setText(path);
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    // After the activation has been delivered, so a box it shows stands over the window.
    QMetaObject::invokeMethod(
        this, [this] { runHandler(*prompter_, [this] { FormActivate(); }); }, Qt::QueuedConnection);
  }
  return QMainWindow::event(event);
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

// The user cannot resize the window by dragging; maximised, it fills the screen.
void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    lockSize(!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
  }
  QMainWindow::changeEvent(event);
}

void TForm1::lockSize(bool locked) {
  if (!locked) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return;
  }
  const int menuHeight = menuWidget() != nullptr ? menuWidget()->sizeHint().height() : 0;
  setFixedSize(kClientSize.width(), kClientSize.height() + menuHeight);
}

}  // namespace wml::ui
