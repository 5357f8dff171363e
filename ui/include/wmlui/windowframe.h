#pragma once
// What the window asks of the window manager for its frame: a single fixed border
// that can be moved, minimised, maximised and closed but not resized by dragging;
// and the label of its taskbar entry in the older form as well.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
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

// The window's icon text as WM_ICON_NAME too, beside the _NET_WM_ICON_NAME that
// Qt writes, for window managers and taskbars that read only the older one.
// Written when the window is shown and whenever its icon text changes; on X11 only.
class IconName final : public QObject {
public:
  explicit IconName(QWidget& window);  // a child of the window

  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void write();

  QWidget& window_;
  void* connection_ = nullptr;  // the X11 connection, null elsewhere
  std::uint32_t compoundTextAtom_ = 0;
};

// Text in the encodings of the older X11 properties: STRING, which is Latin-1,
// where that holds it, else COMPOUND_TEXT with Cyrillic beside Latin-1. A
// character neither holds, or a control other than tab and newline, becomes "?".
struct LegacyText {
  bool compound = false;  // COMPOUND_TEXT, not STRING
  QByteArray bytes;
};
LegacyText legacyText(const QString& text);

}  // namespace wml::ui
