#include "wmlpreview/screen.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "wmlpreview/layout.h"

namespace wml::preview {

namespace {

std::optional<int> whole_number(std::string_view s) {
  int v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The first element that starts on the rows shown.
std::optional<std::size_t> first_in_view(const Screen& screen) {
  const auto& fs = screen.focusables;
  for (std::size_t i = 0; i < fs.size(); ++i)
    if (fs[i].first_row >= screen.top && fs[i].first_row < screen.top + screen.rows) return i;
  return std::nullopt;
}

}  // namespace

std::optional<ScreenSize> parse_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = whole_number(text.substr(0, x));
  const auto h = whole_number(text.substr(x + 1));
  if (!w || !h || *w < 16 || *h < 16 || *w > 1024 || *h > 1024) return std::nullopt;
  return ScreenSize{*w, *h};
}

void move_focus(Screen& screen, int delta) {
  const auto& fs = screen.focusables;
  const int rows = screen.rows;
  const int total = static_cast<int>(screen.lines.size());
  std::optional<std::size_t>& focus = screen.focus;
  int& top = screen.top;
  std::optional<std::size_t> next;
  if (delta > 0) {
    for (std::size_t i = focus ? *focus + 1 : 0; i < fs.size(); ++i)
      if (fs[i].first_row >= (focus ? 0 : top)) {
        next = i;
        break;
      }
    if (next && fs[*next].first_row <= top + rows) {
      focus = next;
      if (fs[*next].last_row >= top + rows) top = std::min(fs[*next].last_row - rows + 1, fs[*next].first_row);
      return;
    }
    if (top + rows < total) ++top;
  } else {
    for (std::size_t i = focus ? *focus : fs.size(); i-- > 0;)
      if (fs[i].first_row >= 0 && (focus || fs[i].first_row < top + rows)) {
        next = i;
        break;
      }
    if (next && fs[*next].last_row >= top - 1) {
      focus = next;
      if (fs[*next].first_row < top) top = fs[*next].first_row;
      return;
    }
    if (top > 0) --top;
  }
  if (focus) {
    const Focusable& f = fs[*focus];
    if (f.last_row < top || f.first_row >= top + rows) focus.reset();
  }
}

void scroll_page(Screen& screen, int delta) {
  const int total = static_cast<int>(screen.lines.size());
  int widest = 0;
  for (int r = screen.top; r < std::min(total, screen.top + screen.rows); ++r)
    widest = std::max(widest, static_cast<int>(screen.lines[static_cast<std::size_t>(r)].size()));
  const int left =
      std::clamp(screen.left + delta * std::max(1, screen.columns / 2), 0, std::max(0, widest - screen.columns));
  if (left != screen.left) {
    screen.left = left;
    return;
  }
  const int top = std::clamp(screen.top + delta * screen.rows, 0, std::max(0, total - screen.rows));
  if (top != screen.top) screen.left = 0;
  screen.top = top;
  screen.focus = first_in_view(screen);
}

std::size_t first_column(const Screen& screen, const Line& line) {
  const auto columns = static_cast<std::size_t>(screen.columns);
  if (line.size() <= columns) return 0;
  return std::min(static_cast<std::size_t>(std::max(0, screen.left)), line.size() - columns);
}

void place_focus(Screen& screen) {
  if (screen.focus && *screen.focus < screen.focusables.size()) return;
  screen.focus = first_in_view(screen);
}

void scroll_to_cursor(Screen& screen) {
  const std::size_t cursor = screen.focus.value_or(0);
  const int row = cursor < screen.focusables.size() ? screen.focusables[cursor].first_row : 0;
  int above = row;
  while (above > 0 && screen.lines[static_cast<std::size_t>(above - 1)].front().focusable < 0 &&
         row - above + 1 < screen.rows)
    --above;
  screen.top = std::clamp(screen.top, std::max(0, row - screen.rows + 1), above);
}

UserAgent::UserAgent(ScreenSize size, PageReader reader, ImageProbe images)
    : size_(size), agent_(std::move(reader), std::move(images)), screen_(layout(agent_, size_)) {}

UserAgent::UserAgent(ScreenSize size, DeckReader decks, ImageProbe images)
    : size_(size), agent_(std::move(decks), std::move(images)), screen_(layout(agent_, size_)) {}

void UserAgent::resize(ScreenSize size) {
  size_ = size;
  agent_.place(state().focus, 0);
  screen_ = layout(agent_, size_);
  if (state().focus && *state().focus >= screen_.focusables.size()) {
    agent_.place(std::nullopt, 0);
    screen_ = layout(agent_, size_);
  }
}

void UserAgent::load(std::shared_ptr<const LoadedDeck> deck, const std::string& card,
                     const std::map<std::string, std::string, std::less<>>& variables) {
  agent_.load(std::move(deck), card, variables);
  settle();
}

void UserAgent::reload(std::shared_ptr<const LoadedDeck> deck) {
  agent_.reload(std::move(deck));
  settle();
}

void UserAgent::press(Key key) {
  if (!state().list) {
    switch (key) {
      case Key::Up:
      case Key::Down:
        move_focus(screen_, key == Key::Down ? 1 : -1);
        place();
        return;
      case Key::Left:
      case Key::Right:
        scroll_page(screen_, key == Key::Right ? 1 : -1);
        place();
        return;
      case Key::Select:
        if (state().focus) activate(*state().focus);
        return;
      case Key::Back:
        // The clear key: a field's last character first, then back.
        if (erase()) return;
        break;
      case Key::Soft1:
      case Key::Soft2:
        break;
    }
  }
  agent_.press(key);
  settle(true);
}

void UserAgent::activate(std::size_t focusable) {
  if (focusable >= screen_.focusables.size()) return;
  if (state().list) {
    agent_.pick(focusable);
  } else {
    agent_.place(focusable, state().top, state().left);
    agent_.activate(screen_.focusables[focusable].node);
  }
  settle(true);
}

void UserAgent::type(std::string_view text) {
  const auto field = focused_field();
  if (!field) return;
  agent_.type(*field, text);
  settle();
}

bool UserAgent::erase() {
  const auto field = focused_field();
  if (!field || !agent_.erase(*field)) return false;
  settle();
  return true;
}

void UserAgent::step(const Step& s) {
  if (s.key)
    press(*s.key);
  else
    type(s.text);
}

void UserAgent::tick(int tenths) {
  if (!state().timer) return;
  agent_.tick(tenths);
  settle();
}

void UserAgent::run_timers() {
  for (int i = 0; i < kMaxFirings && state().timer; ++i) tick(*state().timer);
}

bool UserAgent::edit_variable(const std::string& name, std::string value) {
  if (!agent_.edit_variable(name, std::move(value))) return false;
  settle();
  return true;
}

bool UserAgent::drop_history(std::size_t index) { return agent_.drop_history(index); }

void UserAgent::settle(bool follow) {
  screen_ = layout(agent_, size_);
  if (state().unplaced) {
    if (screen_.overflow) {
      agent_.stop(too_long_message());
      screen_ = layout(agent_, size_);
      return;
    }
    place_focus(screen_);
    place();
  } else if (follow && state().list) {
    scroll_to_cursor(screen_);
    agent_.scroll_list(screen_.top);
  }
}

void UserAgent::place() {
  const bool refocused = screen_.focus != state().focus;
  agent_.place(screen_.focus, screen_.top, screen_.left);
  if (refocused && !screen_.overflow) screen_.title = card_title(agent_, screen_);
}

std::optional<deck::NodeId> UserAgent::focused_field() const {
  const std::optional<std::size_t>& focus = state().focus;
  if (state().list || !focus || *focus >= screen_.focusables.size()) return std::nullopt;
  const Focusable& f = screen_.focusables[*focus];
  if (f.kind != Focusable::Kind::Input) return std::nullopt;
  return f.node;
}

Screen layout(const UserAgent& agent) { return layout(agent.agent(), agent.size()); }

void play(UserAgent& agent, const std::vector<Step>& steps) {
  agent.run_timers();
  for (const Step& s : steps) {
    agent.step(s);
    agent.run_timers();
  }
}

}  // namespace wml::preview
