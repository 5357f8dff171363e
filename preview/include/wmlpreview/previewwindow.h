#pragma once
// The preview window: the phone screen at a whole magnification, its soft keys below
// it, the card's id, the deck's compiled size against the phones' limits and the last
// request, following the page file as it is saved.

#include <QMainWindow>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wmlpreview/agent.h"
#include "wmlpreview/published.h"
#include "wmlpreview/screen.h"

class QActionGroup;
class QDockWidget;
class QPlainTextEdit;
class QFileSystemWatcher;
class QLabel;
class QTimer;

namespace wml::preview {

class DeckPanels;
class PhoneView;
class WebSession;
struct Hit;

// How the preview starts: the screen, a card, variables and keys pressed once loaded.
struct StartOptions {
  ScreenSize size;
  std::string card;
  std::map<std::string, std::string, std::less<>> variables;
  std::vector<Step> keys;
  int zoom = 2;
  std::string root;        // the site's root folder; empty: the page's own folder
  std::string charset;     // the pages' encoding, given from outside; empty: as each says
  bool strict = false;     // a deck with an error shows its first error in place of the card
  std::string base;        // the http: address a page file stands at, where its relative links go; empty: none
  std::string user_agent;  // empty: the phone's own for the screen
  ReadOptions reading() const { return {charset, "--charset", root, strict}; }
};

class PreviewWindow : public QMainWindow {
  Q_OBJECT
public:
  PreviewWindow(const QString& page, const StartOptions& start, QWidget* parent = nullptr);
  ~PreviewWindow() override;

  const UserAgent& agent() const { return agent_; }
  // The panel with the last request in full, hidden until View, Request shows it.
  QDockWidget* requestPanel() const { return request_panel_; }
  int zoom() const { return zoom_; }

  void press(Key key);
  void click(int x, int y);  // at a pixel of the phone screen, 1:1
  void setScreenSize(ScreenSize size);
  void setZoom(int zoom);
  // Reads the page file again, on a worker thread: the window takes the deck when it
  // has been read and checked, and a page that reads the same changes nothing.
  void reload();

signals:
  // A click fell on an element, or elsewhere on the card: where its source begins
  // in the page's text, line and column from 1 (see deck::Position).
  void sourceClicked(int line, int column);

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void createMenus();
  void createInfo();
  void createPanels();
  // `afresh`: the panels are filled again even where what they show is the same.
  void showState(bool afresh = false);
  void createRequestPanel();
  // The deck at `page`: a page file read, or one fetched when it is an http: address.
  std::shared_ptr<const LoadedDeck> open(const QString& page, const std::string& root);
  void followFile();
  void tellSource(const Hit& hit);
  void tick();
  // Starts a worker reading the page file, or marks one to follow the one running;
  // `afresh`: the deck is shown again even when it reads the same.
  void startRead(bool afresh);
  void readFinished(quint64 revision, std::shared_ptr<const LoadedDeck> deck, bool afresh);

  // Where a worker hands its deck back; emptied when the window goes.
  struct Channel;
  std::shared_ptr<Channel> channel_;
  quint64 revision_ = 0;  // a read that started under another revision is stale
  bool reading_ = false;
  bool again_ = false;   // the file changed while it was being read
  bool afresh_ = false;  // and the read to come shows the deck again in any case

  ReadOptions read_;  // how the pages are read, the site's root folder aside
  std::unique_ptr<WebSession> web_;
  UserAgent agent_;
  int zoom_;
  PhoneView* phone_ = nullptr;
  QLabel* card_ = nullptr;
  QLabel* compiled_ = nullptr;
  QLabel* request_ = nullptr;
  QDockWidget* request_panel_ = nullptr;
  QPlainTextEdit* request_text_ = nullptr;
  QActionGroup* sizes_ = nullptr;
  QActionGroup* zooms_ = nullptr;
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* poll_ = nullptr;
  QTimer* clock_ = nullptr;
  DeckPanels* panels_ = nullptr;
  std::string watched_;    // the page file of the deck shown
  std::string signature_;  // its size, time and inode when last read
};

// "WBXML 812 bytes: fits 1397" and the like, for the deck shown.
QString compiled_note(const LoadedDeck& deck);

}  // namespace wml::preview
