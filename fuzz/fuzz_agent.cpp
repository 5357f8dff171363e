// The phone's browser on a deck read from whatever bytes the fuzzer makes up. The
// first byte picks the reading (lenient or strict), the screen, and whether the deck
// came from a server; the bytes up to the first line break are the user's steps, a
// key, typed text, a click, time passing, the deck read again, the screen resized or
// an edit of a variable each; the rest is the deck. The deck stands in a site of its
// own, whose picture files have every size an image's header may claim, and every
// page a link names, in the site or on the server, is that deck again. After each
// step the screen is dumped, and laid out afresh it must be the same; no step may
// crash, hang or leak.
//   fuzz_agent [corpus dir] -max_total_time=60

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wmlpreview/layout.h"
#include "wmlpreview/published.h"
#include "wmlpreview/screen.h"
#include "wmlpreview/web.h"

namespace {

using namespace wml::preview;

// A server whose every address holds the same deck, but those whose href starts
// with "x", which it refuses.
class OneDeckWeb : public Web {
public:
  explicit OneDeckWeb(std::shared_ptr<const LoadedDeck> deck) : deck_(std::move(deck)) {}
  WebPage fetch(const WebRequest& request) override {
    (void)encode_form(request.fields, request.charset);
    if (request.href.starts_with("x")) return {nullptr, "refused"};
    return {deck_, {}};
  }
  std::optional<std::string> picture(const std::string&, const std::string&) override { return std::nullopt; }

private:
  std::shared_ptr<const LoadedDeck> deck_;
};

constexpr const char* kTexts[] = {"a", "12", "Привет", "$(x)", " ", "&amp;"};

// Every size an image's header may claim.
constexpr int kSides[] = {0, 1, 7, 128, 4096, 65535, std::numeric_limits<int>::max()};

// The site the deck stands in: page files for its links, and a picture file "WH.png"
// for each width W and height H of kSides, by their index.
const std::string& site() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-agent-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    for (const char* page : {"page.wml", "b.wml", "other.wml"}) std::ofstream(pattern + "/" + page);
    for (std::size_t w = 0; w < std::size(kSides); ++w)
      for (std::size_t h = 0; h < std::size(kSides); ++h)
        std::ofstream(pattern + "/" + std::to_string(w) + std::to_string(h) + ".png");
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  const auto flags = static_cast<std::uint8_t>(bytes[0]);
  bytes.remove_prefix(1);
  const std::size_t line = bytes.find('\n');
  const std::string_view steps = line == std::string_view::npos ? std::string_view() : bytes.substr(0, line);
  if (line != std::string_view::npos) bytes.remove_prefix(line + 1);

  ReadOptions options;
  options.strict = flags & 1;
  const bool from_web = flags & 2;
  const ScreenSize screen_size = kPresets[(flags >> 2) % std::size(kPresets)];
  const std::string location = from_web ? "http://fuzz.example/site/page.wml" : site() + "/page.wml";
  const auto deck = load_bytes(location, bytes, options);

  OneDeckWeb web(deck);
  UserAgent agent(
      screen_size, [deck](const std::string&, const std::string&) { return deck; },
      [](const std::string& path) -> std::optional<Pixels> {
        const std::string name = std::filesystem::path(path).filename().string();
        if (name.size() != 6 || !name.ends_with(".png")) return std::nullopt;
        const auto side = [](char digit) { return kSides[static_cast<std::size_t>(digit - '0') % std::size(kSides)]; };
        return Pixels{side(name[0]), side(name[1])};
      });
  if (from_web || flags & 0x20) agent.set_web(&web, from_web ? std::string() : "http://fuzz.example/site/");
  agent.load(deck, flags & 0x40 ? "b" : "", {{"x", "1"}});
  agent.run_timers();
  for (const char c : steps) {
    const auto s = static_cast<std::uint8_t>(c);
    const unsigned arg = s / 12u;
    switch (s % 12) {
      case 8:
        agent.type(kTexts[arg % std::size(kTexts)]);
        break;
      case 9:
        if (!agent.screen().focusables.empty()) agent.activate(arg % agent.screen().focusables.size());
        break;
      case 10:
        if (arg % 3 == 0)
          agent.tick(static_cast<int>(arg));
        else if (arg % 3 == 1)
          agent.reload(deck);
        else
          agent.resize(kPresets[arg % std::size(kPresets)]);
        break;
      case 11:
        if (arg % 2 == 0)
          (void)agent.erase();
        else
          (void)agent.edit_variable(arg % 4 == 1 ? "x" : "y", kTexts[arg % std::size(kTexts)]);
        break;
      default:
        agent.press(static_cast<Key>(s % 12));
        break;
    }
    agent.run_timers();
    const std::string shown = dump(agent.screen());
    if (shown.empty() || shown.back() != '\n') std::abort();
    if (dump(layout(agent)) != shown) std::abort();
  }
  (void)agent.soft_keys();
  (void)agent.title();
  return 0;
}
