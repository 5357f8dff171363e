#include "wmlui/windowframe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace wml::ui {
namespace {

// The layout of _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kHasFunctions = 1U << 0;
constexpr std::uint32_t kHasDecorations = 1U << 1;

constexpr std::uint32_t kResize = 1U << 1;
constexpr std::uint32_t kMove = 1U << 2;
constexpr std::uint32_t kMinimise = 1U << 3;
constexpr std::uint32_t kMaximise = 1U << 4;
constexpr std::uint32_t kClose = 1U << 5;

constexpr std::uint32_t kBorder = 1U << 1;
constexpr std::uint32_t kTitle = 1U << 3;
constexpr std::uint32_t kMenu = 1U << 4;
constexpr std::uint32_t kMinimiseBox = 1U << 5;
constexpr std::uint32_t kMaximiseBox = 1U << 6;

// Allowed actions past this many are not looked at; window managers publish about a dozen.
constexpr std::uint32_t kMaxActions = 64;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

xcb_connection_t* x11(void* connection) { return static_cast<xcb_connection_t*>(connection); }

// The program's X11 connection, or null on any other platform.
void* x11Connection() {
  // Other platforms may answer for X11 too (offscreen does), without a connection.
  if (qGuiApp == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return native != nullptr ? native->connection() : nullptr;
}

// The right half of ISO 8859-5 beside Unicode: Ё to Ќ, Ў to я, ё to ќ, ў, џ and №.
int cyrillicByte(char32_t c) {
  if (c == 0x2116) return 0xF0;
  if (c < 0x401 || c > 0x45F || c == 0x40D || c == 0x450 || c == 0x45D) return -1;
  return static_cast<int>(c - 0x360);
}

}  // namespace

FixedBorder::FixedBorder(QWidget& window) : QObject(&window), window_(window) {
  connection_ = x11Connection();
  if (connection_ == nullptr) return;
  constexpr std::array<std::string_view, 4> names = {"_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                                     "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    cookies[i] = xcb_intern_atom(x11(connection_), 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
  }
  std::array<std::uint32_t, names.size()> atoms{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb_intern_atom_reply(x11(connection_), cookies[i], nullptr));
    atoms[i] = reply != nullptr ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
  }
  hintsAtom_ = atoms[0];
  allowedActionsAtom_ = atoms[1];
  maximiseHorizontallyAtom_ = atoms[2];
  maximiseVerticallyAtom_ = atoms[3];
  if (hintsAtom_ == XCB_ATOM_NONE) {
    connection_ = nullptr;
    return;
  }
  window.installEventFilter(this);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

// Shown, the native window exists; Qt has written its own hints when it created it.
bool FixedBorder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show) writeHints();
  return QObject::eventFilter(watched, event);
}

bool FixedBorder::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (connection_ == nullptr || resizable_ || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
  if (change->window != window_.internalWinId() || change->atom != allowedActionsAtom_ ||
      change->state != XCB_PROPERTY_NEW_VALUE) {
    return false;
  }
  if (!maximiseOffered()) {
    resizable_ = true;
    writeHints();
  }
  return false;
}

void FixedBorder::writeHints() {
  const auto id = static_cast<xcb_window_t>(window_.internalWinId());
  if (connection_ == nullptr || id == XCB_WINDOW_NONE) return;
  // No resize handles either way.
  const std::array<std::uint32_t, 5> hints = {kHasFunctions | kHasDecorations,
                                              kMove | kMinimise | kMaximise | kClose | (resizable_ ? kResize : 0),
                                              kBorder | kTitle | kMenu | kMinimiseBox | kMaximiseBox, 0, 0};
  xcb_change_property(x11(connection_), XCB_PROP_MODE_REPLACE, id, hintsAtom_, hintsAtom_, 32,
                      static_cast<std::uint32_t>(hints.size()), hints.data());
  xcb_flush(x11(connection_));
}

bool FixedBorder::maximiseOffered() {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(x11(connection_), 0, static_cast<xcb_window_t>(window_.internalWinId()), allowedActionsAtom_,
                       XCB_ATOM_ATOM, 0, kMaxActions);
  const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
      xcb_get_property_reply(x11(connection_), cookie, nullptr));
  if (reply == nullptr || reply->format != 32) return false;
  const auto* actions = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const auto* end = actions + xcb_get_property_value_length(reply.get()) / 4;
  return std::find(actions, end, maximiseHorizontallyAtom_) != end &&
         std::find(actions, end, maximiseVerticallyAtom_) != end;
}

IconName::IconName(QWidget& window) : QObject(&window), window_(window) {
  connection_ = x11Connection();
  if (connection_ == nullptr) return;
  constexpr std::string_view name = "COMPOUND_TEXT";
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(x11(connection_), 0, static_cast<std::uint16_t>(name.size()), name.data());
  const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
      xcb_intern_atom_reply(x11(connection_), cookie, nullptr));
  compoundTextAtom_ = reply != nullptr ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
  window.installEventFilter(this);
  connect(&window, &QWidget::windowIconTextChanged, this, &IconName::write);
}

// Shown, the native window exists.
bool IconName::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show) write();
  return QObject::eventFilter(watched, event);
}

void IconName::write() {
  const auto id = static_cast<xcb_window_t>(window_.internalWinId());
  if (id == XCB_WINDOW_NONE) return;
  const LegacyText text = legacyText(window_.windowIconText());
  if (text.compound && compoundTextAtom_ == XCB_ATOM_NONE) return;
  xcb_change_property(x11(connection_), XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_ICON_NAME,
                      text.compound ? compoundTextAtom_ : std::uint32_t{XCB_ATOM_STRING}, 8,
                      static_cast<std::uint32_t>(text.bytes.size()), text.bytes.constData());
  xcb_flush(x11(connection_));
}

LegacyText legacyText(const QString& text) {
  LegacyText legacy;
  // Compound text starts with Latin-1's right half in use; an escape sequence
  // brings in another 96-character set in its place.
  char inUse = 'A';
  for (const char32_t c : text.toUcs4()) {
    if (c == u'\t' || c == u'\n' || (c >= 0x20 && c < 0x7F)) {
      legacy.bytes += static_cast<char>(c);
      continue;
    }
    char set = 0;
    int byte = -1;
    if (c >= 0xA0 && c <= 0xFF) {
      set = 'A';
      byte = static_cast<int>(c);
    } else if ((byte = cyrillicByte(c)) >= 0) {
      set = 'L';
    }
    if (set == 0) {
      legacy.bytes += '?';
      continue;
    }
    if (set != inUse) {
      legacy.bytes += "\x1b-";
      legacy.bytes += set;
      inUse = set;
      legacy.compound = true;
    }
    legacy.bytes += static_cast<char>(byte);
  }
  return legacy;
}

}  // namespace wml::ui
