#include "syntax.h"

#include <algorithm>

#include "space.h"
#include "wmlcore/codepage.h"
#include "wmli18n/messages.h"

namespace wml::deck {
namespace {

bool is_name_char(char c) {
  return !is_space(c) && c != '=' && c != '>' && c != '/' && c != '"' && c != '\'' && c != '<' && c != '[' && c != ']';
}

// The end of the token that starts at `at`: a quoted literal, a markup opener such as
// "<!DOCTYPE" or "<![CDATA[", a name, or one character.
std::size_t token_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  const char c = text[at];
  if (c == '"' || c == '\'') {
    const std::size_t close = text.find(c, at + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  std::size_t end = at;
  if (c == '<') {
    end = at + 1;
    if (text.substr(end, 2) == "![") return std::min(text.size(), at + 9);  // "<![CDATA["
    if (end < text.size() && (text[end] == '!' || text[end] == '?' || text[end] == '/')) ++end;
  }
  while (end < text.size() && is_name_char(text[end])) ++end;
  return std::max(end, at + 1);
}

std::string quoted_token(std::string_view text, std::size_t at) {
  if (at >= text.size()) return translated("the end of the page");
  std::string_view token = text.substr(at, token_end(text, at) - at);
  const bool long_token = token.size() > 40;
  if (long_token) token = token.substr(0, 40);
  if (token.front() == '"' || token.front() == '\'') return cp1251_to_utf8(token) + (long_token ? "..." : "");
  return "\"" + cp1251_to_utf8(token) + (long_token ? "...\"" : "\"");
}

// Where in the prolog the parser stood.
enum class Stage {
  BeforeDoctype,  // the document type or the root element wanted
  DoctypeName,    // "<!DOCTYPE" read, the root element's name wanted
  AfterName,      // PUBLIC, SYSTEM or ">" wanted
  PublicId,       // after PUBLIC: the public id
  SystemAfterPublic,
  SystemId,      // after SYSTEM: the system id
  DoctypeEnd,    // ">" wanted
  AfterDoctype,  // the root element wanted
};

const char* expected(Stage stage) {
  switch (stage) {
    case Stage::BeforeDoctype:
      return translated("the document type <!DOCTYPE wml PUBLIC ...> or the root element <wml>");
    case Stage::DoctypeName:
      return translated("the root element's name, wml");
    case Stage::AfterName:
      return translated("PUBLIC, SYSTEM or the \">\" that ends the document type");
    case Stage::PublicId:
      return translated("the public id in quotes (\"-//WAPFORUM//DTD WML 1.1//EN\")");
    case Stage::SystemAfterPublic:
    case Stage::SystemId:
      return translated("the system id in quotes (\"http://www.wapforum.org/DTD/wml_1.1.xml\")");
    case Stage::DoctypeEnd:
      return translated("the \">\" that ends the document type");
    case Stage::AfterDoctype:
      break;
  }
  return translated("the root element <wml>");
}

// Walks the document type's tokens from `start` (its "<!DOCTYPE") to `offset`.
Stage doctype_stage(std::string_view text, std::size_t start, std::size_t offset) {
  Stage stage = Stage::DoctypeName;
  std::size_t at = start + 9;
  while (true) {
    while (at < offset && is_space(text[at])) ++at;
    if (at >= offset) return stage;
    const std::size_t end = token_end(text, at);
    const std::string_view token = text.substr(at, end - at);
    const bool literal = token.front() == '"' || token.front() == '\'';
    switch (stage) {
      case Stage::DoctypeName:
        stage = Stage::AfterName;
        break;
      case Stage::AfterName:
        stage = token == "PUBLIC" ? Stage::PublicId : token == "SYSTEM" ? Stage::SystemId : stage;
        if (token == ">") return Stage::AfterDoctype;
        break;
      case Stage::PublicId:
        if (literal) stage = Stage::SystemAfterPublic;
        break;
      case Stage::SystemAfterPublic:
      case Stage::SystemId:
        if (literal) stage = Stage::DoctypeEnd;
        break;
      case Stage::DoctypeEnd:
        if (token == ">") return Stage::AfterDoctype;
        break;
      default:
        return stage;
    }
    at = end;
  }
}

bool starts_with_no_case(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - std::min(at, text.size()) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = text[at + i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != word[i]) return false;
  }
  return true;
}

}  // namespace

std::string explain_syntax_error(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Stage stage = Stage::BeforeDoctype;
  // The last document type begun before the fault, if any.
  for (std::size_t at = text.find("<!DOCTYPE"); at != std::string_view::npos && at < offset;
       at = text.find("<!DOCTYPE", at + 1))
    stage = doctype_stage(text, at, offset);
  std::string message = fill_in(translated("not well-formed: {0} found where {1} is wanted"),
                                {quoted_token(text, offset), expected(stage)});
  if (offset < text.size() && starts_with_no_case(text, offset, "<!doctype") && text.substr(offset, 9) != "<!DOCTYPE")
    message += translated(": XML writes <!DOCTYPE in capitals");
  else if (text.substr(offset, 9) == "<!DOCTYPE" && stage == Stage::AfterDoctype)
    message += translated(": a page has one document type");
  else if (text.substr(offset, 9) == "<![CDATA[")
    message += translated(": a CDATA section stands only inside an element");
  else if (text.substr(offset, 2) == "<!" && offset + 2 < text.size() && text[offset + 2] >= 'A' &&
           text[offset + 2] <= 'Z')
    message += translated(": a deck declares nothing of its own");
  return message;
}

}  // namespace wml::deck
