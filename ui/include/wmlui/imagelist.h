#pragma once

#include <QIcon>
#include <QString>

#include <array>

namespace wml::ui {

// The images of the command list, the main menu and the toolbars, in the order of
// the list; each is named after its picture.
enum class Image {
  BlankPage,   // a blank page with a folded corner
  OpenFolder,  // an opening yellow folder with a curved arrow
  Floppy,      // a floppy disk
  Scissors,    // scissors
  TwoPages,    // two pages with lines
  Clipboard,   // a clipboard with a page
  UndoArrow,   // a dark-blue arrow curving back
  Cross,       // a black cross
  Magnifier,   // a page with a magnifier
  PaintBrush,  // a page under a grey paint brush
  Card,        // a blank card in front of a page with green marks
  Bold,        // a bold "B"
  Italic,      // an italic "I"
  Underline,   // an underlined "U"
  FontColour,  // a magenta square with the letter "A" cut out
  FontSize,    // a small "A" with a triangle pointing down
  Spread,      // a bar between two arrowheads pointing left and right
  Pilcrow,     // a pilcrow "¶"
  LineBreak,   // the letters "BR"
  NoBreak,     // the letters "nb"
  Window,      // a window with a dark-blue title bar and a list
  Anchor,      // an anchor
  OkButton,    // a button labelled "OK"
  Picture,     // a page with a small picture and a blue pencil
  BackArrow,   // a cyan arrow pointing left
  GreenPages,  // two overlapping pages with green lines
};

// Each image is an SVG compiled into the program, drawn afresh at the size and
// pixel density it is shown at; a disabled button shows it clearly greyed.
class ImageList {
public:
  static constexpr int kCount = 26;

  ImageList();

  // A null icon for a value outside the list.
  QIcon icon(Image image) const;
  // The resource an image is drawn from, such as ":/images/00-newfile.svg".
  static QString resourcePath(Image image);

private:
  std::array<QIcon, kCount> icons_;
};

}  // namespace wml::ui
