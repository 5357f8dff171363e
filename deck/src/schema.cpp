// The WML document type as tables, read by the checker and the preview.
#include "wmldeck/schema.h"

#include <algorithm>

namespace wml::deck {
namespace {

using enum AttributeKind;

// The groups of elements the document type names.
constexpr std::string_view kFlow[] = {"em",    "strong", "b",   "i",      "u", "big",
                                      "small", "br",     "img", "anchor", "a", "table"};
constexpr std::string_view kParagraph[] = {"em",  "strong", "b", "i",     "u",     "big",    "small",    "br",
                                           "img", "anchor", "a", "table", "input", "select", "fieldset", "do"};
constexpr std::string_view kCell[] = {"em", "strong", "b", "i", "u", "big", "small", "br", "img", "anchor", "a"};
constexpr std::string_view kLinkContent[] = {"br", "img"};
constexpr std::string_view kAnchorContent[] = {"br", "img", "go", "prev", "refresh"};
constexpr std::string_view kPreformatted[] = {"a", "anchor", "do", "em",    "strong", "b",
                                              "i", "u",      "br", "input", "select"};
constexpr std::string_view kTasks[] = {"go", "prev", "noop", "refresh"};
constexpr std::string_view kHeadContent[] = {"access", "meta"};
constexpr std::string_view kTemplateContent[] = {"do", "onevent"};
// <pre> is an element from WML 1.2 on: an older deck's is told as unknown before its
// place is looked at.
constexpr std::string_view kCardBody[] = {"do", "p", "pre"};
constexpr std::string_view kGoContent[] = {"postfield", "setvar"};
constexpr std::string_view kSetvar[] = {"setvar"};
constexpr std::string_view kOptions[] = {"optgroup", "option"};
constexpr std::string_view kOnevent[] = {"onevent"};
constexpr std::string_view kTimer[] = {"timer"};
constexpr std::string_view kHead[] = {"head"};
constexpr std::string_view kTemplate[] = {"template"};
constexpr std::string_view kCard[] = {"card"};
constexpr std::string_view kTr[] = {"tr"};
constexpr std::string_view kTd[] = {"td"};

constexpr ContentStep kWmlSteps[] = {{kHead, 0, 1}, {kTemplate, 0, 1}, {kCard, 1, 0}};
constexpr ContentStep kHeadSteps[] = {{kHeadContent, 1, 0}};
constexpr ContentStep kTemplateSteps[] = {{kTemplateContent, 0, 0}};
// A second timer is told apart from other faults of order: the card rule says so.
constexpr ContentStep kCardSteps[] = {{kOnevent, 0, 0}, {kTimer, 0, 0}, {kCardBody, 0, 0}};
constexpr ContentStep kTaskSteps[] = {{kTasks, 1, 1}};
constexpr ContentStep kGoSteps[] = {{kGoContent, 0, 0}};
constexpr ContentStep kSetvarSteps[] = {{kSetvar, 0, 0}};
constexpr ContentStep kParagraphSteps[] = {{kParagraph, 0, 0}};
constexpr ContentStep kFlowSteps[] = {{kFlow, 0, 0}};
constexpr ContentStep kCellSteps[] = {{kCell, 0, 0}};
constexpr ContentStep kLinkSteps[] = {{kLinkContent, 0, 0}};
// The one task an anchor holds is counted by the anchor rule.
constexpr ContentStep kAnchorSteps[] = {{kAnchorContent, 0, 0}};
constexpr ContentStep kTableSteps[] = {{kTr, 1, 0}};
constexpr ContentStep kTrSteps[] = {{kTd, 1, 0}};
constexpr ContentStep kSelectSteps[] = {{kOptions, 1, 0}};
constexpr ContentStep kOptionSteps[] = {{kOnevent, 0, 0}};
constexpr ContentStep kPreSteps[] = {{kPreformatted, 0, 0}};

constexpr std::string_view kBoolean[] = {"true", "false"};
constexpr std::string_view kAlign[] = {"left", "right", "center"};
constexpr std::string_view kMode[] = {"wrap", "nowrap"};
constexpr std::string_view kImageAlign[] = {"top", "middle", "bottom"};
constexpr std::string_view kMethod[] = {"get", "post"};
constexpr std::string_view kInputType[] = {"text", "password"};
constexpr std::string_view kEventType[] = {"onpick", "onenterforward", "onenterbackward", "ontimer"};

constexpr AttributeRule optional(std::string_view name, Version since = Version::Wml11) {
  return {name, Text, false, {}, since};
}
constexpr AttributeRule required(std::string_view name) { return {name, Text, true, {}, Version::Wml11}; }
constexpr AttributeRule required_choice(std::string_view name, std::span<const std::string_view> values) {
  return {name, Enumerated, true, values, Version::Wml11};
}
constexpr AttributeRule choice(std::string_view name, std::span<const std::string_view> values) {
  return {name, Enumerated, false, values, Version::Wml11};
}
constexpr AttributeRule flag(std::string_view name) { return {name, Boolean, false, kBoolean, Version::Wml11}; }

constexpr AttributeRule kUniversal[] = {optional("id"), optional("class")};
constexpr AttributeRule kLangOnly[] = {optional("xml:lang")};
constexpr AttributeRule kTemplateAttributes[] = {optional("onenterforward"), optional("onenterbackward"),
                                                 optional("ontimer")};
constexpr AttributeRule kAccessAttributes[] = {optional("domain"), optional("path")};
constexpr AttributeRule kMetaAttributes[] = {optional("http-equiv"), optional("name"), flag("forua"),
                                             required("content"), optional("scheme")};
constexpr AttributeRule kCardAttributes[] = {
    optional("title"),           flag("newcontext"),  flag("ordered"),     optional("onenterforward"),
    optional("onenterbackward"), optional("ontimer"), optional("xml:lang")};
constexpr AttributeRule kDoAttributes[] = {required("type"), optional("label"), optional("name"), flag("optional"),
                                           optional("xml:lang")};
constexpr AttributeRule kOneventAttributes[] = {required_choice("type", kEventType)};
constexpr AttributeRule kGoAttributes[] = {required("href"),
                                           flag("sendreferer"),
                                           choice("method", kMethod),
                                           optional("accept-charset"),
                                           optional("enctype", Version::Wml12),
                                           optional("cache-control", Version::Wml13)};
constexpr AttributeRule kNameValue[] = {required("name"), required("value")};
constexpr AttributeRule kTimerAttributes[] = {optional("name"), required("value")};
constexpr AttributeRule kParagraphAttributes[] = {choice("align", kAlign), choice("mode", kMode), optional("xml:lang")};
constexpr AttributeRule kTitleLang[] = {optional("title"), optional("xml:lang")};
constexpr AttributeRule kAAttributes[] = {required("href"), optional("title"), optional("xml:lang"),
                                          optional("accesskey", Version::Wml12)};
constexpr AttributeRule kAnchorAttributes[] = {optional("title"), optional("xml:lang"),
                                               optional("accesskey", Version::Wml12)};
constexpr AttributeRule kTableAttributes[] = {optional("title"), optional("align"), required("columns"),
                                              optional("xml:lang")};
constexpr AttributeRule kSelectAttributes[] = {optional("title"),    optional("name"),    optional("value"),
                                               optional("iname"),    optional("ivalue"),  flag("multiple"),
                                               optional("tabindex"), optional("xml:lang")};
constexpr AttributeRule kOptionAttributes[] = {optional("value"), optional("title"), optional("onpick"),
                                               optional("xml:lang")};
constexpr AttributeRule kInputAttributes[] = {required("name"),
                                              choice("type", kInputType),
                                              optional("value"),
                                              optional("format"),
                                              flag("emptyok"),
                                              optional("size"),
                                              optional("maxlength"),
                                              optional("tabindex"),
                                              optional("title"),
                                              optional("xml:lang"),
                                              optional("accesskey", Version::Wml12)};
constexpr AttributeRule kImgAttributes[] = {required("alt"),    required("src"),    optional("localsrc"),
                                            optional("vspace"), optional("hspace"), choice("align", kImageAlign),
                                            optional("height"), optional("width"),  optional("xml:lang")};
constexpr AttributeRule kPreAttributes[] = {optional("xml:space")};

constexpr ElementRule element(std::string_view name, bool text, std::span<const ContentStep> content,
                              std::span<const AttributeRule> attributes, Version since = Version::Wml11) {
  return {name, text, content, attributes, since};
}

// Sorted by name, for the lookup.
constexpr ElementRule kElements[] = {
    element("a", true, kLinkSteps, kAAttributes),
    element("access", false, {}, kAccessAttributes),
    element("anchor", true, kAnchorSteps, kAnchorAttributes),
    element("b", true, kFlowSteps, kLangOnly),
    element("big", true, kFlowSteps, kLangOnly),
    element("br", false, {}, {}),
    element("card", false, kCardSteps, kCardAttributes),
    element("do", false, kTaskSteps, kDoAttributes),
    element("em", true, kFlowSteps, kLangOnly),
    element("fieldset", true, kParagraphSteps, kTitleLang),
    element("go", false, kGoSteps, kGoAttributes),
    element("head", false, kHeadSteps, {}),
    element("i", true, kFlowSteps, kLangOnly),
    element("img", false, {}, kImgAttributes),
    element("input", false, {}, kInputAttributes),
    element("meta", false, {}, kMetaAttributes),
    element("noop", false, {}, {}),
    element("onevent", false, kTaskSteps, kOneventAttributes),
    element("optgroup", false, kSelectSteps, kTitleLang),
    element("option", true, kOptionSteps, kOptionAttributes),
    element("p", true, kParagraphSteps, kParagraphAttributes),
    element("postfield", false, {}, kNameValue),
    element("pre", true, kPreSteps, kPreAttributes, Version::Wml12),
    element("prev", false, kSetvarSteps, {}),
    element("refresh", false, kSetvarSteps, {}),
    element("select", false, kSelectSteps, kSelectAttributes),
    element("setvar", false, {}, kNameValue),
    element("small", true, kFlowSteps, kLangOnly),
    element("strong", true, kFlowSteps, kLangOnly),
    element("table", false, kTableSteps, kTableAttributes),
    element("td", true, kCellSteps, kLangOnly),
    element("template", false, kTemplateSteps, kTemplateAttributes),
    element("timer", false, {}, kTimerAttributes),
    element("tr", false, kTrSteps, {}),
    element("u", true, kFlowSteps, kLangOnly),
    element("wml", false, kWmlSteps, kLangOnly),
};
static_assert(std::ranges::is_sorted(kElements, {}, &ElementRule::name));

// WML 1.0 decks are held to 1.1.
constexpr bool in(Version since, Version version) { return std::max(version, Version::Wml11) >= since; }

struct PublicId {
  std::string_view id;
  Version version;
};
constexpr PublicId kPublicIds[] = {
    {"-//WAPFORUM//DTD WML 1.0//EN", Version::Wml10},
    {"-//WAPFORUM//DTD WML 1.1//EN", Version::Wml11},
    {"-//WAPFORUM//DTD WML 1.2//EN", Version::Wml12},
    {"-//WAPFORUM//DTD WML 1.3//EN", Version::Wml13},
};

}  // namespace

const std::span<const AttributeRule> kUniversalAttributes = kUniversal;

const ElementRule* element_rule(std::string_view name, Version version) {
  auto it = std::ranges::lower_bound(kElements, name, {}, &ElementRule::name);
  if (it == std::end(kElements) || it->name != name || !in(it->since, version)) return nullptr;
  return &*it;
}

const AttributeRule* attribute_rule(const ElementRule& element, std::string_view name, Version version) {
  for (const auto* list : {&element.attributes, &kUniversalAttributes})
    for (const AttributeRule& a : *list)
      if (a.name == name) return in(a.since, version) ? &a : nullptr;
  return nullptr;
}

std::optional<Version> version_of_public_id(std::string_view public_id) {
  for (const PublicId& p : kPublicIds)
    if (p.id == public_id) return p.version;
  return std::nullopt;
}

std::string_view version_name(Version version) {
  switch (version) {
    case Version::Wml10:
      return "1.0";
    case Version::Wml11:
      return "1.1";
    case Version::Wml12:
      return "1.2";
    case Version::Wml13:
      return "1.3";
  }
  return "1.1";
}

}  // namespace wml::deck
