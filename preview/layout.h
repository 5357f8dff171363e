#pragma once
// The screen as the phone shows the user agent's state: a title bar, then rows of
// character cells in the phone's font, the card wrapped to the screen's width, then
// the two soft-key labels. The window paints it, `dump` writes it as text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent.h"

namespace wml::preview {

// The phone's font: every character takes one cell.
struct Font {
  int cell_width = 6;
  int line_height = 11;
  int pixel_size = 9;
};
Font font_for(ScreenSize size);

enum Style : std::uint8_t { kBold = 1, kItalic = 2, kUnderline = 4, kSmall = 8 };

struct Cell {
  char32_t ch = U' ';
  std::uint8_t style = 0;
  int focusable = -1;  // index into Screen::focusables, -1 for plain text
  // A focusable element's first and last cell: "[" and "]", the selected one's
  // marked on the screen (and as ">" and "<" in the dump).
  enum class Mark : std::uint8_t { None, Open, Close } mark = Mark::None;
};
using Line = std::vector<Cell>;

// An image read from a file beside the page, on rows of its own.
struct Picture {
  int row = 0;  // the card's row it starts on
  int x = 0;    // pixels from the left
  int y = 0;    // pixels below the top of its first row
  int width = 0, height = 0;
  std::string path;
  std::string alt;
};

struct Screen {
  Font font;
  int columns = 0;
  int rows = 0;  // rows of the card shown below the title bar
  std::string title;
  std::vector<Line> lines;  // the whole card, or the list shown over it
  std::vector<Picture> pictures;
  std::vector<Focusable> focusables;
  std::optional<std::size_t> focus;
  int top = 0;  // the first of `lines` on the screen
  std::string soft1, soft2;
  std::string status;
  // The card is longer than kMaxCardCharacters: it is not laid out, and the screen
  // says so instead.
  bool overflow = false;
};

Screen layout(const UserAgent& agent);

// The screen as UTF-8 text: the title line, a rule, the rows on the screen (the
// selected element between ">" and "<"), a rule, the soft-key labels at either end,
// and the status line when there is something to say.
std::string dump(const Screen& screen);

}  // namespace wml::preview
