#pragma once
// Decks from a server: what the agent asks of the web when a deck shown came over
// HTTP (or a page file was given the address it stands at on a server), and the form
// data it sends, encoded in the charset the request names. The fetching itself is
// Qt Network's (fetch.h); the agent only asks and shows what comes back.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wml::preview {

struct LoadedDeck;

// A request the agent would send for a go or a link.
struct WebRequest {
  std::string method;                                       // "GET" or "POST"
  std::string href;                                         // as written in the deck, its variables substituted
  std::string base;                                         // the absolute address `href` is relative to
  std::vector<std::pair<std::string, std::string>> fields;  // the postfields, UTF-8
  // The charset the fields are sent in: the go's accept-charset when this system
  // reads one it names, else the deck's own.
  std::string charset;
  std::string referer;    // the deck's address, when the go asks for it with sendreferer
  bool followed = false;  // the user's own: only these may leave the host of `base`
};

// What came back: the deck at its address (that after any redirect), or why there is none.
struct WebPage {
  std::shared_ptr<const LoadedDeck> deck;
  std::string refusal;  // the status line's words when nothing was fetched
};

class Web {
public:
  virtual ~Web() = default;
  virtual WebPage fetch(const WebRequest& request) = 0;
  // The picture `src` of a deck at `base`, fetched once into a local file whose path
  // comes back; nullopt for one on another host or that cannot be fetched.
  virtual std::optional<std::string> picture(const std::string& base, const std::string& src) = 0;
};

// Whether `address` is an absolute http: or https: address.
bool is_web_address(std::string_view address);
// The scheme of `href` ("http", "tel", "file"), lower case; empty when it has none.
std::string scheme_of(std::string_view href);

// The card an address names after its "#"; empty when it names none.
std::string card_of(std::string_view address);

// The first charset of an accept-charset list ("windows-1251, utf-8") that this
// system can write; empty when none.
std::string first_readable_charset(std::string_view list);

// `fields` as application/x-www-form-urlencoded in `charset`: each character in its
// bytes there, %XX-escaped but for letters, digits and "-._*", a space as "+". A
// character the charset lacks is sent as the "&#N;" a browser sends for it.
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view charset);

}  // namespace wml::preview
