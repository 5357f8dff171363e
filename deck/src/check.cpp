// The checker: each rule a pass over the text or the deck, every fault a diagnostic
// from the one table. Nothing here recurses and no pass is worse than n log n, so a
// hostile page gives its report in bounded time and memory.
#include "wmldeck/check.h"

#include <string>
#include <variant>

#include "checker.h"
#include "wmldeck/compile.h"

namespace wml::deck {
namespace checking {
namespace {

// The passes in the order they run; the diagnostics of all of them come out by
// their place in the page, those at one place in this order. The passes over the
// deck run only when it was read whole.
struct Pass {
  std::string_view name;
  bool over_deck;
  void (Checker::*run)();
};
constexpr Pass kPasses[] = {
    {"encoding", false, &Checker::check_encoding},
    {"well-formed", false, &Checker::check_well_formed},
    {"document type", true, &Checker::check_document_type},
    {"entities", true, &Checker::check_entities},
    {"content model", true, &Checker::check_elements},
    {"ids", true, &Checker::check_ids},
    {"timers", true, &Checker::check_timers},
    {"do names", true, &Checker::check_do_names},
    {"anchor tasks", true, &Checker::check_anchor_tasks},
    {"links", true, &Checker::check_links},
    {"variables", true, &Checker::check_variables},
    {"runaways", true, &Checker::check_runaways},
    {"compiled size", true, &Checker::check_compiled_size},
};

}  // namespace

void Checker::check_well_formed() {
  if (parsed.fatal) sink.add(DiagId::NotWellFormed, parsed.fatal->at, {parsed.fatal->message});
}

void Checker::check_document_type() {
  const Prolog& prolog = deck.prolog;
  const Node& root = deck[deck.root()];
  if (root.name != "wml") sink.add(DiagId::RootNotWml, root.at, {root.name});
  if (!prolog.has_doctype || prolog.public_id.empty())
    sink.add(DiagId::DoctypeMissing, prolog.has_doctype ? prolog.doctype_at : root.at);
  else if (!version_of_public_id(prolog.public_id))
    sink.add(DiagId::DoctypeUnknown, prolog.doctype_at, {prolog.public_id});
}

void Checker::check_entities() {
  for (const UnknownEntity& e : parsed.unknown_entities) sink.add(DiagId::EntityUnknown, e.at, {e.name});
}

void Checker::check_compiled_size() {
  if (!options.compile) return;
  Position at = deck[deck.root()].at;
  auto compiled = compile(deck);
  if (const auto* error = std::get_if<CompileError>(&compiled)) {
    // A deck refused as too large for the library is still one too large for phones.
    if (error->at_least) {
      const std::size_t floor = *error->at_least;
      sink.add(DiagId::CompiledTooLarge, at, {"at least " + std::to_string(floor), limits_exceeded(floor)});
    } else {
      sink.add(error->beyond_bounds ? DiagId::CompileSkipped : DiagId::CompileFailed, at, {error->message});
    }
    return;
  }
  std::size_t size = std::get<std::string>(compiled).size();
  report.compiled_size = size;
  if (size > kPhoneLimits[0]) sink.add(DiagId::CompiledTooLarge, at, {std::to_string(size), limits_exceeded(size)});
}

}  // namespace checking

Report check(std::string_view text, const CheckOptions& options) { return check_parsed(text, parse(text), options); }

Report check_parsed(std::string_view text, const Parsed& parsed, const CheckOptions& options) {
  Report report;
  checking::Sink sink;
  const Deck& deck = parsed.deck;
  checking::Checker checker{text, parsed, deck, parsed.lines, options, report, sink, deck.prolog.version, {}};
  const bool whole = !parsed.fatal && deck.root() != kNoNode;
  if (whole) {
    // Every element's rule first, so that the passes look at each through its own.
    checker.rules.assign(deck.nodes.size(), nullptr);
    for (NodeId id = 0; id < deck.nodes.size(); ++id)
      if (deck[id].kind == NodeKind::Element) checker.rules[id] = element_rule(deck[id].name, checker.version);
  }
  for (const checking::Pass& pass : checking::kPasses)
    if (whole || !pass.over_deck) (checker.*pass.run)();
  report.diagnostics = sink.finish();
  return report;
}

}  // namespace wml::deck
