#pragma once
// What the WML document type allows, as tables: each element's content in order, its
// attributes with their required ones and enumerated values, and the additions of
// WML 1.2 and 1.3. The checker validates by it and the preview reads it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wmldeck/deck.h"

namespace wml::deck {

// A step of an element's content: `min` to `max` children, each one named in `names`
// (max 0: any number). An element's content is its steps in order.
struct ContentStep {
  std::span<const std::string_view> names;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

enum class AttributeKind : std::uint8_t { Text, Enumerated, Boolean };

struct AttributeRule {
  std::string_view name;
  AttributeKind kind = AttributeKind::Text;
  bool required = false;
  std::span<const std::string_view> values;  // Enumerated: the values allowed
  Version since = Version::Wml11;
};

struct ElementRule {
  std::string_view name;
  bool text = false;  // may hold text beside its elements
  std::span<const ContentStep> content;
  std::span<const AttributeRule> attributes;  // besides the universal ones
  Version since = Version::Wml11;
};

// The attributes every element takes: `id` (unique in the deck) and `class`.
extern const std::span<const AttributeRule> kUniversalAttributes;

// The named entities of WML, the only ones a deck may use.
inline constexpr std::string_view kEntities[] = {"quot", "amp", "apos", "lt", "gt", "nbsp", "shy"};

// The rule of element `name` in WML `version`, or nullptr when that version has no such
// element. WML 1.0 decks are held to the rules of 1.1.
const ElementRule* element_rule(std::string_view name, Version version);

// The rule of attribute `name` of `element` in `version`, universal ones included.
const AttributeRule* attribute_rule(const ElementRule& element, std::string_view name, Version version);

// The WML version of a document type's public id, or nullopt for one of no version.
std::optional<Version> version_of_public_id(std::string_view public_id);

// "1.1" for Wml11.
std::string_view version_name(Version version);

}  // namespace wml::deck
