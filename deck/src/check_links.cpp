// The links pass: each link to a card names a card of the deck, and each relative
// link to a page file stays in the site and finds the file, and the card it names
// in that file; a link to a script, the extern function it calls with as many
// arguments as that takes. The other pages are read through CheckOptions::read_page.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checker.h"
#include "wmldeck/links.h"
#include "wmli18n/messages.h"
#include "wmlscript/compile.h"
#include "wmlscript/functions.h"

namespace wml::deck::checking {
namespace {

std::unordered_set<std::string> card_ids(const Deck& deck) {
  std::unordered_set<std::string> cards;
  for (const Node& node : deck.nodes)
    if (node.is_element("card"))
      if (const Attribute* a = node.attribute("id")) cards.insert(a->value);
  return cards;
}

// A link's call to a function of a script, `functions` being those it declares:
// the function is there, extern, and takes as many arguments as the call passes.
void check_call(Sink& sink, Position at, const Link& link,
                const std::optional<std::vector<script::Function>>& functions) {
  const std::optional<script::Call> call = script::parse_call(link.card);
  if (!call) {
    sink.add(DiagId::ScriptCallInvalid, at, {link.file, link.card});
    return;
  }
  if (!functions) {
    sink.add(DiagId::ScriptUnreadable, at, {link.file, std::to_string(script::kScriptBytes >> 20)});
    return;
  }
  const auto f = std::find_if(functions->begin(), functions->end(),
                              [&](const script::Function& g) { return g.name == call->function; });
  if (f == functions->end()) {
    sink.add(DiagId::ScriptFunctionMissing, at, {link.file, call->function});
  } else if (!f->is_extern) {
    sink.add(DiagId::ScriptFunctionNotExtern, at, {link.file, call->function});
  } else if (f->parameters != call->arguments) {
    const auto arguments = [](std::size_t n) {
      return fill_in(translated_n("{0} argument", "{0} arguments", n), {std::to_string(n)});
    };
    sink.add(DiagId::ScriptArity, at,
             {link.file, call->function, arguments(f->parameters), arguments(call->arguments)});
  }
}

}  // namespace

void check_links(CheckRun& run) {
  const Deck& deck = run.deck;
  Sink& sink = run.sink;
  std::unordered_set<std::string> cards = card_ids(deck);
  // What is known of each other page, by the file it is: its cards once read; and
  // of each folder, the links resolved in it.
  LinkedPages own;
  LinkedPages& known = run.options.linked ? *run.options.linked : own;
  // The functions of each script linked to, by the file it is; nullopt: unreadable.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<std::vector<script::Function>>> scripts;
  LinkedPages::Folder* folder = nullptr;

  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    if (!run.rules[id]) continue;
    const Node& node = deck[id];
    for (const Attribute& a : node.attributes) {
      if (std::find(std::begin(kLinkAttributes), std::end(kLinkAttributes), a.name) == std::end(kLinkAttributes) ||
          !attribute_rule(*run.rules[id], a.name, run.version))
        continue;
      Link link = parse_link(a.value);
      if (link.kind == Link::Kind::Card) {
        if (!cards.contains(link.card)) sink.add(DiagId::CardMissing, a.value_at, {link.card});
        continue;
      }
      if ((link.kind != Link::Kind::PageFile && link.kind != Link::Kind::Script) || run.options.page_path.empty())
        continue;
      if (!folder) {
        std::pair<std::string, std::string> key{run.options.root, page_folder(run.options.page_path)};
        auto found = known.folders.find(key);
        if (found == known.folders.end())
          found = known.folders
                      .emplace(std::move(key), LinkedPages::Folder{Site(run.options.root, run.options.page_path), {}})
                      .first;
        folder = &found->second;
      }
      const Site& site = folder->site;
      auto [where, fresh] = folder->files.try_emplace(link.file);
      if (fresh) where->second = site.resolve(link.file);
      const SiteFile& file = where->second;
      if (file.where == SiteFile::Where::Outside) {
        sink.add(DiagId::LinkOutsideRoot, a.value_at, {link.file, site.root()});
        continue;
      }
      if (file.where == SiteFile::Where::Missing) {
        sink.add(DiagId::PageMissing, a.value_at, {link.file});
        continue;
      }
      if (link.kind == Link::Kind::Script) {
        auto [functions, unread] = scripts.try_emplace({file.device, file.inode});
        if (unread)
          if (const std::optional<std::string> source = script::read_script(file.path, script::kScriptBytes))
            functions->second = script::declared_functions(*source);
        check_call(sink, a.value_at, link, functions->second);
        continue;
      }
      // Only whether it is there, unless a card is named: a link to a file that is
      // no page (a ".jar") reads nothing.
      if (link.card.empty()) continue;
      auto [linked, unread] = known.pages.try_emplace({file.device, file.inode});
      LinkedPage& page = linked->second;
      if (unread) {
        auto start = run.options.read_page ? run.options.read_page(file.path, kLinkedPageBytes) : std::nullopt;
        page.readable = start.has_value();
        if (start) {
          page.cut = start->cut;
          for (std::string& card : deck::card_ids(start->text)) page.cards.insert(std::move(card));
        }
      }
      if (!page.readable)
        sink.add(DiagId::PageMissing, a.value_at, {link.file});
      else if (!page.cards.contains(link.card))
        sink.add(page.cut ? DiagId::PageCut : DiagId::PageCardMissing, a.value_at,
                 {link.file, link.card, std::to_string(kLinkedPageBytes >> 20)});
    }
  }
}

}  // namespace wml::deck::checking
