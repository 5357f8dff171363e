#include "wmlpreview/layout.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "wmlcore/utf8.h"
#include "wmldeck/links.h"
#include "wmldeck/query.h"
#include "wmldeck/variables.h"
#include "wmli18n/messages.h"

namespace wml::preview {

using deck::attr;
using deck::kNoNode;
using deck::NodeId;

namespace {

// Elements nested deeper than this inside a card are not shown: the screen is
// built by recursion, and a phone shows nothing that deep either.
constexpr int kMaxNesting = 64;

// `side` * `by` / `over` in pixels, at least one and at most what an int holds: a
// picture's header may claim any size.
int scaled(int side, int by, int over) {
  const long long n = static_cast<long long>(side) * by / over;
  return static_cast<int>(std::clamp<long long>(n, 1, std::numeric_limits<int>::max()));
}

bool is_task(const deck::Node& n) {
  return n.is_element("go") || n.is_element("prev") || n.is_element("refresh") || n.is_element("noop");
}

// `value` with the agent's variables in it, on one line with its spaces folded.
std::string one_line(const Agent& agent, std::string_view value) {
  return utf8_encode(deck::collapse(utf8_decode(agent.substitute(value, false))));
}

// The text of an option as its row shows it.
std::string option_label(const Agent& agent, NodeId option) {
  const deck::Deck& d = agent.state().deck->parsed.deck;
  std::string raw;
  for (NodeId t = d[option].first_child; t != kNoNode; t = d[t].next_sibling)
    if (d[t].kind == deck::NodeKind::Text) raw += d[t].text;
  return one_line(agent, raw);
}

// The card's flow of cells, wrapped into lines paragraph by paragraph.
class Builder {
public:
  Builder(const Agent& agent, ScreenSize size, Screen& screen)
      : agent_(agent), d_(agent.state().deck->parsed.deck), size_(size), screen_(screen) {}

  void card(NodeId card) {
    for (NodeId c : d_.elements(card)) {
      if (d_[c].is_element("p")) {
        const std::string align = attr(d_, c, "align");
        align_ = align == "center" ? Align::Center : align == "right" ? Align::Right : Align::Left;
        // A paragraph without a mode keeps the one before it.
        const std::string mode = attr(d_, c, "mode");
        if (mode == "wrap") wrap_ = true;
        if (mode == "nowrap") wrap_ = false;
        flow(c, 0, -1, 0);
        end_segment(false);
      }
    }
  }

  void paragraph(std::string_view utf8) {
    text(utf8, 0, -1);
    end_segment(false);
  }

private:
  enum class Align { Left, Center, Right };

  std::string substitute(std::string_view value) const { return agent_.substitute(value, false); }

  void flow(NodeId parent, std::uint8_t style, int focusable, int depth) {
    if (depth > kMaxNesting) return;
    for (NodeId c = d_[parent].first_child; c != kNoNode && !screen_.overflow; c = d_[c].next_sibling) {
      const deck::Node& n = d_[c];
      if (n.kind == deck::NodeKind::Text) {
        // What the variables put in is bounded by the room left, four bytes a character.
        const auto value = agent_.substitute_within(n.text, false, 4 * (kMaxCardCharacters - spent_));
        if (value)
          text(*value, style, focusable);
        else
          screen_.overflow = true;
        continue;
      }
      const std::string& name = n.name;
      if (name == "br") {
        end_segment(true);
      } else if (name == "b" || name == "strong" || name == "big") {
        flow(c, style | kBold, focusable, depth + 1);
      } else if (name == "i" || name == "em") {
        flow(c, style | kItalic, focusable, depth + 1);
      } else if (name == "u") {
        flow(c, style | kUnderline, focusable, depth + 1);
      } else if (name == "small") {
        flow(c, style | kSmall, focusable, depth + 1);
      } else if ((name == "a" || name == "anchor") && focusable < 0) {
        const int f = add(Focusable::Kind::Link, c);
        open(style, f);
        flow(c, style, f, depth + 1);
        close(style, f);
      } else if (name == "input" && focusable < 0) {
        const int f = add(Focusable::Kind::Input, c);
        open(style, f);
        std::u32string value = utf8_decode(agent_.variable(attr(d_, c, "name")));
        const std::size_t typed = value.size();
        if (attr(d_, c, "type") == "password") value = std::u32string(typed, U'*');
        value += format_rest(attr(d_, c, "format"), typed);
        // A size is the field's width on the screen: the end of a longer value shows,
        // a shorter one is filled out with blanks.
        int size = 0;
        const std::string sz = attr(d_, c, "size");
        std::from_chars(sz.data(), sz.data() + sz.size(), size);
        size = std::clamp(size, 0, screen_.columns);
        if (size > 0 && value.size() > static_cast<std::size_t>(size))
          value.erase(0, value.size() - static_cast<std::size_t>(size));
        if (size > 0) value.resize(static_cast<std::size_t>(size), U'\u00A0');
        field(utf8_encode(value), style, f);
        close(style, f);
      } else if (name == "select" && focusable < 0) {
        const int f = add(Focusable::Kind::Select, c);
        open(style, f);
        const auto options = options_of(d_, c);
        const auto it = agent_.state().chosen.find(c);
        std::string labels;
        for (std::size_t i = 0; i < options.size() && labels.size() <= 4 * kMaxCardCharacters; ++i) {
          if (it == agent_.state().chosen.end() || i >= it->second.size() || !it->second[i]) continue;
          if (!labels.empty()) labels += ", ";
          labels += option_label(agent_, options[i]);
        }
        field(labels, style, f);
        close(style, f);
      } else if (name == "fieldset" && focusable < 0) {
        // Its title on a line of its own before what it holds.
        end_segment(false);
        const std::string title = substitute(attr(d_, c, "title"));
        if (!title.empty()) {
          text(title, style | kBold, -1);
          end_segment(false);
        }
        flow(c, style, focusable, depth + 1);
        end_segment(false);
      } else if (name == "img") {
        image(c, style, focusable);
      } else if (name == "table" && focusable < 0) {
        table(c, depth);
      } else if (name == "do" || name == "onevent" || name == "timer" || name == "setvar" || name == "postfield" ||
                 is_task(n)) {
        // Not part of the text: soft keys, events and tasks.
      } else {
        flow(c, style, focusable, depth + 1);
      }
    }
  }

  int add(Focusable::Kind kind, NodeId node) {
    screen_.focusables.push_back({kind, node, -1, -1});
    return static_cast<int>(screen_.focusables.size()) - 1;
  }

  // Counts `n` more cells or rows; false, and the screen overflows, past the bound.
  bool spend(std::size_t n) {
    if (screen_.overflow || n > kMaxCardCharacters - spent_) {
      screen_.overflow = true;
      return false;
    }
    spent_ += n;
    return true;
  }

  void open(std::uint8_t style, int f) {
    if (!spend(1)) return;
    segment_.push_back({U'[', style, f, Cell::Mark::Open});
    space_ = true;
  }

  void close(std::uint8_t style, int f) {
    if (!segment_.empty() && segment_.back().ch == U' ' && segment_.back().focusable == f) segment_.pop_back();
    // A link that ends with its picture has its mark there.
    if (reopen_ == f) {
      reopen_ = -1;
      return;
    }
    if (!spend(1)) return;
    segment_.push_back({U']', style, f, Cell::Mark::Close});
    space_ = false;
  }

  // A field's value as it stands between its brackets; an empty one shows the place
  // where typing starts.
  void field(const std::string& value, std::uint8_t style, int f) {
    text(value.empty() ? std::string("_") : value, style, f, true);
  }

  // `exact`: a field's value, shown with its spaces as typed.
  void text(std::string_view utf8, std::uint8_t style, int f, bool exact = false) {
    for (char32_t c : utf8_decode(utf8)) {
      if (c == U'\u00AD') continue;
      if (reopen_ >= 0 && reopen_ == f && !deck::is_space(c)) {
        reopen_ = -1;
        open(style, f);
      }
      if (!exact && deck::is_space(c)) {
        if (!space_ && spend(1)) segment_.push_back({U' ', style, f, Cell::Mark::None});
        space_ = true;
        continue;
      }
      if (!spend(1)) return;
      segment_.push_back({c, style, f, Cell::Mark::None});
      space_ = false;
    }
  }

  // A length of an img: pixels, or a percentage of the screen's width; nullopt when
  // not written or not a length.
  std::optional<int> length(NodeId img, std::string_view name) const {
    std::string v = substitute(attr(d_, img, name));
    const bool percent = !v.empty() && v.back() == '%';
    if (percent) v.pop_back();
    int n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || n <= 0) return std::nullopt;
    return percent ? std::max(1, size_.width * std::min(n, 1000) / 100) : std::min(n, 4096);
  }

  // The picture an img shows: the first of its files that holds one.
  std::optional<std::pair<std::string, Pixels>> picture_of(NodeId img) const {
    for (std::string& path : agent_.picture_files(img))
      if (const auto size = agent_.picture(path)) return std::pair{std::move(path), *size};
    return std::nullopt;
  }

  void image(NodeId img, std::uint8_t style, int focusable) {
    const std::string alt = substitute(attr(d_, img, "alt"));
    const auto found = picture_of(img);
    if (!found) {
      text(alt, style, focusable);
      return;
    }
    // A picture in a link is marked as a piece of the link of its own: the text of
    // the link before it is closed, and the text after it opened again.
    if (focusable >= 0 && !segment_.empty() && segment_.back().mark == Cell::Mark::Open &&
        segment_.back().focusable == focusable) {
      segment_.pop_back();
      spent_ -= 1;
    } else if (focusable >= 0 && reopen_ != focusable) {
      close(style, focusable);
    }
    end_segment(false);
    const int screen_width = size_.width;
    // width and height as written, the one not written keeping the picture's proportions.
    Pixels shown = found->second;
    const auto w = length(img, "width"), h = length(img, "height");
    if (w && h) {
      shown = {*w, *h};
    } else if (w) {
      shown = {*w, scaled(shown.height, *w, shown.width)};
    } else if (h) {
      shown = {scaled(shown.width, *h, shown.height), *h};
    }
    const int hspace = std::clamp(length(img, "hspace").value_or(0), 0, screen_width / 4);
    const int room = std::max(1, screen_width - 2 * hspace);
    if (shown.width > room) {
      shown.height = scaled(shown.height, room, shown.width);
      shown.width = room;
    }
    const int x = align_ == Align::Center  ? (screen_width - shown.width) / 2
                  : align_ == Align::Right ? screen_width - hspace - shown.width
                                           : hspace;
    // vspace as whole rows above and below; align places the picture in the height
    // of its rows: at their top, their middle or their bottom.
    const int line = screen_.font.line_height;
    const int vrows = (std::clamp(length(img, "vspace").value_or(0), 0, 4 * line) + line - 1) / line;
    const long long tall = (static_cast<long long>(shown.height) + line - 1) / line;
    if (!spend(static_cast<std::size_t>(tall + 2 * vrows))) return;
    // Within the bound spent, so a few screenfuls of rows at most.
    const int rows = static_cast<int>(tall);
    const int slack = rows * line - shown.height;
    const std::string valign = attr(d_, img, "align");
    const int y = valign == "top" ? 0 : valign == "middle" ? slack / 2 : slack;
    for (int i = 0; i < vrows; ++i) screen_.lines.emplace_back();
    const int row = static_cast<int>(screen_.lines.size());
    screen_.pictures.push_back({row, rows, x, y, shown.width, shown.height, found->first, alt, focusable});
    for (int i = 0; i < rows + vrows; ++i) screen_.lines.emplace_back();
    reopen_ = focusable;
  }

  void table(NodeId table, int depth) {
    end_segment(false);
    int columns = 1;
    const std::string c = attr(d_, table, "columns");
    std::from_chars(c.data(), c.data() + c.size(), columns);
    columns = std::max(1, columns);
    const int width = std::max(1, (screen_.columns - (columns - 1)) / columns);
    // Each column's letter of align, L, C or R; a column without one is on the left.
    const std::string align = substitute(attr(d_, table, "align"));
    for (NodeId tr : d_.elements(table)) {
      if (!d_[tr].is_element("tr")) continue;
      Line line;
      int column = 0;
      for (NodeId td : d_.elements(tr)) {
        if (!d_[td].is_element("td") || column == columns) continue;
        std::vector<Cell> saved;
        saved.swap(segment_);
        space_ = true;
        flow(td, 0, -1, depth + 1);
        trim(segment_);
        const auto room = static_cast<std::size_t>(width);
        if (segment_.size() > room) {
          // A cell longer than its column ends in an ellipsis where it is cut.
          segment_.resize(room);
          segment_.back() = Cell{U'…', segment_.back().style};
        }
        const std::size_t pad = room - segment_.size();
        const char how =
            static_cast<std::size_t>(column) < align.size() ? align[static_cast<std::size_t>(column)] : 'L';
        const std::size_t before = how == 'R' || how == 'r' ? pad : how == 'C' || how == 'c' ? pad / 2 : 0;
        segment_.insert(segment_.begin(), before, Cell{});
        segment_.resize(room, Cell{});
        if (column > 0) line.push_back(Cell{});
        line.insert(line.end(), segment_.begin(), segment_.end());
        segment_.swap(saved);
        ++column;
      }
      trim(line);
      if (static_cast<int>(line.size()) > screen_.columns) line.resize(static_cast<std::size_t>(screen_.columns));
      if (!spend(1)) return;
      screen_.lines.push_back(std::move(line));
    }
    space_ = true;
  }

  static void trim(std::vector<Cell>& cells) {
    while (!cells.empty() && cells.back().ch == U' ' && cells.back().mark == Cell::Mark::None) cells.pop_back();
    std::size_t lead = 0;
    while (lead < cells.size() && cells[lead].ch == U' ' && cells[lead].mark == Cell::Mark::None) ++lead;
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(lead));
  }

  // Wraps what the paragraph holds since the last break into lines; `always` (a br)
  // ends a line even when it is empty.
  void end_segment(bool always) {
    trim(segment_);
    space_ = true;
    if (segment_.empty()) {
      if (always && spend(1)) screen_.lines.emplace_back();
      return;
    }
    const auto width = static_cast<std::size_t>(screen_.columns);
    if (!wrap_) {
      push(std::move(segment_));
    } else {
      Line line;
      std::size_t i = 0;
      while (i < segment_.size()) {
        std::size_t end = i;
        while (end < segment_.size() && !breaks(segment_[end])) ++end;
        // The word [i, end) and the space after it.
        std::size_t length = end - i;
        if (!line.empty() && line.size() + 1 + length > width) {
          push(std::move(line));
          line = {};
        }
        if (!line.empty()) line.push_back(segment_[i - 1]);
        while (length > width - line.size() && line.size() < width) {
          const std::size_t fits = width - line.size();
          line.insert(line.end(), segment_.begin() + static_cast<std::ptrdiff_t>(i),
                      segment_.begin() + static_cast<std::ptrdiff_t>(i + fits));
          push(std::move(line));
          line = {};
          i += fits;
          length -= fits;
        }
        line.insert(line.end(), segment_.begin() + static_cast<std::ptrdiff_t>(i),
                    segment_.begin() + static_cast<std::ptrdiff_t>(end));
        i = end + 1;
      }
      if (!line.empty()) push(std::move(line));
    }
    segment_.clear();
  }

  static bool breaks(const Cell& c) { return c.ch == U' ' && c.mark == Cell::Mark::None; }

  void push(Line line) {
    if (!spend(1)) return;
    const int pad = screen_.columns - static_cast<int>(line.size());
    if (pad > 0 && align_ != Align::Left)
      line.insert(line.begin(), static_cast<std::size_t>(align_ == Align::Center ? pad / 2 : pad), Cell{});
    screen_.lines.push_back(std::move(line));
  }

  const Agent& agent_;
  const deck::Deck& d_;
  ScreenSize size_;
  Screen& screen_;
  std::vector<Cell> segment_;
  std::size_t spent_ = 0;  // cells and rows laid out, bounded by kMaxCardCharacters
  bool space_ = true;      // the segment is empty or ends in a space
  Align align_ = Align::Left;
  bool wrap_ = true;
  int reopen_ = -1;  // the link whose picture is the last of it laid out
};

// The rows of the list shown over the card: one for each action or option, the
// options under the titles of their optgroups.
void list_rows(const Agent& agent, Screen& screen) {
  const Agent::List& list = *agent.state().list;
  const auto row = [&](const std::string& label, bool focusable) {
    const int f = focusable ? static_cast<int>(screen.focusables.size()) : -1;
    const int at = static_cast<int>(screen.lines.size());
    if (focusable) screen.focusables.push_back({Focusable::Kind::Row, kNoNode, at, at});
    const std::u32string text = shorten(utf8_decode(label), static_cast<std::size_t>(std::max(0, screen.columns - 2)));
    Line line;
    line.push_back({U' ', 0, f, focusable ? Cell::Mark::Open : Cell::Mark::None});
    for (char32_t c : text) line.push_back({c, focusable ? std::uint8_t{0} : std::uint8_t{kBold}, f, Cell::Mark::None});
    if (focusable) line.push_back({U' ', 0, f, Cell::Mark::Close});
    screen.lines.push_back(std::move(line));
  };
  if (list.kind == Agent::List::Kind::Actions) {
    for (const Action& a : agent.card_keys().rest) row(a.label, true);
  } else {
    const deck::Deck& d = agent.state().deck->parsed.deck;
    const auto it = agent.state().chosen.find(list.select);
    std::size_t i = 0;
    const auto rows_of = [&](const auto& self, NodeId parent, int depth) -> void {
      if (depth > kMaxNesting) return;
      const std::string indent(static_cast<std::size_t>(std::min(depth, 4)), ' ');
      for (NodeId c : d.elements(parent)) {
        if (d[c].is_element("optgroup")) {
          const std::string title = one_line(agent, attr(d, c, "title"));
          if (!title.empty()) row(indent + title, false);
          self(self, c, depth + 1);
        } else if (d[c].is_element("option")) {
          const bool chosen = it != agent.state().chosen.end() && i < it->second.size() && it->second[i];
          ++i;
          row(indent + (chosen ? "* " : "  ") + option_label(agent, c), true);
        } else {
          self(self, c, depth + 1);
        }
      }
    };
    rows_of(rows_of, list.select, 0);
  }
  screen.focus = list.cursor;
  screen.top = list.top;
}

}  // namespace

Font font_for(ScreenSize size) {
  if (size.width < 176) return {6, 11, 9};
  return {8, 14, 12};
}

std::string too_long_message() {
  return wml::fill_in(wml::translated("Stopped: the card is longer than {0} characters"),
                      {std::to_string(kMaxCardCharacters)});
}

Screen layout(const Agent& agent, ScreenSize size) {
  const Font font = font_for(size);
  Screen screen;
  screen.font = font;
  screen.columns = std::max(1, size.width / font.cell_width);
  screen.rows = std::max(1, size.height / font.line_height - 1);
  const Agent::State& state = agent.state();
  screen.status = state.status;
  if (!state.deck) return screen;
  screen.title = agent.title();
  const SoftKeys keys = agent.soft_keys();
  if (keys.first) screen.soft1 = keys.first->label;
  if (keys.second) screen.soft2 = keys.second->label;

  if (state.list) {
    list_rows(agent, screen);
    return screen;
  }
  std::optional<Builder> builder(std::in_place, agent, size, screen);
  if (state.deck->error) {
    const auto& e = *state.deck->error;
    builder->paragraph(e.at.line == 0
                           ? e.message
                           : wml::fill_in(wml::translated("Line {0}, column {1}: {2}"),
                                          {std::to_string(e.at.line), std::to_string(e.at.column), e.message}));
  } else if (!state.stopped.empty()) {
    builder->paragraph(state.stopped);
  } else if (state.card != kNoNode) {
    builder->card(state.card);
  }
  if (screen.overflow) {
    // Nothing of a card too long to lay out: the bound it went past stands in its place.
    screen.lines.clear();
    screen.pictures.clear();
    screen.focusables.clear();
    screen.title = wml::translated("Stopped");
    screen.soft1.clear();
    screen.soft2.clear();
    screen.overflow = false;
    builder.emplace(agent, size, screen);
    builder->paragraph(too_long_message());
    screen.overflow = true;
    return screen;
  }
  const auto occupies = [&](int focusable, int first, int last) {
    Focusable& f = screen.focusables[static_cast<std::size_t>(focusable)];
    f.first_row = f.first_row < 0 ? first : std::min(f.first_row, first);
    f.last_row = std::max(f.last_row, last);
  };
  for (std::size_t row = 0; row < screen.lines.size(); ++row)
    for (const Cell& c : screen.lines[row])
      if (c.focusable >= 0) occupies(c.focusable, static_cast<int>(row), static_cast<int>(row));
  for (const Picture& p : screen.pictures)
    if (p.focusable >= 0) occupies(p.focusable, p.row, p.row + p.rows - 1);
  screen.focus = state.focus;
  screen.top = state.top;
  screen.left = state.left;
  screen.title = card_title(agent, screen);
  return screen;
}

std::string card_title(const Agent& agent, const Screen& screen) {
  // The field being typed into is named in the title bar, as a phone labels its edit screen.
  if (screen.focus && *screen.focus < screen.focusables.size()) {
    const Focusable& f = screen.focusables[*screen.focus];
    if (f.kind == Focusable::Kind::Input) {
      std::string title = agent.substitute(attr(agent.state().deck->parsed.deck, f.node, "title"), false);
      if (!title.empty()) return title;
    }
  }
  return agent.title();
}

std::u32string shorten(std::u32string text, std::size_t cells) {
  if (text.size() <= cells) return text;
  if (cells == 0) return {};
  // The ellipsis stands against the last letter kept.
  text.resize(cells - 1);
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return text + U'…';
}

std::pair<std::u32string, std::u32string> fit_soft_keys(std::u32string first, std::u32string second,
                                                        std::size_t cells) {
  if (first.empty() || second.empty()) return {shorten(std::move(first), cells), shorten(std::move(second), cells)};
  const std::size_t room = cells > 0 ? cells - 1 : 0;
  if (first.size() + second.size() <= room) return {std::move(first), std::move(second)};
  const std::size_t half = room / 2;
  std::size_t a = half, b = room - half;
  if (first.size() <= half) {
    a = first.size();
    b = room - a;
  } else if (second.size() <= room - half) {
    b = second.size();
    a = room - b;
  }
  return {shorten(std::move(first), a), shorten(std::move(second), b)};
}

std::string dump(const Screen& screen) {
  const auto width = static_cast<std::size_t>(screen.columns);
  std::string out;
  const auto line = [&](std::u32string text) {
    while (!text.empty() && text.back() == U' ') text.pop_back();
    out += utf8_encode(text);
    out += '\n';
  };
  const std::u32string title = shorten(utf8_decode(screen.title), width);
  line(std::u32string((width - title.size()) / 2, U' ') + title);
  const std::u32string rule(width, U'-');
  line(rule);

  std::vector<std::u32string> rows;
  for (int r = screen.top; r < screen.top + screen.rows && r < static_cast<int>(screen.lines.size()); ++r) {
    std::u32string text;
    const Line& cells = screen.lines[static_cast<std::size_t>(r)];
    const std::size_t from = first_column(screen, cells);
    for (std::size_t i = from; i < cells.size() && i < from + width; ++i) {
      const Cell& c = cells[i];
      const bool focused = c.focusable >= 0 && screen.focus && static_cast<std::size_t>(c.focusable) == *screen.focus;
      char32_t ch = c.ch == U'\u00A0' ? U' ' : c.ch;
      if (focused && c.mark == Cell::Mark::Open) ch = U'>';
      if (focused && c.mark == Cell::Mark::Close) ch = U'<';
      text.push_back(ch);
    }
    for (const Picture& p : screen.pictures) {
      if (p.row != r) continue;
      // A picture that is a link is marked as one.
      const bool focused = p.focusable >= 0 && screen.focus && static_cast<std::size_t>(p.focusable) == *screen.focus;
      std::u32string alt = U"{" + utf8_decode(p.alt) + U"}";
      if (p.focusable >= 0) alt = (focused ? U">" : U"[") + alt + (focused ? U"<" : U"]");
      text = shorten(
          std::u32string(std::min(width, static_cast<std::size_t>(p.x / screen.font.cell_width)), U' ') + alt, width);
    }
    rows.push_back(std::move(text));
  }
  while (!rows.empty() && rows.back().find_first_not_of(U' ') == std::u32string::npos) rows.pop_back();
  for (auto& r : rows) line(r);
  line(rule);

  const auto [soft1, soft2] = fit_soft_keys(utf8_decode(screen.soft1), utf8_decode(screen.soft2), width);
  const std::size_t gap = soft1.size() + soft2.size() < width ? width - soft1.size() - soft2.size() : 1;
  line(soft1 + std::u32string(soft2.empty() ? 0 : gap, U' ') + soft2);
  if (!screen.status.empty()) out += screen.status + '\n';
  return out;
}

}  // namespace wml::preview
