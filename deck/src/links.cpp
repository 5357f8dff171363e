// Where a link points.

#include "wmldeck/links.h"

#include "wmldeck/variables.h"

namespace wml::deck {

namespace {

// A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view href) {
  const std::size_t colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(href[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = href[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

Link parse_link(std::string_view href) {
  Link link;
  if (href.empty() || href.find('$') != std::string_view::npos || has_scheme(href) || href[0] == '/') return link;
  const std::size_t hash = href.find('#');
  const std::string_view path = href.substr(0, hash);
  if (path.find('?') != std::string_view::npos) return link;  // a query asks a server, not a file
  if (hash != std::string_view::npos) link.card = std::string(href.substr(hash + 1));
  if (path.empty()) {
    link.kind = Link::Kind::Card;
  } else {
    link.kind = Link::Kind::PageFile;
    link.file = url_unescape(path);
  }
  return link;
}

}  // namespace wml::deck
