#pragma once
// The screen in pixels, as the phone draws it: the title bar, the card's rows in the
// phone's font, pictures, and the two soft-key labels in a band below the screen.

#include <QImage>

#include <optional>
#include <string>

#include "wmlpreview/agent.h"
#include "wmlpreview/layout.h"

namespace wml::preview {

// The screen at 1:1, its soft-key band below it: `size.width` wide and
// `size.height + soft_key_band(size)` high.
QImage paint_screen(const Screen& screen, ScreenSize size);
int soft_key_band(ScreenSize size);

// The picture's size in pixels through Qt's image plugins (PNG, GIF, JPEG, WBMP).
std::optional<Pixels> probe_image(const std::string& path);

// What a click at pixel (x, y) of paint_screen's image lands on.
struct Hit {
  std::optional<std::size_t> focusable;
  std::optional<Key> soft_key;
};
Hit hit_test(const Screen& screen, ScreenSize size, int x, int y);

}  // namespace wml::preview
