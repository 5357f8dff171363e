#pragma once
// The language side of the server: the documents the client has open, the site they
// belong to, and the answers about them, in the protocol's places but without its
// JSON. A deck the client holds is read from the text it holds; any other page of
// the site from its file: a page file as the editor loads it, any other deck as it
// is published.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmldeck/diagnostics.h"
#include "wmllsp/positions.h"

namespace wml::lsp {

struct Location {
  std::string uri;
  Range range;
};

struct TextEdit {
  Range range;
  std::string text;
};

// A change the client sends: `text` in place of `range`, or of the whole text.
struct Change {
  std::optional<Range> range;
  std::string text;
};

struct Problem {
  Range range;
  deck::Severity severity;
  std::string code;  // the checker's id, "element-not-allowed"
  std::string message;
};

enum class CompletionKind : std::uint8_t { Element, Attribute, Value, Card, Variable, File };

struct Completion {
  std::string label;
  CompletionKind kind;
  std::string detail;
  Range replace;  // the part typed so far, which the label takes the place of
};

struct Symbol {
  std::string name;    // the card's id
  std::string detail;  // its title
  Range range;         // the whole card
  Range selection;     // its id
};

// Edits by document, as a rename gives them.
using WorkspaceEdit = std::map<std::string, std::vector<TextEdit>>;

struct DeckText;  // a deck or script as read

// "file:///a%20b/c.wml" is "/a b/c.wml"; empty for a URI of another scheme.
std::string path_of_uri(std::string_view uri);
std::string uri_of_path(std::string_view path);

class Workspace {
public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  void set_encoding(PositionEncoding encoding) { encoding_ = encoding; }
  PositionEncoding encoding() const { return encoding_; }
  // The site's root folder, which links may not leave; empty: each page's own folder.
  void set_root(std::string folder) { root_ = std::move(folder); }

  // `language` is the client's language id: "wmls" (or a name ending in ".wmls") is
  // a WMLScript file, anything else a deck.
  void open(const std::string& uri, std::string text, std::string_view language = "wml");
  // False when the document is not open.
  bool change(const std::string& uri, const std::vector<Change>& changes);
  void close(const std::string& uri);
  bool is_open(const std::string& uri) const { return open_.contains(uri); }

  // The checker's report on the document, or nothing when it is not open.
  std::optional<std::vector<Problem>> problems(const std::string& uri) const;
  std::vector<Completion> complete(const std::string& uri, LinePosition at) const;
  std::optional<std::string> hover(const std::string& uri, LinePosition at) const;
  std::vector<Location> definition(const std::string& uri, LinePosition at) const;
  std::vector<Location> references(const std::string& uri, LinePosition at, bool with_declaration) const;
  std::vector<Symbol> symbols(const std::string& uri) const;
  // The card whose id or link stands at `at` renamed `name` everywhere in the site;
  // nothing when no card is named there. Throws std::invalid_argument for a name
  // that is no id.
  std::optional<WorkspaceEdit> rename(const std::string& uri, LinePosition at, const std::string& name) const;

private:
  struct Target;
  std::shared_ptr<const DeckText> open_deck(const std::string& uri) const;
  std::shared_ptr<const DeckText> deck_at(const std::string& path) const;
  std::vector<std::string> site_pages(const DeckText& from) const;
  std::string site_root(const DeckText& from) const;
  std::optional<Target> target_at(const DeckText& deck, std::size_t t) const;
  std::vector<Location> uses(const Target& target) const;
  Range range_of(const DeckText& deck, std::size_t begin, std::size_t end) const;

  PositionEncoding encoding_ = PositionEncoding::Utf16;
  std::string root_;
  std::map<std::string, std::shared_ptr<const DeckText>> open_;
};

}  // namespace wml::lsp
