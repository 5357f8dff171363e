#pragma once
// What the window asks of the window manager for its frame: a single fixed border
// that can be moved, minimised, maximised and closed but not resized by dragging.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QWidget;

namespace wml::ui {

// On X11 the request is the Motif window-manager hints, written whenever the
// window is shown, over the ones Qt derives from the window flags (those always
// allow resizing). Some window managers offer no maximise to a window they may not
// resize; when one of them publishes the window's allowed actions without
// maximising, the hints are written again with resizing allowed, since a working
// maximise matters more than the fixed border. Elsewhere nothing can say it and
// the window stays resizable.
class FixedBorder final : public QObject, public QAbstractNativeEventFilter {
public:
  explicit FixedBorder(QWidget& window);  // a child of the window

  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  void writeHints();
  bool maximiseOffered();

  QWidget& window_;
  void* connection_ = nullptr;  // the X11 connection, null elsewhere
  std::uint32_t hintsAtom_ = 0;
  std::uint32_t allowedActionsAtom_ = 0;
  std::uint32_t maximiseHorizontallyAtom_ = 0;
  std::uint32_t maximiseVerticallyAtom_ = 0;
  bool resizable_ = false;  // the window manager had to be allowed resizing
};

}  // namespace wml::ui
