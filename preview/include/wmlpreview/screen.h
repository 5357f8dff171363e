#pragma once
// The phone's screen and the user on it. A Screen is the agent's state laid out
// (layout.h): a title bar, rows of character cells in the phone's font, pictures and
// the soft-key labels. Moving the focus from element to element and scrolling the rows
// are done here, on the screen laid out; the UserAgent drives an Agent through keys
// and clicks, the window and `wmlview --dump` alike, and lays its screen out again
// once after each step.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmlpreview/agent.h"

namespace wml::preview {

// A phone screen in pixels.
struct ScreenSize {
  int width = 128;
  int height = 160;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The screens authors wrote for, smallest first.
inline constexpr ScreenSize kPresets[] = {{96, 65}, {101, 80}, {128, 128}, {128, 160}, {176, 208}, {240, 320}};

// "WxH", each from 16 to 1024 pixels; nullopt for anything else.
std::optional<ScreenSize> parse_size(std::string_view text);

// The phone's font: every character takes one cell.
struct Font {
  int cell_width = 6;
  int line_height = 11;
  int pixel_size = 9;
};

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
  int row = 0;   // the card's row it starts on
  int rows = 1;  // and how many it stands on
  int x = 0;     // pixels from the left
  int y = 0;     // pixels below the top of its first row
  int width = 0, height = 0;
  std::string path;
  std::string alt;
  int focusable = -1;  // the link it stands in, an index into Screen::focusables
};

// Where a card's focusable element stands: links, fields and the rows of a list.
struct Focusable {
  enum class Kind { Link, Input, Select, Row } kind = Kind::Link;
  deck::NodeId node = deck::kNoNode;  // the a, anchor, input or select
  int first_row = -1;                 // rows of the card it occupies; -1 when cut off
  int last_row = -1;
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
  // The cells a line wider than the screen (a paragraph that does not wrap) is
  // scrolled sideways by; the other lines stay.
  int left = 0;
  std::string soft1, soft2;
  std::string status;
  // The card is longer than kMaxCardCharacters: it is not laid out, and the screen
  // says so instead.
  bool overflow = false;
};

// Moving over a card's rows: each changes only the screen's `focus` and `top`.
// Down (`delta` 1) or up (-1): to the next element in that direction when it is on
// the screen or on the row just past it, scrolled so that it shows whole; otherwise
// one row scrolled, the focus dropped once it has left the screen.
void move_focus(Screen& screen, int delta);
// Right (1) or left (-1): the lines too wide for the screen on the rows shown
// scrolled half a screen sideways while there is more of them that way; otherwise a
// screenful scrolled, the focus on the first element that starts on the rows shown.
void scroll_page(Screen& screen, int delta);
// The first cell of `line` on the screen.
std::size_t first_column(const Screen& screen, const Line& line);
// A card just shown keeps its focus when that is one of its elements; otherwise the
// focus goes to the first element that starts on the rows shown.
void place_focus(Screen& screen);
// The cursor of a list in view, the title of its optgroup above it too when it fits.
void scroll_to_cursor(Screen& screen);

// The phone's browser as the user meets it: an Agent, the screen it is laid out on,
// and the keys and clicks that move over that screen or go to the agent.
class UserAgent {
public:
  UserAgent(ScreenSize size, PageReader reader, ImageProbe images = {});
  UserAgent(ScreenSize size, DeckReader decks, ImageProbe images = {});

  const Agent& agent() const { return agent_; }
  const Agent::State& state() const { return agent_.state(); }
  // The screen after the last step.
  const Screen& screen() const { return screen_; }
  ScreenSize size() const { return size_; }
  void resize(ScreenSize size);
  void set_root(std::string root) { agent_.set_root(std::move(root)); }
  const std::string& root() const { return agent_.root(); }
  void set_web(Web* web, std::string base = {}) { agent_.set_web(web, std::move(base)); }

  void load(std::shared_ptr<const LoadedDeck> deck, const std::string& card = {},
            const std::map<std::string, std::string, std::less<>>& variables = {});
  void reload(std::shared_ptr<const LoadedDeck> deck);

  void press(Key key);                   // back in a field with text erases its last character
  void type(std::string_view text);      // into the focused field
  bool erase();                          // the focused field's last character; false when there was none
  void activate(std::size_t focusable);  // a click on a link, field or list row
  void step(const Step& s);
  // Time passing on the card's timer; the timer's task runs when it ends.
  void tick(int tenths);
  // Every timer to its end, so a card that moves on by itself has moved on; a ring
  // of cards that move on forever stops after kMaxFirings firings.
  void run_timers();
  // The state edited by the user, the screen laid out again (Agent::edit_variable).
  bool edit_variable(const std::string& name, std::string value);
  bool drop_history(std::size_t index);

  SoftKeys soft_keys() const { return agent_.soft_keys(); }
  std::string title() const { return agent_.title(); }
  std::string variable(std::string_view name) const { return agent_.variable(name); }

private:
  // Lays the screen out after a step of the agent: a card just shown gets its focus,
  // or stops the deck when it is too long to lay out; `follow`: a list shown keeps
  // its cursor in view.
  void settle(bool follow = false);
  // Gives the agent the focus and the first row the screen was moved to.
  void place();
  // The field the focus is on, when it is one.
  std::optional<deck::NodeId> focused_field() const;

  ScreenSize size_;
  Agent agent_;
  Screen screen_;
};

// The user agent's screen laid out afresh: the same as its screen().
Screen layout(const UserAgent& agent);

// Runs every timer to its end, then each step with the timers run to their end after
// it: the screen a script asks for with a list of keys.
void play(UserAgent& agent, const std::vector<Step>& steps);

}  // namespace wml::preview
