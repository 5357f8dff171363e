#pragma once
// The panels of the preview window over the deck shown, each hidden until asked for
// from the Deck menu: its faults (and the mark on the status bar that counts them),
// and its state: the variables and the history, which the user may edit, the card's
// timer, which may be paused and stepped, and the compiled deck, each card's share
// of it beside the phones' limits. The window owns the user agent; the panels show
// it and ask for the edits through their signals.

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wmlpreview/screen.h"

class QAction;
class QDockWidget;
class QLabel;
class QListWidget;
class QMainWindow;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace wml::preview {

class DeckPanels : public QObject {
  Q_OBJECT
public:
  // Puts the panels, the Deck menu and the mark on the status bar into `window`;
  // `strict`: the deck is read strictly to begin with.
  DeckPanels(QMainWindow* window, bool strict);

  // Shows the state of `agent`; the lists the user may be editing are filled again
  // only when what they show has changed, or `afresh`.
  void display(const UserAgent& agent, bool afresh = false);
  bool paused() const;

signals:
  void strictToggled(bool strict);
  // An empty value unsets the variable.
  void variableEdited(const std::string& name, const std::string& value);
  void historyDropped(std::size_t index);
  void timerStepped();

private:
  void createFaults(QMainWindow* window);
  void createState(QMainWindow* window);
  void cellEdited(int row, int column);

  QAction* strict_ = nullptr;
  QToolButton* mark_ = nullptr;
  QDockWidget* faultsDock_ = nullptr;
  QListWidget* faults_ = nullptr;
  QDockWidget* stateDock_ = nullptr;
  QTableWidget* variables_ = nullptr;
  QListWidget* history_ = nullptr;
  QPushButton* drop_ = nullptr;
  QLabel* timer_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* step_ = nullptr;
  QLabel* compiled_ = nullptr;

  // What the lists show, so that they are filled again only when it changes.
  std::shared_ptr<const LoadedDeck> shownDeck_;
  std::string shownCard_;
  std::map<std::string, std::string, std::less<>> shownVariables_;
  std::vector<std::pair<std::string, std::string>> shownHistory_;
  bool filling_ = false;  // the table is being filled, not edited
};

}  // namespace wml::preview
