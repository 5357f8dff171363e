#pragma once
// Decks as a phone reads them: the bytes of a file or of a server's answer decoded
// by the deck reader (wmldeck/reader.h) in the encoding a WAP browser chooses, then
// checked, and shown the way a lenient phone shows a deck with faults, or strictly,
// where the first error stands in place of the card.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wmlpreview/agent.h"

namespace wml::preview {

struct ReadOptions {
  // The charset given from outside the bytes, as an HTTP Content-Type gives it, and
  // who gave it ("--charset", "the server"); empty: the bytes say, else UTF-8.
  std::string charset;
  std::string given_by = "--charset";
  // The site's root folder, which links may not leave; empty: the page's folder.
  std::string root;
  // The first error stands on the screen instead of a card.
  bool strict = false;
};

// The deck in `bytes`, from `location` (the page file, or the address it was fetched
// from): decoded, parsed and checked, every place it reports one of `bytes`. A text
// stops at its first zero byte, as a page file does, unless it is read in UTF-16 or
// UTF-32. A deck that is not well-formed stands as its error in either mode.
std::shared_ptr<const LoadedDeck> load_bytes(std::string location, std::string_view bytes, const ReadOptions& options);

// The bytes of the page file at `path`; nullopt when it cannot be read or is larger
// than kMaxPageBytes.
std::optional<std::string> read_page_bytes(const std::string& path);

// The page file at `path` read as load_bytes reads it; one larger than kMaxPageBytes
// is the error that says so, and one that cannot be read is an empty deck's error.
std::shared_ptr<const LoadedDeck> read_published(const std::string& path, const ReadOptions& options);

// What the agent reads the pages a deck links to with: each read as read_published
// reads it, in `options` but for the site's root folder, which the agent gives.
DeckReader published_reader(ReadOptions options);

// What the status line says of the faults of `deck`: "1 fault", "3 faults", "more
// than 10000 faults" where the check stopped listing them; empty when it has none.
std::string fault_mark(const LoadedDeck& deck);

}  // namespace wml::preview
