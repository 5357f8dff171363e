// The start of another page file, read from disk as loading reads it: what the
// checker takes of the pages a page links to, unless its caller reads them.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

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

std::optional<PageStart> read_published_start(const std::string& path, std::size_t limit, std::string_view charset) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  try {
    InputFile in = InputFile::linked_page(path);
    // A byte more than the limit tells whether the page goes on.
    const std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
    std::string bytes;
    std::string buffer(std::size_t{64} << 10, '\0');
    while (bytes.size() < want) {
      const std::size_t n = in.read({buffer.data(), std::min(buffer.size(), want - bytes.size())});
      if (n == 0) break;
      bytes.append(buffer.data(), n);
    }
    PageStart start;
    start.cut = bytes.size() > limit;
    start.text = read_deck(std::string_view(bytes).substr(0, limit), charset).text;
    if (start.text.size() > limit) {
      start.text.resize(limit);
      start.cut = true;
    }
    return start;
  } catch (const IoError&) {
    return std::nullopt;
  }
}

}  // namespace wml::deck
