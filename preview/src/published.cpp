#include "wmlpreview/published.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <utility>

#include "lenient.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/pagestream.h"
#include "wmldeck/check.h"
#include "wmldeck/reader.h"
#include "wmlpreview/compiled.h"
#include "wmli18n/messages.h"

namespace wml::preview {

namespace {

// Whether `encoding` has characters of more than one byte of which a zero byte may
// be part: UTF-16 and UTF-32 (UCS-2, UCS-4) in either order.
bool wide(std::string_view encoding) {
  std::string n;
  for (char c : encoding) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n.starts_with("UTF-16") || n.starts_with("UTF-32") || n.starts_with("UTF16") || n.starts_with("UTF32") ||
         n.starts_with("UCS-2") || n.starts_with("UCS-4") || n.starts_with("UCS2") || n.starts_with("UCS4");
}

deck::Reading read_text(std::string_view bytes, const ReadOptions& options) {
  deck::Reading reading = deck::read_deck(bytes, options.charset, options.given_by);
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos && !wide(reading.encoding))
    reading = deck::read_deck(bytes.substr(0, zero), options.charset, options.given_by);
  return reading;
}

std::shared_ptr<LoadedDeck> refused(std::string path, std::string why) {
  auto deck = std::make_shared<LoadedDeck>();
  deck->path = std::move(path);
  deck->error = LoadedDeck::Error{{0, 0, 0}, std::move(why)};
  return deck;
}

}  // namespace

std::optional<std::string> read_page_bytes(const std::string& path) {
  if (page_refusal(path)) return std::nullopt;
  try {
    InputFile in = InputFile::linked_page(path);
    std::string bytes;
    std::string buffer(std::size_t{64} << 10, '\0');
    while (bytes.size() <= kMaxPageBytes) {
      const std::size_t n = in.read({buffer.data(), buffer.size()});
      if (n == 0) return bytes;
      bytes.append(buffer.data(), n);
    }
    return std::nullopt;  // grown past the bound since it was measured
  } catch (const IoError&) {
    return std::nullopt;
  }
}

std::shared_ptr<const LoadedDeck> load_bytes(std::string location, std::string_view bytes, const ReadOptions& options) {
  auto loaded = std::make_shared<LoadedDeck>();
  loaded->path = std::move(location);
  const deck::Reading reading = read_text(bytes, options);
  loaded->text = reading.text;
  loaded->encoding = reading.encoding;
  loaded->read_as = reading.encoding + ": " + reading.why();
  if (!reading.unknown.empty())
    loaded->read_as = wml::fill_in(wml::translated("{0} cannot be read here, so UTF-8"), {reading.unknown});
  loaded->parsed = deck::parse(loaded->text);

  deck::CheckOptions check;
  check.page_path = loaded->path;
  check.root = options.root;
  check.compile = false;  // compiled once below, from the deck already parsed
  check.reading = &reading;
  check.read_page = [charset = options.charset](const std::string& path, std::size_t limit) {
    return deck::read_published_start(path, limit, charset);
  };
  for (const deck::Diagnostic& d : deck::check_parsed(loaded->text, loaded->parsed, check).diagnostics) {
    if (d.id == deck::DiagId::TooMany && !options.strict && !loaded->error) {
      loaded->faults.push_back({d.at, d.message});
      loaded->faults_cut = true;
    }
    if (d.severity != deck::Severity::Error) continue;
    LoadedDeck::Error fault{d.at, d.message};
    if (d.id == deck::DiagId::NotWellFormed || options.strict) {
      loaded->error = std::move(fault);
      loaded->faults.clear();
      break;
    }
    loaded->faults.push_back(std::move(fault));
  }
  if (loaded->parsed.fatal) return loaded;
  compile_into(*loaded);
  if (!loaded->error && !loaded->faults.empty()) loaded->parsed.deck = as_lenient(loaded->parsed.deck);
  return loaded;
}

std::shared_ptr<const LoadedDeck> read_published(const std::string& path, const ReadOptions& options) {
  try {
    if (auto why = page_refusal(path)) return refused(path, std::move(*why));
    const std::optional<std::string> bytes = read_page_bytes(path);
    if (!bytes) {
      if (auto why = page_refusal(path)) return refused(path, std::move(*why));
    }
    return load_bytes(path, bytes.value_or(std::string()), options);
  } catch (const std::bad_alloc&) {
    return refused(path, "Out of memory.");
  }
}

std::string fault_mark(const LoadedDeck& deck) {
  if (deck.faults_cut) {
    const std::size_t shown = deck.faults.size() - 1;
    return wml::fill_in(wml::translated_n("more than {0} fault", "more than {0} faults", shown),
                        {std::to_string(shown)});
  }
  const std::size_t n = deck.faults.size();
  if (n == 0) return {};
  return wml::fill_in(wml::translated_n("{0} fault", "{0} faults", n), {std::to_string(n)});
}

DeckReader published_reader(ReadOptions options) {
  return [options = std::move(options)](const std::string& path,
                                        const std::string& root) -> std::shared_ptr<const LoadedDeck> {
    const std::optional<std::string> bytes = read_page_bytes(path);
    if (!bytes) return nullptr;
    ReadOptions within = options;
    within.root = root;
    return load_bytes(path, *bytes, within);
  };
}

}  // namespace wml::preview
