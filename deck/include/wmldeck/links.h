#pragma once
// Where an href, onpick or ontimer points: a card of this deck, a card of another
// page file beside it, a function of a WMLScript file beside it, or somewhere the
// checker and the preview do not follow.

#include <cstdint>
#include <string>
#include <string_view>

namespace wml::deck {

// The attributes whose value is a link.
inline constexpr std::string_view kLinkAttributes[] = {"href", "onpick", "ontimer", "onenterforward",
                                                       "onenterbackward"};

struct Link {
  enum class Kind { Card, PageFile, Script, Elsewhere } kind = Kind::Elsewhere;
  std::string file;  // PageFile, Script: the relative path as written, without "#card"
  std::string card;  // the name after "#", empty when none; Script: the call, "add(1,2)"
};

// `href` as written, after variable substitution where the caller does it. A link
// with a scheme ("http:", "tel:", "wtai:"), an absolute path, or a variable left in it
// is Elsewhere; "#name" is Card; "other.wml" or "dir/other.wml#name" is PageFile;
// "calc.wmls#add($(a),2)" is Script, whose call may pass variables, its %-escapes
// undone.
Link parse_link(std::string_view href);

// A file a relative link names, found in the site.
struct SiteFile {
  enum class Where { Inside, Missing, Outside } where = Where::Missing;
  std::string path;                     // Inside: below the root, its symbolic links followed
  std::uint64_t device = 0, inode = 0;  // Inside: the file itself, whatever names it
};

// The folder a site's pages lie in, which their relative links may not leave. A
// link is resolved against its page's folder as a browser resolves it, its ".."
// taken away with the name before it; then each name below the root is looked at
// in turn, a symbolic link followed only as far as it stays inside. Nothing
// outside the root is ever looked at or opened.
// The folder of the page at `page`, as given: "." for a name alone.
std::string page_folder(const std::string& page);

class Site {
public:
  // `root` as given, empty for the folder of `page`; `page` is the path of the page
  // whose links are resolved. Both must exist as folders for any link to be found.
  Site(const std::string& root, const std::string& page);

  // The root with its symbolic links followed, as messages name it; empty when it
  // or the page's folder does not exist.
  const std::string& root() const { return root_; }
  // `file`, the path of a PageFile link, in the site.
  SiteFile resolve(std::string_view file) const;

private:
  std::string root_;
  std::string base_;  // the page's folder, its symbolic links followed
};

}  // namespace wml::deck
