#include "wmlpreview/previewwindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include <sys/stat.h>

#include "wmldeck/diagnostics.h"
#include "wmli18n/messages.h"
#include "wmlpreview/fetch.h"
#include "wmlpreview/screenpaint.h"
#include "wmlpreview/statepanel.h"

namespace wml::preview {

// The painted screen, magnified; a click is passed on in the screen's own pixels.
class PhoneView : public QWidget {
public:
  explicit PhoneView(PreviewWindow* window) : QWidget(window), window_(window) {
    setObjectName(QStringLiteral("phone"));
  }

  void show(QImage image, int zoom) {
    image_ = std::move(image);
    zoom_ = zoom;
    setFixedSize(image_.size() * zoom_);
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(rect(), image_.scaled(image_.size() * zoom_, Qt::IgnoreAspectRatio, Qt::FastTransformation));
  }
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    window_->click(at.x() / zoom_, at.y() / zoom_);
  }

private:
  PreviewWindow* window_;
  QImage image_;
  int zoom_ = 1;
};

namespace {

constexpr int kPollMs = 200;  // a save is seen within this, even where no notice comes

// Changes when the file is written or replaced.
std::string file_signature(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Whether two reads of a page show the same.
bool same_page(const LoadedDeck& a, const LoadedDeck& b) {
  const auto message = [](const LoadedDeck& d) { return d.error ? d.error->message : std::string(); };
  return a.path == b.path && a.text == b.text && message(a) == message(b);
}

}  // namespace

struct PreviewWindow::Channel {
  std::mutex mutex;
  PreviewWindow* receiver = nullptr;
};

QString compiled_note(const LoadedDeck& deck) {
  if (!deck.compiled_size) {
    if (deck.error) return QString::fromUtf8(wml::translated("WBXML: not compiled, the deck has an error"));
    return QString::fromUtf8(wml::translated("WBXML: not compiled (%1)"))
        .arg(QString::fromStdString(deck.compile_message));
  }
  const std::size_t size = *deck.compiled_size;
  QString note = QString::fromUtf8(wml::translated("WBXML %1 bytes: ")).arg(size);
  std::size_t over = 0;
  for (std::size_t limit : deck::kPhoneLimits)
    if (size > limit) over = limit;
  std::size_t fits = 0;
  for (std::size_t limit : deck::kPhoneLimits)
    if (size <= limit) {
      fits = limit;
      break;
    }
  if (over == 0) return note + QString::fromUtf8(wml::translated("fits %1")).arg(fits);
  if (fits == 0) return note + QString::fromUtf8(wml::translated("over %1")).arg(over);
  return note + QString::fromUtf8(wml::translated("over %1, fits %2")).arg(over).arg(fits);
}

PreviewWindow::PreviewWindow(const QString& page, const StartOptions& start, QWidget* parent)
    : QMainWindow(parent),
      channel_(std::make_shared<Channel>()),
      read_(start.reading()),
      web_(std::make_unique<WebSession>(start.user_agent.empty() ? phone_user_agent(start.size) : start.user_agent)),
      agent_(start.size, DeckReader([this](const std::string& path, const std::string& root) {
               return published_reader(read_)(path, root);
             }),
             probe_image),
      zoom_(start.zoom) {
  channel_->receiver = this;
  createMenus();
  createInfo();
  createPanels();
  createRequestPanel();
  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { reload(); });
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, [this] {
    if (file_signature(watched_) != signature_) reload();
  });
  poll_->start(kPollMs);
  clock_ = new QTimer(this);
  connect(clock_, &QTimer::timeout, this, &PreviewWindow::tick);
  clock_->start(100);  // the cards' timers count tenths of a second

  // The first read is done before the window is shown; a page is at most
  // kMaxPageBytes, and every later read is a worker's.
  agent_.set_root(start.root);
  agent_.set_web(web_.get(), start.base);
  const std::string address = page.toStdString();
  const std::string card = start.card.empty() && is_web_address(address) ? card_of(address) : start.card;
  agent_.load(open(page, start.root), card, start.variables);
  for (const Step& s : start.keys) agent_.step(s);
  setFocusPolicy(Qt::StrongFocus);
  showState();
}

std::shared_ptr<const LoadedDeck> PreviewWindow::open(const QString& page, const std::string& root) {
  if (!is_web_address(page.toStdString())) {
    ReadOptions options = read_;
    options.root = root;
    return read_published(QFileInfo(page).absoluteFilePath().toStdString(), options);
  }
  WebPage fetched = web_->open(page.toStdString());
  if (fetched.deck) return fetched.deck;
  auto failed = std::make_shared<LoadedDeck>();
  failed->path = page.toStdString();
  failed->error = LoadedDeck::Error{{0, 0, 0}, std::move(fetched.refusal)};
  return failed;
}

PreviewWindow::~PreviewWindow() {
  const std::lock_guard lock(channel_->mutex);
  channel_->receiver = nullptr;
}

void PreviewWindow::createMenus() {
  QMenu* file = menuBar()->addMenu(QString::fromUtf8(wml::translated("&File")));
  file->addAction(QString::fromUtf8(wml::translated("&Reload")), QKeySequence(Qt::Key_F5), this, [this] {
    if (is_web_address(watched_)) {  // fetched again, as a phone's reload asks the server
      agent_.reload(open(QString::fromStdString(watched_), agent_.root()));
      showState();
      return;
    }
    signature_ = file_signature(watched_);
    startRead(true);
  });
  file->addAction(QString::fromUtf8(wml::translated("&Quit")), QKeySequence::Quit, this, &QWidget::close);

  QMenu* screen = menuBar()->addMenu(QString::fromUtf8(wml::translated("&Screen")));
  sizes_ = new QActionGroup(this);
  for (const ScreenSize& s : kPresets) {
    QAction* a = screen->addAction(QStringLiteral("%1×%2").arg(s.width).arg(s.height));
    a->setCheckable(true);
    a->setChecked(s == agent_.size());
    sizes_->addAction(a);
    connect(a, &QAction::triggered, this, [this, s] { setScreenSize(s); });
  }
  screen->addSeparator();
  zooms_ = new QActionGroup(this);
  for (int z = 1; z <= 4; ++z) {
    QAction* a = screen->addAction(QString::fromUtf8(wml::translated("Magnify %1×")).arg(z));
    a->setCheckable(true);
    a->setChecked(z == zoom_);
    zooms_->addAction(a);
    connect(a, &QAction::triggered, this, [this, z] { setZoom(z); });
  }
}

void PreviewWindow::createInfo() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setSizeConstraint(QLayout::SetFixedSize);
  phone_ = new PhoneView(this);
  column->addWidget(phone_, 0, Qt::AlignHCenter);
  for (QLabel** label : {&card_, &compiled_, &request_}) {
    *label = new QLabel(central);
    (*label)->setTextFormat(Qt::PlainText);
    column->addWidget(*label);
  }
  card_->setObjectName(QStringLiteral("card"));
  compiled_->setObjectName(QStringLiteral("compiled"));
  request_->setObjectName(QStringLiteral("request"));
  request_->setWordWrap(true);
  request_->setMinimumWidth(240);
  setCentralWidget(central);
}

// The panels over the deck shown: its faults, with the toggle that reads it strictly,
// and the state the user may edit.
void PreviewWindow::createPanels() {
  panels_ = new DeckPanels(this, read_.strict);
  connect(panels_, &DeckPanels::strictToggled, this, [this](bool strict) {
    read_.strict = strict;
    startRead(true);
  });
  // Queued: the table is filled again after the edit that asked for it is over.
  connect(
      panels_, &DeckPanels::variableEdited, this,
      [this](const std::string& name, const std::string& value) {
        if (!agent_.edit_variable(name, value))
          statusBar()->showMessage(
              QString::fromUtf8(wml::translated("Not set: $(%1) must be a variable's name, its value within %2 bytes"))
                  .arg(QString::fromStdString(name))
                  .arg(kMaxVariableBytes),
              5000);
        showState(true);
      },
      Qt::QueuedConnection);
  connect(panels_, &DeckPanels::historyDropped, this, [this](std::size_t index) {
    agent_.drop_history(index);
    showState(true);
  });
  connect(panels_, &DeckPanels::timerStepped, this, [this] {
    agent_.tick(1);
    showState();
  });
}

void PreviewWindow::createRequestPanel() {
  request_panel_ = new QDockWidget(QString::fromUtf8(wml::translated("Request")), this);
  request_panel_->setObjectName(QStringLiteral("requestPanel"));
  request_text_ = new QPlainTextEdit(request_panel_);
  request_text_->setObjectName(QStringLiteral("requestText"));
  request_text_->setReadOnly(true);
  request_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  request_text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  request_panel_->setWidget(request_text_);
  addDockWidget(Qt::RightDockWidgetArea, request_panel_);
  request_panel_->hide();
  QMenu* view = menuBar()->addMenu(QString::fromUtf8(wml::translated("&View")));
  QAction* toggle = request_panel_->toggleViewAction();
  toggle->setText(QString::fromUtf8(wml::translated("&Request")));
  toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  view->addAction(toggle);
}

void PreviewWindow::showState(bool afresh) {
  const Agent::State& s = agent_.state();
  panels_->display(agent_, afresh);
  phone_->show(paint_screen(agent_.screen(), agent_.size()), zoom_);

  const std::string id = s.history.empty() ? std::string() : s.history.back().second;
  card_->setText(
      QString::fromUtf8(wml::translated("Card: %1"))
          .arg(id.empty() ? QString::fromUtf8(wml::translated("(none)")) : "#" + QString::fromStdString(id)));
  compiled_->setText(compiled_note(*s.deck));
  const QString request = QString::fromStdString(web_->last_request());
  if (request_text_->toPlainText() != request) request_text_->setPlainText(request);
  request_->setText(
      QString::fromUtf8(wml::translated("Request: %1"))
          .arg(s.status.empty() ? QString::fromUtf8(wml::translated("(none)")) : QString::fromStdString(s.status)));
  const QString file = QFileInfo(QString::fromStdString(s.deck->path)).fileName();
  setWindowTitle(QStringLiteral("wmlview: %1%2 %3")
                     .arg(file, id.empty() ? QString() : "#" + QString::fromStdString(id),
                          QString::fromStdString(agent_.title())));
  followFile();
}

// Watches the page file of the deck shown. A save that replaces the file drops it
// from the watcher, so it is added again; the poll catches what no notice reports.
void PreviewWindow::followFile() {
  const std::string& path = agent_.state().deck->path;
  if (path != watched_) {
    if (!watched_.empty()) watcher_->removePath(QString::fromStdString(watched_));
    watched_ = path;
    ++revision_;  // what is being read of the page before is of no use now
    signature_ = file_signature(watched_);
  }
  const QString p = QString::fromStdString(watched_);
  if (!watcher_->files().contains(p) && QFileInfo::exists(p)) watcher_->addPath(p);
}

void PreviewWindow::reload() {
  const std::string signature = file_signature(watched_);
  if (signature.empty()) return;  // between the old file going and the new one coming
  signature_ = signature;
  startRead(false);
}

// The page is read and checked on a worker, one read at a time: a page of any size
// leaves the window answering keys meanwhile, and saves that come during a read are
// read once more after it.
void PreviewWindow::startRead(bool afresh) {
  if (reading_) {
    again_ = true;
    afresh_ = afresh_ || afresh;
    return;
  }
  reading_ = true;
  QThreadPool::globalInstance()->start(
      [channel = channel_, path = watched_, read = read_, revision = revision_, afresh] {
        std::shared_ptr<const LoadedDeck> deck = read_published(path, read);
        const std::lock_guard lock(channel->mutex);
        PreviewWindow* receiver = channel->receiver;
        if (receiver == nullptr) return;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, revision, deck = std::move(deck), afresh]() mutable {
              receiver->readFinished(revision, std::move(deck), afresh);
            },
            Qt::QueuedConnection);
      });
}

void PreviewWindow::readFinished(quint64 revision, std::shared_ptr<const LoadedDeck> deck, bool afresh) {
  if (web_->busy()) {  // the agent is waiting for a server: the deck is taken once it has its answer
    QTimer::singleShot(kPollMs, this, [this, revision, deck = std::move(deck), afresh]() mutable {
      readFinished(revision, std::move(deck), afresh);
    });
    return;
  }
  reading_ = false;
  if (revision == revision_) {
    if (!afresh && same_page(*deck, *agent_.state().deck)) {
      followFile();
    } else {
      agent_.reload(std::move(deck));
      showState();
    }
  }
  if (again_) {
    again_ = false;
    startRead(std::exchange(afresh_, false));
  }
}

void PreviewWindow::press(Key key) {
  agent_.press(key);
  showState();
}

void PreviewWindow::click(int x, int y) {
  const Hit hit = hit_test(agent_.screen(), agent_.size(), x, y);
  tellSource(hit);
  if (hit.soft_key) agent_.press(*hit.soft_key);
  if (hit.focusable) agent_.activate(*hit.focusable);
  showState();
}

// The element clicked, or the card shown, as its place in the page's text.
void PreviewWindow::tellSource(const Hit& hit) {
  const Agent::State& state = agent_.agent().state();
  if (!state.deck || hit.soft_key) return;
  const deck::Deck& shown = state.deck->parsed.deck;
  deck::NodeId node = state.card;
  if (hit.focusable && *hit.focusable < agent_.screen().focusables.size()) {
    node = agent_.screen().focusables[*hit.focusable].node;
  }
  if (node >= shown.nodes.size()) return;
  const deck::Position at = shown[node].at;
  emit sourceClicked(static_cast<int>(at.line), static_cast<int>(at.column));
}

void PreviewWindow::setScreenSize(ScreenSize size) {
  agent_.resize(size);
  for (QAction* a : sizes_->actions())
    a->setChecked(a->text() == QStringLiteral("%1×%2").arg(size.width).arg(size.height));
  showState();
}

void PreviewWindow::setZoom(int zoom) {
  zoom_ = std::clamp(zoom, 1, 4);
  zooms_->actions()[zoom_ - 1]->setChecked(true);
  showState();
}

void PreviewWindow::tick() {
  if (!agent_.state().timer || panels_->paused() || web_->busy()) return;
  agent_.tick(1);
  showState();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
      press(Key::Up);
      return;
    case Qt::Key_Down:
      press(Key::Down);
      return;
    case Qt::Key_Left:
      press(Key::Left);
      return;
    case Qt::Key_Right:
      press(Key::Right);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      press(Key::Select);
      return;
    case Qt::Key_F1:
      press(Key::Soft1);
      return;
    case Qt::Key_F2:
      press(Key::Soft2);
      return;
    case Qt::Key_Backspace:
      press(Key::Back);
      return;
    default:
      break;
  }
  const QString text = event->text();
  if (!text.isEmpty() && text.at(0).isPrint()) {
    agent_.type(text.toStdString());
    showState();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

}  // namespace wml::preview
