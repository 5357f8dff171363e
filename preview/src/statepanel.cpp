#include "wmlpreview/statepanel.h"

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "wmli18n/messages.h"
#include "wmlpreview/compiled.h"
#include "wmlpreview/previewwindow.h"
#include "wmlpreview/published.h"

namespace wml::preview {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

QString place(const LoadedDeck::Error& e) {
  if (e.at.line == 0) return text(e.message);
  return QString::fromUtf8(wml::translated("Line %1, column %2: %3"))
      .arg(e.at.line)
      .arg(e.at.column)
      .arg(text(e.message));
}

}  // namespace

DeckPanels::DeckPanels(QMainWindow* window, bool strict) : QObject(window) {
  QMenu* menu = window->menuBar()->addMenu(QString::fromUtf8(wml::translated("&Deck")));
  strict_ = menu->addAction(QString::fromUtf8(wml::translated("&Strict")));
  strict_->setObjectName(QStringLiteral("strict"));
  strict_->setCheckable(true);
  strict_->setChecked(strict);
  connect(strict_, &QAction::toggled, this, &DeckPanels::strictToggled);
  createFaults(window);
  createState(window);
  menu->addAction(faultsDock_->toggleViewAction());
  menu->addAction(stateDock_->toggleViewAction());
}

void DeckPanels::createFaults(QMainWindow* window) {
  faultsDock_ = new QDockWidget(QString::fromUtf8(wml::translated("Faults")), window);
  faultsDock_->setObjectName(QStringLiteral("faults"));
  faults_ = new QListWidget(faultsDock_);
  faults_->setObjectName(QStringLiteral("faultList"));
  faultsDock_->setWidget(faults_);
  window->addDockWidget(Qt::BottomDockWidgetArea, faultsDock_);
  faultsDock_->hide();

  // The mark of the faults on the status bar opens their list.
  mark_ = new QToolButton(window);
  mark_->setObjectName(QStringLiteral("faultMark"));
  mark_->setAutoRaise(true);
  mark_->hide();
  connect(mark_, &QToolButton::clicked, this, [this] { faultsDock_->setVisible(!faultsDock_->isVisible()); });
  window->statusBar()->addPermanentWidget(mark_);
}

void DeckPanels::createState(QMainWindow* window) {
  stateDock_ = new QDockWidget(QString::fromUtf8(wml::translated("State")), window);
  stateDock_->setObjectName(QStringLiteral("state"));
  auto* body = new QWidget(stateDock_);
  auto* column = new QVBoxLayout(body);

  column->addWidget(new QLabel(
      QString::fromUtf8(wml::translated("Variables (the last row adds one; an empty value unsets it)")), body));
  variables_ = new QTableWidget(0, 2, body);
  variables_->setObjectName(QStringLiteral("variables"));
  variables_->setHorizontalHeaderLabels(
      {QString::fromUtf8(wml::translated("Name")), QString::fromUtf8(wml::translated("Value"))});
  variables_->horizontalHeader()->setStretchLastSection(true);
  variables_->verticalHeader()->hide();
  connect(variables_, &QTableWidget::cellChanged, this, &DeckPanels::cellEdited);
  column->addWidget(variables_);

  column->addWidget(new QLabel(QString::fromUtf8(wml::translated("History (the card shown last)")), body));
  history_ = new QListWidget(body);
  history_->setObjectName(QStringLiteral("history"));
  column->addWidget(history_);
  drop_ = new QPushButton(QString::fromUtf8(wml::translated("&Remove entry")), body);
  drop_->setObjectName(QStringLiteral("dropHistory"));
  connect(drop_, &QPushButton::clicked, this, [this] {
    const int row = history_->currentRow();
    if (row >= 0) emit historyDropped(static_cast<std::size_t>(row));
  });
  column->addWidget(drop_);

  auto* timerRow = new QHBoxLayout;
  timer_ = new QLabel(body);
  timer_->setObjectName(QStringLiteral("timer"));
  pause_ = new QPushButton(QString::fromUtf8(wml::translated("&Pause")), body);
  pause_->setObjectName(QStringLiteral("pauseTimer"));
  pause_->setCheckable(true);
  step_ = new QPushButton(QString::fromUtf8(wml::translated("S&tep 0.1 s")), body);
  step_->setObjectName(QStringLiteral("stepTimer"));
  connect(step_, &QPushButton::clicked, this, &DeckPanels::timerStepped);
  timerRow->addWidget(timer_, 1);
  timerRow->addWidget(pause_);
  timerRow->addWidget(step_);
  column->addLayout(timerRow);

  compiled_ = new QLabel(body);
  compiled_->setObjectName(QStringLiteral("cardShares"));
  compiled_->setTextFormat(Qt::PlainText);
  column->addWidget(compiled_);

  stateDock_->setWidget(body);
  window->addDockWidget(Qt::RightDockWidgetArea, stateDock_);
  stateDock_->hide();
}

bool DeckPanels::paused() const { return pause_->isChecked(); }

void DeckPanels::display(const UserAgent& agent, bool afresh) {
  const Agent::State& s = agent.state();
  afresh = afresh || !shownDeck_;  // nothing shown yet
  const LoadedDeck& deck = *s.deck;

  if (afresh || shownDeck_ != s.deck) {
    const QString mark = text(fault_mark(deck));
    mark_->setText(QStringLiteral("⚠ ") + mark);
    mark_->setToolTip(QString::fromUtf8(wml::translated("The faults this deck is shown past")));
    mark_->setVisible(!mark.isEmpty());
    faults_->clear();
    for (const LoadedDeck::Error& e : deck.faults) faults_->addItem(place(e));
  }
  const std::string card = s.history.empty() ? std::string() : s.history.back().second;
  if (afresh || shownDeck_ != s.deck || card != shownCard_) {
    // The card shown is marked among the others.
    shownCard_ = card;
    QString compiled = compiled_note(deck);
    if (!deck.read_as.empty())
      compiled = QString::fromUtf8(wml::translated("Read as ")) + text(deck.read_as) + "\n" + compiled;
    const std::string mine = "#" + card + " ";
    for (const std::string& line : card_shares(deck))
      compiled += (!card.empty() && line.starts_with(mine) ? "\n> " : "\n  ") + text(line);
    compiled_->setText(compiled);
  }
  shownDeck_ = s.deck;

  if (afresh || s.variables != shownVariables_) {
    shownVariables_ = s.variables;
    filling_ = true;
    variables_->setRowCount(0);
    int row = 0;
    variables_->setRowCount(static_cast<int>(s.variables.size()) + 1);
    for (const auto& [name, value] : s.variables) {
      auto* n = new QTableWidgetItem(text(name));
      n->setFlags(n->flags() & ~Qt::ItemIsEditable);  // a name is changed by unsetting it and adding another
      variables_->setItem(row, 0, n);
      variables_->setItem(row, 1, new QTableWidgetItem(text(value)));
      ++row;
    }
    variables_->setItem(row, 0, new QTableWidgetItem);
    variables_->setItem(row, 1, new QTableWidgetItem);
    filling_ = false;
  }

  if (afresh || s.history != shownHistory_) {
    shownHistory_ = s.history;
    history_->clear();
    for (const auto& [path, id] : s.history)
      history_->addItem(QFileInfo(text(path)).fileName() + (id.empty() ? QString() : "#" + text(id)));
  }

  timer_->setText(s.timer ? QString::fromUtf8(wml::translated("Timer: %1.%2 s")).arg(*s.timer / 10).arg(*s.timer % 10)
                          : QString::fromUtf8(wml::translated("Timer: none")));
  step_->setEnabled(s.timer.has_value());
}

void DeckPanels::cellEdited(int row, int) {
  if (filling_) return;
  const QTableWidgetItem* name = variables_->item(row, 0);
  const QTableWidgetItem* value = variables_->item(row, 1);
  if (!name || name->text().isEmpty()) return;
  // A new row's name alone sets nothing: an empty value is an unset variable.
  const bool added = row == variables_->rowCount() - 1;
  if (added && (!value || value->text().isEmpty())) return;
  emit variableEdited(name->text().toStdString(), value ? value->text().toStdString() : std::string());
}

}  // namespace wml::preview
