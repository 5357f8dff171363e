#pragma once
// Where an href, onpick or ontimer points: a card of this deck, a card of another
// page file beside it, or somewhere the checker and the preview do not follow.

#include <string>
#include <string_view>

namespace wml::deck {

struct Link {
  enum class Kind { Card, PageFile, Elsewhere } kind = Kind::Elsewhere;
  std::string file;  // PageFile: the relative path as written, without "#card"
  std::string card;  // the name after "#", empty when none
};

// `href` as written, after variable substitution where the caller does it. A link
// with a scheme ("http:", "tel:", "wtai:"), an absolute path, or a variable left in it
// is Elsewhere; "#name" is Card; "other.wml" or "dir/other.wml#name" is PageFile.
Link parse_link(std::string_view href);

}  // namespace wml::deck
