#pragma once
// The phone's browser: a WML 1.1 user agent over the deck model. Its state is the
// deck shown, the current card, the history and the variables; the steps are load,
// enter a card, run a task and press a key. It knows nothing of rows or pixels:
// layout.h turns the state into the rows of the screen, screen.h moves the focus over
// those rows and scrolls them, and the window paints them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wmldeck/deck.h"
#include "wmldeck/links.h"
#include "wmlpreview/web.h"

namespace wml::preview {

// What a deck can make the phone hold. Phones of WML 1.1 took compiled decks of 1.4 to
// 64 KB and kept a few KB of variables and a short history; these bounds are generous
// beside them, and a deck that goes past one stops with a message on the screen.
inline constexpr std::size_t kMaxVariableBytes = 4096;     // one variable's value, in UTF-8 bytes
inline constexpr std::size_t kMaxVariablesBytes = 32768;   // every variable's name and value together
inline constexpr std::size_t kMaxHistory = 20;             // entries; the oldest goes first
inline constexpr std::size_t kMaxCardCharacters = 65536;   // a card laid out: its characters and rows
inline constexpr std::uintmax_t kMaxPageBytes = 4u << 20;  // a page file the preview reads

enum class Key { Up, Down, Left, Right, Select, Soft1, Soft2, Back };

// One step of a key list: a key, or text typed into the focused field.
struct Step {
  std::optional<Key> key;
  std::string text;  // UTF-8, when `key` is empty
};

// "up down left right select soft1 soft2 back", "text:WORD" and "text:\"SOME WORDS\"",
// separated by spaces; throws std::invalid_argument naming a word that is none of
// them, or text whose quote is not closed.
std::vector<Step> parse_keys(std::string_view keys);

// Reads another page file as the editor would hold it; nullopt when it cannot be read.
using PageReader = std::function<std::optional<std::string>(const std::string& path)>;

// The page file at `path` as the editor loads it: read up to its first zero byte,
// references turned back into letters, CR LF line breaks; nullopt when it cannot be
// read or is larger than kMaxPageBytes.
std::optional<std::string> read_page_text(const std::string& path);

// Why the page file at `path` is not read, naming its size, when it is larger than
// kMaxPageBytes; nullopt otherwise.
std::optional<std::string> page_refusal(const std::string& path);

// The size in pixels of the picture in the file at `path`; nullopt when there is none
// that can be read, and the image's alt text stands in its place. Each file is read
// once while its deck is shown.
struct Pixels {
  int width = 0;
  int height = 0;
};
using ImageProbe = std::function<std::optional<Pixels>(const std::string& path)>;

// A page read and parsed, with what the window shows about it.
struct LoadedDeck {
  std::string path;  // the page file; empty for a text given directly
  std::string text;  // as the editor holds it
  deck::Parsed parsed;
  // The first error, which stands on the screen instead of a card.
  struct Error {
    deck::Position at;    // line 0: a page refused as a whole
    std::string message;  // UTF-8
  };
  std::optional<Error> error;
  std::optional<std::size_t> compiled_size;  // bytes of WBXML, when it compiled
  std::string compile_message;               // why it did not, otherwise
  std::string wbxml;                         // the compiled deck, when it compiled
  std::string encoding;                      // the charset its bytes were read in; empty: a page file's
  // Read from the file's bytes as a phone reads them (published.h): the encoding and
  // why, such as "UTF-8: no encoding declared, so UTF-8"; empty for a text given directly.
  std::string read_as;
  // The errors a lenient phone shows the deck past, in order; the deck itself is
  // shown as such a phone shows it. Empty when it was read strictly.
  std::vector<Error> faults;
  // The check stopped listing what it found: the last of `faults` says how much more.
  bool faults_cut = false;
};

// Reads `text` (a page as the editor holds it, from the page file `path`) and checks
// it, its links inside the site's root folder `root` (empty: the page's folder).
std::shared_ptr<const LoadedDeck> load_deck(std::string path, std::string text, const std::string& root = {});

// The page file at `path` read and checked; one that cannot be read is an empty text,
// one larger than kMaxPageBytes the error that says so, and a page that takes more
// memory than there is the error "Out of memory."; its links are checked inside the
// site's root folder `root` (empty: the page's folder).
std::shared_ptr<const LoadedDeck> read_deck(const std::string& path, const std::string& root = {});

// Reads and checks the page file at `path` for a link followed or an entry of the
// history, its links inside the site's root folder `root`; nullptr when it cannot be
// read or is larger than kMaxPageBytes.
using DeckReader = std::function<std::shared_ptr<const LoadedDeck>(const std::string& path, const std::string& root)>;

// What a task asks of the user agent: the task element, or an href from an event
// attribute (a go with nothing inside).
struct Task {
  enum class Kind { Go, Prev, Refresh, Noop } kind = Kind::Noop;
  deck::NodeId node = deck::kNoNode;  // the go/prev/refresh/noop element, when there is one
  std::string href;                   // as written, for a go from an attribute
};

// A do element as it stands on a soft key.
struct Action {
  std::string label;  // UTF-8, variables substituted
  Task task;
};

// The two soft keys of a screen: the first, and the second, which opens the list of
// `rest` when there are more than two actions.
struct SoftKeys {
  std::optional<Action> first;
  std::optional<Action> second;
  std::vector<Action> rest;  // when not empty, the second key opens this list
};

class Agent {
public:
  // The list shown over the card: the actions of the second soft key, or a select's options.
  struct List {
    enum class Kind { Actions, Options } kind = Kind::Actions;
    deck::NodeId select = deck::kNoNode;
    std::size_t cursor = 0;
    int top = 0;  // the first row of the list on the screen, as the screen scrolls it
  };

  struct State {
    std::shared_ptr<const LoadedDeck> deck;
    deck::NodeId card = deck::kNoNode;
    std::vector<std::pair<std::string, std::string>> history;  // page file and card id; back() is shown
    // Where the user was on each card of the history before the one shown when they
    // went on from it, so that going back returns there: `places[i]` is history[i]'s.
    struct Place {
      std::optional<std::size_t> focus;
      int top = 0;
    };
    std::vector<Place> places;
    std::map<std::string, std::string, std::less<>> variables;
    std::map<deck::NodeId, std::vector<bool>> chosen;  // each select's options, as chosen
    // Where the user is on the card: the focused element, an index into the card's
    // focusable elements in the order the layout finds them, and the first row on the
    // screen. The screen moves them (screen.h); a card entered starts them afresh.
    std::optional<std::size_t> focus;
    int top = 0;
    int left = 0;  // the cells the lines too wide for the screen are scrolled sideways by
    // The card has just been shown and the screen has yet to put the focus on it, or
    // to find it too long to lay out.
    bool unplaced = false;
    std::optional<int> timer;  // tenths of a second left
    std::optional<List> list;
    std::string status;  // the last request that would have been sent, or why a link went nowhere
    // Why the deck was stopped, shown on the screen in place of a card: it went past
    // one of the bounds above. It stays stopped until it is loaded again.
    std::string stopped;
    // The size of each picture file the cards shown have named, read once while the
    // deck is shown; nullopt for a file that holds none.
    std::map<std::string, std::optional<Pixels>, std::less<>> pictures;
  };

  // Other pages read as the editor would hold them by `reader`, or read and checked
  // by `decks`.
  explicit Agent(PageReader reader, ImageProbe images = {});
  explicit Agent(DeckReader decks, ImageProbe images = {});

  const State& state() const { return state_; }
  // The site's root folder, which links and images may not leave: `root`, or when
  // empty the folder of each page given to load(). Nothing outside it is opened.
  void set_root(std::string root) { root_ = std::move(root); }
  const std::string& root() const { return root_; }
  // Where decks come from over HTTP: links of a deck fetched from a server go to it,
  // and so do a page file's relative links when `base` gives the address it stands at.
  // Without it every link stays among the page files.
  void set_web(Web* web, std::string base = {}) {
    web_ = web;
    web_base_ = std::move(base);
  }
  // The address relative links of the deck shown are resolved against, when they go
  // to a server: its own, or the base given for a page file; empty otherwise.
  std::string web_base() const;
  // The site of the deck shown, and in it `file` as a link or an image of the deck
  // names it.
  deck::Site site() const;
  deck::SiteFile site_file(std::string_view file) const { return site().resolve(file); }

  // Shows the deck at its card `card` (the first when empty, and when not there, with
  // the status line saying so), the history and variables emptied except for `variables`.
  void load(std::shared_ptr<const LoadedDeck> deck, const std::string& card = {},
            const std::map<std::string, std::string, std::less<>>& variables = {});
  // The same page read again: the card and the variables stay when the card is still
  // in it, and it is shown afresh; otherwise the deck starts over at its first card.
  void reload(std::shared_ptr<const LoadedDeck> deck);

  // A key the deck answers: the soft keys and back, and every key on a list shown
  // over the card. Up, down, left, right and select on a card move over its rows,
  // which only the screen knows (screen.h).
  void press(Key key);
  // The user selects `element` of the card, a link or a select: the link is
  // followed, the select's options are listed.
  void activate(deck::NodeId element);
  // The user picks `row` of the list shown over the card.
  void pick(std::size_t row);
  void type(deck::NodeId input, std::string_view text);  // into the field `input`
  bool erase(deck::NodeId input);                        // its last character; false when there was none

  // Where the screen put the focus, the first row of the card and its wide lines.
  void place(std::optional<std::size_t> focus, int top, int left = 0);
  // The first row of the list shown, as the screen scrolled it.
  void scroll_list(int top);
  // Stops the deck with `why` on the screen; it takes no key until it is loaded again.
  void stop(std::string why);

  // Time passing on the card's timer; the timer's task runs when it ends.
  void tick(int tenths);

  // The user's own edits of the state, from the window: `name` set to `value` (an
  // empty value unsets it), false and nothing changed for a name that is no
  // variable's or a value past the bounds above; the history's entry `index` taken
  // out, false for the card shown, which stays.
  bool edit_variable(const std::string& name, std::string value);
  bool drop_history(std::size_t index);

  // The soft keys of what the screen shows.
  SoftKeys soft_keys() const;
  // The card's soft keys, under any list shown over it.
  SoftKeys card_keys() const;
  // The card's title with its variables, or the list's.
  std::string title() const;
  // The value of a variable, empty when unset.
  std::string variable(std::string_view name) const;
  // `value` with the variables in it, escaped as an href needs when `href` says so;
  // what they put in beyond kMaxVariableBytes is left out.
  std::string substitute(std::string_view value, bool href) const;
  // The same, or nullopt when the result would be longer than `limit` bytes.
  std::optional<std::string> substitute_within(std::string_view value, bool href, std::size_t limit) const;
  // The picture files the img `img` may show, in the order they are tried: its src
  // beside the page, or for a phone's own picture (localsrc) a file of that name with
  // an image's extension beside it; none outside the site.
  std::vector<std::string> picture_files(deck::NodeId img) const;
  // The size of the picture in `path`, as read when its card was shown.
  std::optional<Pixels> picture(std::string_view path) const;

private:
  enum class Direction { Forward, Backward, Refresh };
  void run(const Task& task);
  void go(const Task& task, bool from_key);
  void enter(Direction direction);
  void start_card();
  void leave_card();
  // Shows `deck`; the pictures read for another deck are forgotten.
  void show_deck(std::shared_ptr<const LoadedDeck> deck);
  // Reads the size of each picture the card shown names that has not been read.
  void read_pictures();
  // Sets `name` to `value`; an empty value unsets it. A value or a sum of them past
  // their bound stops the deck instead.
  void set_variable(const std::string& name, std::string value);
  void clear_variables();
  // `from`: where the user was on the card shown before, when there is one.
  void push_history(std::string path, std::string id, State::Place from);
  void apply_setvars(const std::vector<std::pair<std::string, std::string>>& sets);
  std::vector<std::pair<std::string, std::string>> setvars(deck::NodeId task);
  std::optional<Task> event(std::string_view type) const;
  void choose(deck::NodeId select, std::optional<std::size_t> option);
  void press_key(Key key);
  void press_list(Key key);
  std::optional<std::string> unfinished_field() const;
  const deck::Deck& deck() const { return state_.deck->parsed.deck; }
  // Whether `n` is an element of the deck shown, and one named `name` unless that is empty.
  bool shows(deck::NodeId n, std::string_view name) const {
    return state_.deck && n < deck().nodes.size() && (name.empty() || deck()[n].is_element(name));
  }

  // The deck a go from the card asks of the web, and the card of it to show; nullopt
  // when nothing came, and the status line says why.
  struct Fetched {
    std::shared_ptr<const LoadedDeck> deck;
    std::string card;
  };
  std::optional<Fetched> fetch(const std::string& method, const std::string& href,
                               const std::vector<std::pair<std::string, std::string>>& fields, deck::NodeId task,
                               bool from_key);
  // Whether a go to `href` from the deck shown goes to the web.
  bool goes_to_web(const deck::Link& link, const std::string& href) const;
  // A deck of the history at `address`, as it was fetched.
  std::shared_ptr<const LoadedDeck> visited(const std::string& address) const;
  // Keeps the deck shown when it was fetched, and forgets those the history no longer names.
  void remember_fetched();

  DeckReader decks_;
  ImageProbe images_;
  Web* web_ = nullptr;
  std::string web_base_;
  // The decks fetched that the history names, so that going back shows them again.
  std::map<std::string, std::shared_ptr<const LoadedDeck>, std::less<>> fetched_;
  std::string root_;       // as set, empty for the folder of the page loaded
  std::string site_root_;  // of the page loaded last
  State state_;
  std::size_t variable_bytes_ = 0;  // every variable's name and value together
  int depth_ = 0;                   // tasks run from within tasks, bounded so that a ring of events ends
  bool by_key_ = false;             // the next task is the user's own, from a key or a click
};

// Timers that fire one after the other when every timer is run to its end: a ring of
// cards that move on by themselves stops after this many.
inline constexpr int kMaxFirings = 64;

// The characters an input's format asks for at the least: the entries without "*"
// or a count.
std::size_t format_length(std::string_view format);
// What a field shows after the `typed` characters of its value: each character the
// format still asks for as "_", and its literals as themselves ("+___" for "\\+NNN").
std::u32string format_rest(std::string_view format, std::size_t typed);

// The options of a select in order, those inside optgroups included.
std::vector<deck::NodeId> options_of(const deck::Deck& deck, deck::NodeId select);

// The method, address and fields of a request the phone would have sent, as the
// status line shows it: "GET http://host/x?a=1" or "POST http://host/x a=1&b=2".
std::string describe_request(std::string_view method, std::string_view url,
                             const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace wml::preview
