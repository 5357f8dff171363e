// The start of another page file, read from disk as loading reads it: what the
// checker takes of the pages a page links to, unless its caller reads them.

#include "wmlcore/pagefile.h"
#include "wmlcore/pagestream.h"
#include "wmldeck/check.h"

namespace wml::deck {

std::optional<PageStart> read_page_start(const std::string& path, std::size_t limit) {
  try {
    InputFile in = InputFile::linked_page(path);
    PageToText to_text(TextForm::Cp1251);
    PageStart start;
    const wml::Sink keep = [&](std::string_view piece) {
      const std::size_t room = limit - start.text.size();
      if (piece.size() > room) start.cut = true;
      start.text.append(piece.substr(0, room));
    };
    std::string buffer(std::size_t{64} << 10, '\0');
    while (!start.cut && !to_text.ended()) {
      const std::size_t n = in.read(buffer);
      to_text.convert(std::string_view(buffer.data(), n), n == 0, keep);
      if (n == 0) break;
    }
    return start;
  } catch (const IoError&) {
    return std::nullopt;
  }
}

}  // namespace wml::deck
