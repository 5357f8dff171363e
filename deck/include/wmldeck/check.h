#pragma once
// The deck checker: well-formedness, encoding, document type, content model, ids and
// links, variables and the compiled size, each fault a diagnostic at its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "wmldeck/diagnostics.h"
#include "wmldeck/links.h"
#include "wmldeck/reader.h"

namespace wml::script {
struct Compiled;
}

namespace wml::deck {

// The start of another page file as the editor would hold it: at most the bytes
// asked for, and whether the page goes on after them.
struct PageStart {
  std::string text;
  bool cut = false;
};

// At most `limit` bytes of the text of the page file at `path`, read as loading
// reads it, a piece at a time, by a path of any length the system takes; nullopt
// when it cannot be read.
std::optional<PageStart> read_page_start(const std::string& path, std::size_t limit);

// The same for a page as published, read as read_deck reads a file's bytes: in the
// encoding `charset` names when it is not empty, else as the page says.
std::optional<PageStart> read_published_start(const std::string& path, std::size_t limit, std::string_view charset);

// The most of a linked page's text the checker reads for its card ids. Phones take
// decks of a few KiB; a page longer than this has its later cards left unknown.
inline constexpr std::size_t kLinkedPageBytes = std::size_t{8} << 20;

// What the checks of one run learn of the page files their pages link to, each by
// the file it is (device and inode), so that each is read once in the run however
// many pages link to it; and of the folders their links are resolved in, each link
// resolved once a folder.
struct LinkedPage {
  bool readable = false;
  bool cut = false;  // read only as far as kLinkedPageBytes
  std::unordered_set<std::string> cards;
};
struct LinkedPages {
  std::map<std::pair<std::uint64_t, std::uint64_t>, LinkedPage> pages;
  struct Folder {
    Site site;
    std::unordered_map<std::string, SiteFile> files;  // by the link's path as written
  };
  // By the root and the page's folder as given.
  std::map<std::pair<std::string, std::string>, Folder> folders;
};

struct CheckOptions {
  // The page's own path, so that relative links to other page files are checked
  // beside it; empty for a page not yet saved (those links are then left alone).
  std::string page_path;
  // The site's root folder, which relative links may not leave: a link that does is
  // a warning, and nothing outside is looked at. Empty: the folder of the page.
  std::string root;
  // Reads the start of another page file, at `path` in the site, as the editor would
  // hold it: at most `limit` bytes; nullopt when it cannot be read. By default the
  // page files are read from disk; empty, none can be read.
  std::function<std::optional<PageStart>(const std::string& path, std::size_t limit)> read_page = read_page_start;
  // Shared by the checks of a run, whose pages do not change meanwhile; null: each
  // check reads the pages it links to afresh.
  LinkedPages* linked = nullptr;
  bool compile = true;  // compile to WBXML and check its size
  // The report stops at its error of this number, as -fmax-errors stops a compiler,
  // and a note counts what it leaves out; 0: no limit.
  std::size_t max_errors = 0;
  // The limits, smallest first, that the compiled size is held against.
  std::vector<std::size_t> limits{std::begin(kPhoneLimits), std::end(kPhoneLimits)};
  // The page as read from its file by read_deck, whose text is the one checked: its
  // bytes are judged by the encoding they were read in (in place of the stored
  // page's), and every place reported is of the file. Null: the text is the page as
  // the editor holds it, judged as the page it stores.
  const Reading* reading = nullptr;
  // With `reading`: the file is editor text given as UTF-8 (wmlconv --check --utf8),
  // whose bytes that are not UTF-8 are the text's to fix, not the deck's.
  bool utf8_text = false;
  // The passes over a large deck may run side by side, each on a thread of its own:
  // worth it when this check runs alone, not when the caller runs checks side by side.
  bool passes_side_by_side = true;
};

// Checks `source`, the bytes of a WMLScript file, by compiling it with the gateway's
// compiler: its messages as diagnostics, and the size of the compiled unit.
Report check_script(std::string_view source);
// The same report of a script compiled already.
Report script_report(const script::Compiled& compiled);

// Checks `text`, a page as the editor holds it.
Report check(std::string_view text, const CheckOptions& options = {});
// The same for a caller that has parsed `text` already: `parsed` is parse(text).
Report check_parsed(std::string_view text, const Parsed& parsed, const CheckOptions& options = {});

// Checks each page as check_parsed() does, their decks handed to the gateway's
// compiler together: one exchange with one of its children for the lot, which costs
// a site of small pages far less than one exchange a page.
struct PageToCheck {
  std::string_view text;
  const Parsed* parsed;  // parse(text)
  const CheckOptions* options;
};
std::vector<Report> check_each(std::span<const PageToCheck> pages);

}  // namespace wml::deck
