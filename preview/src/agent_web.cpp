// The agent's requests to a server: which links go there, what the request holds,
// and the decks fetched that the history still names.

#include <algorithm>

#include "wmldeck/query.h"
#include "wmlpreview/agent.h"
#include "wmlpreview/web.h"

namespace wml::preview {

std::string Agent::web_base() const {
  if (!web_ || !state_.deck) return {};
  if (is_web_address(state_.deck->path)) return state_.deck->path;
  return web_base_;
}

bool Agent::goes_to_web(const deck::Link& link, const std::string& href) const {
  if (link.kind == deck::Link::Kind::Card || link.kind == deck::Link::Kind::Script || web_base().empty()) return false;
  const std::string scheme = scheme_of(href);
  return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file";
}

std::optional<Agent::Fetched> Agent::fetch(const std::string& method, const std::string& href,
                                           const std::vector<std::pair<std::string, std::string>>& fields,
                                           deck::NodeId task, bool from_key) {
  WebRequest request;
  request.method = method;
  request.href = href;
  request.base = web_base();
  request.fields = fields;
  request.followed = from_key;
  if (task != deck::kNoNode) {
    request.charset = first_readable_charset(deck::attr(deck(), task, "accept-charset"));
    if (deck::attr(deck(), task, "sendreferer") == "true") request.referer = request.base;
  }
  // A page file is Windows-1251.
  if (request.charset.empty()) request.charset = state_.deck->encoding.empty() ? "windows-1251" : state_.deck->encoding;
  WebPage page = web_->fetch(request);
  if (!page.deck) {
    state_.status = std::move(page.refusal);
    return std::nullopt;
  }
  return Fetched{std::move(page.deck), card_of(href)};
}

std::shared_ptr<const LoadedDeck> Agent::visited(const std::string& address) const {
  const auto it = fetched_.find(address);
  return it == fetched_.end() ? nullptr : it->second;
}

void Agent::remember_fetched() {
  if (state_.deck && is_web_address(state_.deck->path)) fetched_[state_.deck->path] = state_.deck;
  std::erase_if(fetched_, [&](const auto& entry) {
    return std::none_of(state_.history.begin(), state_.history.end(),
                        [&](const auto& h) { return h.first == entry.first; });
  });
}

}  // namespace wml::preview
