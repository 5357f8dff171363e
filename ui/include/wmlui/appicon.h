#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <array>

namespace wml::ui {

// The names of the programs' desktop entries, without ".desktop": a Wayland
// compositor takes a window's icon and name from the entry it names.
inline constexpr char kEditorDesktopEntry[] = "org.example.wmledit.wmledit";
inline constexpr char kPreviewDesktopEntry[] = "org.example.wmledit.wmlview";

// The sizes, in pixels, the icon is drawn at for a window and installed at in the
// icon theme.
inline constexpr std::array<int, 8> kApplicationIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// The program's icon (one SVG compiled in) drawn at size x size pixels on a
// transparent ground; the icon theme's PNGs are these very images.
QImage applicationIconImage(int size);

// The icon at each of kApplicationIconSizes, for a window manager to choose from.
QIcon applicationIcon();

// Gives every window of the program the icon and names its desktop entry.
// Call once, after the QApplication is made and before the first window.
void identifyProgram(const char* desktopEntry);

}  // namespace wml::ui
