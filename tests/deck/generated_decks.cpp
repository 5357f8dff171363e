// The deck maker: a deck is cards of paragraphs of text and inline elements, each piece
// drawn from tables of what a compiler treats apart. Each deck keeps a few words,
// texts and variable names of its own to say again, so a string table has repeats to
// find; everything it writes is XML source (references stand as they are written).

#include "generated_decks.h"

#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace wml::deck::generator {
namespace {

// Words by what a string table makes of them: short ones it leaves, ones of exactly 4
// and 5 bytes, long ones, words that are parts of others, letters of more than a byte
// (Cyrillic is 2 bytes a letter, so "да" is 4 bytes and "ёжик" 8), the texts of value
// tokens, and names the table takes as they come (of unknown elements and attributes,
// and of attributes that have tokens only with values).
const std::vector<std::string> kWords = {
    "a",       "к",          "on",       "и",          "to",     "abcd",     "news",        "home",   "link",
    "да",      "ёж",         "word",     "abcde",      "hello",  "words",    "homes",       "sword",  "password",
    "wordy",   "newsletter", "homepage", "новости",    "погода", "привет",   "приветствие", "Москва", "ёлка",
    "ёлочка",  "€uro",       "中文",     "naïve",      "café",   "http",     "www",         "com",    "index",
    "text",    "textarea",   "accept",   "options",    "center", "middle",   "bottom",      "left",   "right",
    "clear",   "unknown",    "Главная",  "назад",      "далее",  "форум",    "чат",         "Ещё",    "1234",
    "12345",   "3.14",       "abcdefgh", "hellohello", "truer",  "posting",  "wrapped",     "blink",  "marquee",
    "onclick", "style",      "ordered",  "newcontext", "method", "optional", "multiple",    "space"};

// Words made up for a deck alone: a run of ASCII or Cyrillic letters.
const std::vector<std::string> kLatin = {"a", "b", "c", "d", "e", "k", "m", "o", "r", "s", "t", "x"};
const std::vector<std::string> kCyrillic = {"а", "б", "в", "е", "ё", "к", "л", "м", "о", "р", "с", "т", "я"};

// Whole texts said more than once.
const std::vector<std::string> kTexts = {
    "Главная страница", "Back to home", "Hello world", "Назад на главную", "Новости дня",
    "Read more...",     "ёлка и ёжик",  "Price: 5 €",  "中文 text",
};

const std::vector<std::string> kVariableNames = {"name",     "user", "news", "x", "a1", "_tmp", "long_variable_name",
                                                 "homepage", "home", "q",    "N", "url"};

const std::vector<std::string> kEscapes = {":e",     ":escape", ":n", ":noesc", ":u",
                                           ":unesc", ":E",      ":N", ":U",     ":Escape"};

// Variable forms the gateway reads in its own way: a bad escape, a dollar doubled, a
// dollar before a space, a digit or a letter of more than a byte, a name with a minus
// or a space, an empty name before a colon, a dollar or a brace written as a reference.
const std::vector<std::string> kOddVariables = {"$(x:zz)",
                                                "$$",
                                                "$ ",
                                                "$1abc",
                                                "$(a-b)",
                                                "$(:x)",
                                                "$$(name)",
                                                "$$$",
                                                "$(a b)",
                                                "$(abcу)",
                                                "$(x :e)",
                                                "$(ab:Noesc)",
                                                "$(ёж)",
                                                "$(_)",
                                                "$(x:e )",
                                                "$name$name",
                                                "$name.x",
                                                "$name-x",
                                                "$( name)",
                                                "$(name )",
                                                "$(x:)",
                                                "$(name:e:u)",
                                                "$_",
                                                "$a",
                                                "&#36;(name)",
                                                "$&#40;name)",
                                                "$ёж",
                                                "$(中)",
                                                "$(name)$(name)",
                                                "$(name:e)x$(name:u)",
                                                "$😀"};

const std::vector<std::string> kInline = {"b", "i", "em", "strong", "big", "small", "u"};

const std::vector<std::string> kEntities = {
    "&amp;",  "&lt;",   "&gt;",     "&quot;", "&apos;",  "&#38;", "&#60;",  "&#x41;", "&#1105;",   "&#x451;", "&#8364;",
    "&#160;", "&#xAD;", "&#20013;", "&#32;",  "&#8230;", "&#36;", "&nbsp;", "&shy;",  "&#x1F600;", "😀",
};

const std::vector<std::string> kSpaces = {" ", " ", " ", "\t", "\n", "&#13;", "\r\n", "&#9;", "&#10;", "&#32;"};

const std::vector<std::string> kTypes = {
    "accept",  "delete", "help",  "password", "onpick", "onenterbackward", "onenterforward", "ontimer",
    "options", "prev",   "reset", "text",     "vnd.x",  "textarea",        "other",          "acceptx",
    "Accept",  "vnd.",   "",      "texts",    "x-vnd",  "accept$(x)",      "vnd.$(t)",
};

const std::vector<std::string> kAligns = {"bottom", "center", "left",    "middle",  "right",
                                          "top",    "Left",   "centre",  "leftish", "bottoms",
                                          "LCR",    "",       "justify", "middle2", "left$(a)"};

const std::vector<std::string> kBooleans = {"true", "false", "TRUE", "yes", "truer", "falsey", ""};

const std::vector<std::string> kHttpEquiv = {"Content-Type", "content-type", "Expires",      "Cache-Control",
                                             "Vary",         "refresh",      "Content-Types"};

const std::vector<std::string> kContents = {
    "application/vnd.wap.wmlc;charset=utf-8",
    "application/vnd.wap.wmlc",
    "text/vnd.wap.wml",
    "max-age=0",
    "no-cache",
    "text/html; charset=windows-1251",
    "application/vnd.wap.wmlc;charset=utf-8;x",
    "0",
};

const std::vector<std::string> kUrlStarts = {"http://", "https://", "http://www.", "https://www.", "www.",   "",
                                             "/",       "#",        "./",          "HTTP://",      "ftp://", "Www."};
const std::vector<std::string> kUrlHosts = {"example", "wap", "nokia", "mail", "a", "www.x", "$(host)", "сайт"};
const std::vector<std::string> kUrlEnds = {".com/", ".net/", ".org/", ".edu/", ".ru/", ".com", ".org", "", "/"};
const std::vector<std::string> kUrlPaths = {"index.wml", "x.com/",        "a.org/b", "$(page)",
                                            "$(q:u)",    "$(q:e)",        "$q",      "?a=$(a)&amp;b=2",
                                            "news",      "cgi-bin/q?x=1", "www.",    "http://www.y.net/"};

const std::vector<std::string> kUnknownNames = {"foo",  "bar",   "onclick", "style", "foo",
                                                "HREF", "Title", "data-x",  "_v",    "a.b"};

class DeckMaker {
public:
  // One deck in ten is larger, for a string table past 255 bytes.
  explicit DeckMaker(std::uint32_t seed) : rng_(seed), big_(chance(10)) {
    for (int n = between(2, 5); n > 0; --n) words_.push_back(chance(50) ? one_of(kWords) : made_word());
    for (int n = between(1, 2); n > 0; --n) texts_.push_back(chance(60) ? one_of(kTexts) : phrase());
    for (int n = between(1, 4); n > 0; --n) variables_.push_back(one_of(kVariableNames));
    if (chance(20)) variables_.push_back(words_.front());  // a variable named as a word, when it can be
  }

  std::string deck() {
    std::string s = "<?xml version=\"1.0\"?>";
    if (chance(80)) s += "\n";
    s += doctype();
    // The root by another name now and then, which the compiler takes as unknown.
    const std::string root = chance(97) ? std::string("wml") : one_of({"WML", "deck"});
    s += "<" + root + attributes({{"xml:lang", 15}});
    if (chance(1)) s += attribute("xmlns:w", "urn:x");  // a namespace, for the prefixed names below
    s += ">";
    if (chance(40)) s += space();
    if (chance(30)) s += head();
    if (chance(30)) s += templ();
    const int cards = big_ ? between(3, 6) : chance(40) ? 1 : between(2, 6);
    for (int i = 0; i < cards; ++i) {
      s += card(i);
      if (chance(50)) s += space();
    }
    return s + "</" + root + ">\n";
  }

private:
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  const std::string& one_of(const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng_)];
  }

  std::string doctype() {
    const int r = between(0, 99);
    const auto public_id = [](const char* id, const char* system) {
      return std::string("<!DOCTYPE wml PUBLIC \"") + id + "\" \"" + system + "\">\n";
    };
    if (r < 30) return public_id("-//WAPFORUM//DTD WML 1.1//EN", "http://www.wapforum.org/DTD/wml_1.1.xml");
    if (r < 45) return public_id("-//WAPFORUM//DTD WML 1.2//EN", "http://www.wapforum.org/DTD/wml12.dtd");
    if (r < 60) return public_id("-//WAPFORUM//DTD WML 1.3//EN", "http://www.wapforum.org/DTD/wml13.dtd");
    if (r < 75) return public_id("-//PHONE.COM//DTD WML 1.1//EN", "http://www.phone.com/dtd/wml11.dtd");
    if (r < 80) return public_id("-//EXAMPLE//DTD WML//EN", "x.dtd");
    if (r < 83) return public_id("-//WAPFORUM//DTD WML 1.0//EN", "http://www.wapforum.org/DTD/wml.xml");
    if (r < 85) return public_id("-//wapforum//dtd wml 1.1//en", "http://www.wapforum.org/DTD/wml_1.1.xml");
    // Forms an XML reader reads as one of the above, or as none.
    if (r < 87) return public_id(" -//WAPFORUM//DTD  WML 1.2//EN ", "http://www.wapforum.org/DTD/wml12.dtd");
    if (r < 88) return "<!DOCTYPE wml PUBLIC '-//WAPFORUM//DTD WML 1.3//EN' 'http://www.wapforum.org/DTD/wml13.dtd'>\n";
    if (r < 90) return "<!DOCTYPE wml SYSTEM \"wml.dtd\">\n";
    if (r < 91) return "<!DOCTYPE wml PUBLIC '-//WAPFORUM//DTD WML 1.1//EN' 'x\"y.dtd'>\n";  // a quote in it
    return "";
  }

  std::string made_word() {
    const auto& letters = chance(50) ? kLatin : kCyrillic;
    std::string w;
    for (int n = between(3, 10); n > 0; --n) w += one_of(letters);
    return w;
  }

  std::string phrase() {
    std::string p = word();
    for (int n = between(1, 3); n > 0; --n) p += " " + word();
    return p;
  }

  // A run of 1, 2 or more white space characters, some of them references.
  std::string space() {
    const int r = between(0, 9);
    const int n = r < 4 ? 1 : r < 7 ? 2 : between(3, 6);
    std::string s;
    for (int i = 0; i < n; ++i) s += one_of(kSpaces);
    return s;
  }

  std::string word() { return chance(40) ? one_of(words_) : one_of(kWords); }

  std::string punctuated(const std::string& w) {
    switch (between(0, 9)) {
      case 0:
        return "\"..." + w + "!\"";
      case 1:
        return "(" + w + ")";
      case 2:
        return w + ",";
      case 3:
        return w + ".";
      case 4:
        return "«" + w + "»";
      case 5:
        return "-" + w;
      case 6:
        return w + "?";
      case 7:
        return "..." + w;
      case 8:
        return "'" + w + "'";
      default:
        return w + "!";
    }
  }

  std::string variable() {
    // An unclosed "$(" or an empty "$()", which the gateway refuses, now and then.
    if (between(0, 299) == 0) return chance(50) ? "$(" + one_of(variables_) : "$()";
    if (chance(20)) return one_of(kOddVariables);
    const std::string& name = one_of(variables_);
    switch (between(0, 3)) {
      case 0:
        return "$" + name;
      case 1:
        return "$(" + name + ")";
      default:
        return "$(" + name + one_of(kEscapes) + ")";
    }
  }

  std::string cdata() {
    static const std::vector<std::string> inside = {"a < b & c", "$(name)", " x ", "&amp;", "  ", "]", "ёж"};
    return "<![CDATA[" + (chance(50) ? word() : one_of(inside)) + "]]>";
  }

  std::string comment() { return "<!-- " + (chance(50) ? word() : std::string("note")) + " -->"; }

  std::string piece() {
    const int r = between(0, 99);
    if (r < 40) return word();
    if (r < 52) return punctuated(word());
    if (r < 62) return one_of(kEntities);
    if (r < 80) return variable();
    if (r < 85) return std::to_string(between(0, 99999));
    if (r < 92) return cdata();
    return comment();  // between two texts
  }

  // A text as it stands between elements.
  std::string text() {
    if (chance(10)) return one_of(texts_);
    if (chance(5)) return space();  // only white space
    std::string t;
    if (chance(35)) t += space();
    for (int n = between(1, 6), i = 0; i < n; ++i) {
      if (i > 0) {
        const int r = between(0, 99);
        t += r < 65 ? " " : r < 85 ? space() : "";
      }
      t += piece();
    }
    if (chance(35)) t += space();
    if (chance(3)) t += "$";  // a lone dollar at the end
    return t;
  }

  // An attribute value: no markup, white space as written or as references.
  std::string value_text() {
    if (chance(10)) return "";
    if (chance(15)) return one_of(texts_);
    std::string v;
    if (chance(15)) v += space();
    for (int n = between(1, 3), i = 0; i < n; ++i) {
      if (i > 0) v += chance(75) ? " " : space();
      const int r = between(0, 9);
      if (r < 5) {
        v += word();
      } else if (r < 7) {
        v += variable();
      } else if (r < 8) {
        v += one_of(kEntities);
      } else {
        std::string p = punctuated(word());
        for (std::size_t q; (q = p.find('"')) != std::string::npos;) p.replace(q, 1, "&quot;");
        v += p;
      }
    }
    if (chance(15)) v += space();
    if (chance(3)) v += "$";
    return v;
  }

  std::string url() {
    std::string u;
    for (int n = chance(15) ? 2 : 1; n > 0; --n) {
      u += one_of(kUrlStarts);
      u += chance(30) ? one_of(words_) : one_of(kUrlHosts);
      u += one_of(kUrlEnds);
      for (int p = between(0, 2); p > 0; --p) {
        u += chance(50) ? one_of(kUrlPaths) : word();
        if (chance(50)) u += "/";
      }
    }
    if (chance(20)) u += "#c" + std::to_string(between(0, 5));
    if (chance(15)) u = "#" + (chance(50) ? "c" + std::to_string(between(0, 5)) : one_of(words_));
    if (chance(10)) u = variable();
    if (chance(5)) u += "$(" + one_of(variables_) + ")";
    return u;
  }

  std::string number() {
    static const std::vector<std::string> odd = {"$(n)", "abc", "", "10%", "-1", "07"};
    return chance(80) ? std::to_string(between(0, 300)) : one_of(odd);
  }

  std::string name() {
    static const std::vector<std::string> odd = {"1x", "x:zz", "", "a b", "x-y", "ёж", "x:e", "$(x)", "_"};
    if (chance(10)) return one_of(odd);
    return chance(70) ? one_of(variables_) : word();
  }

  std::string value_of(const std::string& attribute) {
    if (attribute == "type") return one_of(kTypes);
    if (attribute == "align") return one_of(kAligns);
    if (attribute == "method") return chance(85) ? (chance(50) ? "get" : "post") : one_of({"GET", "put", "postal"});
    if (attribute == "mode") return chance(80) ? (chance(50) ? "wrap" : "nowrap") : one_of({"Wrap", "wrapped"});
    if (attribute == "emptyok" || attribute == "multiple" || attribute == "newcontext" || attribute == "optional" ||
        attribute == "ordered" || attribute == "sendreferer" || attribute == "forua") {
      return one_of(kBooleans);
    }
    if (attribute == "http-equiv") return one_of(kHttpEquiv);
    if (attribute == "content") return chance(80) ? one_of(kContents) : value_text();
    if (attribute == "xml:lang") return one_of({"ru", "en", "ru-RU", ""});
    if (attribute == "href" || attribute == "src" || attribute == "onpick" || attribute == "onenterforward" ||
        attribute == "onenterbackward" || attribute == "ontimer" || attribute == "localsrc" || attribute == "path" ||
        attribute == "domain") {
      return url();
    }
    if (attribute == "accesskey") return one_of({"1", "2", "9", "*", "#", "$(k)"});
    if (attribute == "tabindex" || attribute == "size" || attribute == "maxlength" || attribute == "columns" ||
        attribute == "vspace" || attribute == "hspace" || attribute == "height" || attribute == "width") {
      return number();
    }
    if (attribute == "format") return one_of({"*M", "NNN", "\\d", "*x", "4N", "$(f)"});
    if (attribute == "name" || attribute == "iname" || attribute == "id") return name();
    if (attribute == "xml:space") return one_of({"preserve", "default"});
    if (attribute == "cache-control") return one_of({"no-cache", "max-age"});
    if (attribute == "accept-charset") return one_of({"utf-8", "windows-1251", "UTF-8, koi8-r"});
    if (attribute == "enctype") return one_of({"application/x-www-form-urlencoded", "multipart/form-data", "x"});
    if (attribute == "scheme") return one_of({"", "x", "date"});
    if (attribute == "class") return one_of(words_);
    return value_text();  // title, label, alt, value, iname, ivalue and unknown ones
  }

  const std::string& one_of(std::initializer_list<const char*> list) {
    scratch_ = *(list.begin() + std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng_));
    return scratch_;
  }

  struct Candidate {
    const char* name;
    int percent;  // of decks that give the element this attribute
  };

  // Attributes, each with its chance, and now and then one unknown to WML.
  std::string attributes(std::initializer_list<Candidate> candidates) {
    std::string s;
    for (const Candidate& c : candidates) {
      if (chance(c.percent)) s += attribute(c.name, value_of(c.name));
    }
    if (chance(5)) {
      const std::string name = one_of(kUnknownNames);
      s += attribute(name, chance(50) ? std::string("bar") : value_text());
    }
    return s;
  }

  // The parts in order: the elements of a braced list are made left to right, where the
  // operands of + may be made in any order, and a seed must make one deck.
  static std::string join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
  }

  static std::string attribute(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + value + "\"";
  }

  std::string head() {
    std::string s = "<head>";
    for (int n = between(1, 3); n > 0; --n) {
      const int r = between(0, 9);
      if (r < 5) {
        s += "<meta" + attributes({{"http-equiv", 100}, {"content", 100}, {"forua", 40}, {"scheme", 10}}) + "/>";
      } else if (r < 8) {
        s += "<meta" + attributes({{"name", 100}, {"content", 100}, {"forua", 30}}) + "/>";
      } else {
        s += "<access" + attributes({{"domain", 60}, {"path", 60}}) + "/>";
      }
    }
    return s + "</head>";
  }

  // A name for a <do>: its own in its card, the same as another now and then (which
  // the gateway refuses).
  std::string do_name() {
    if (!do_names_.empty() && between(0, 24) == 0) return do_names_.back();
    do_names_.push_back(chance(40) ? one_of(words_) + std::to_string(do_names_.size())
                                   : "d" + std::to_string(do_names_.size()));
    return do_names_.back();
  }

  std::string templ() {
    std::string s = "<template" + attributes({{"onenterforward", 30}, {"onenterbackward", 30}, {"ontimer", 20}}) + ">";
    for (int n = between(0, 2); n > 0; --n) s += do_element();
    if (chance(30)) s += onevent();
    do_names_.clear();
    return s + "</template>";
  }

  std::string card(int index) {
    std::string s = "<card";
    if (chance(85)) s += attribute("id", chance(80) ? "c" + std::to_string(index) : one_of(words_));
    s += attributes({{"title", 50},
                     {"newcontext", 15},
                     {"ordered", 15},
                     {"onenterforward", 15},
                     {"onenterbackward", 15},
                     {"ontimer", 10},
                     {"xml:lang", 10}});
    s += ">";
    if (chance(30)) s += space();
    if (chance(25)) {
      for (int n = between(1, 2); n > 0; --n) s += onevent();
    }
    if (chance(15)) s += "<timer" + attributes({{"name", 60}, {"value", 90}}) + "/>";
    if (chance(35)) {
      for (int n = between(1, 3); n > 0; --n) s += do_element();
    }
    for (int n = between(0, big_ ? 5 : 3); n > 0; --n) s += block();
    do_names_.clear();
    return s + "</card>";
  }

  std::string block() {
    const int r = between(0, 99);
    if (r < 70) return join({"<p", attributes({{"align", 25}, {"mode", 15}, {"xml:lang", 5}}), ">", flow(1), "</p>"});
    if (r < 75) return join({"<pre", attributes({{"xml:space", 50}}), ">", text(), space(), text(), "</pre>"});
    if (r < 80) return "<p/>";
    if (r < 85) return "<p></p>";
    if (r < 88) return "<p>" + space() + "</p>";
    if (r < 92) return space();
    if (r < 95) return text();
    if (r < 97) return table(1);
    return fieldset(1);
  }

  // Mixed content: texts beside inline elements, breaks, links, fields and the rest.
  std::string flow(int depth) {
    std::string s;
    // Fewer pieces the deeper they stand, so a deck stays small.
    for (int n = between(0, depth <= 1 ? (big_ ? 7 : 5) : depth <= 3 ? 3 : 2); n > 0; --n) {
      const int r = between(0, 99);
      if (r < 35 || depth > 4) {
        s += text();
      } else if (r < 55) {
        s += inline_element(depth);
      } else if (r < 62) {
        s += chance(80) ? "<br/>" : "<br></br>";
      } else if (r < 67) {
        s += link(depth);
      } else if (r < 70) {
        s += anchor();
      } else if (r < 73) {
        s += img();
      } else if (r < 76) {
        s += input();
      } else if (r < 79) {
        s += select();
      } else if (r < 81) {
        s += table(depth);
      } else if (r < 84) {
        s += unknown_element(depth);
      } else if (r < 86) {
        s += deep_chain();
      } else if (r < 89) {
        s += comment();
      } else if (r < 91) {
        s += fieldset(depth);
      } else if (r < 93) {
        s += do_element();
      } else {
        s += join({text(), inline_element(depth), text()});  // text on both sides of a sibling
      }
    }
    return s;
  }

  std::string inline_element(int depth) {
    const std::string& tag = one_of(kInline);
    const std::string open = "<" + tag + (chance(5) ? attribute(one_of(kUnknownNames), "bar") : "");
    switch (between(0, 9)) {
      case 0:
        return open + "/>";
      case 1:
        return open + "></" + tag + ">";
      case 2:
        return open + ">" + space() + "</" + tag + ">";  // only white space inside
      default:
        return open + ">" + flow(depth + 1) + "</" + tag + ">";
    }
  }

  // Elements nested up to about fifty deep, with text at some of the levels.
  std::string deep_chain() {
    std::vector<std::string> tags;
    std::string s;
    for (int n = between(8, 50); n > 0; --n) {
      tags.push_back(chance(90) ? one_of(kInline) : std::string("fieldset"));
      s += "<" + tags.back() + ">";
      if (chance(10)) s += text();
    }
    s += text();
    while (!tags.empty()) {
      s += "</" + tags.back() + ">";
      tags.pop_back();
      if (chance(10)) s += text();
    }
    return s;
  }

  std::string link(int depth) {
    std::string s = "<a" + attributes({{"href", 95}, {"title", 30}, {"accesskey", 15}}) + ">";
    for (int n = between(1, 3); n > 0; --n) {
      const int r = between(0, 9);
      s += r < 6 ? text() : r < 7 ? "<br/>" : r < 8 ? img() : inline_element(depth + 4);
    }
    return s + "</a>";
  }

  std::string anchor() {
    return join({"<anchor", attributes({{"title", 40}, {"accesskey", 15}}), ">", text(), task(),
                 chance(50) ? text() : "", "</anchor>"});
  }

  std::string img() {
    return "<img" +
           attributes({{"alt", 90},
                       {"src", 90},
                       {"localsrc", 15},
                       {"align", 25},
                       {"vspace", 10},
                       {"hspace", 10},
                       {"height", 15},
                       {"width", 15}}) +
           "/>";
  }

  std::string input() {
    return "<input" +
           attributes({{"name", 90},
                       {"type", 40},
                       {"value", 40},
                       {"format", 20},
                       {"emptyok", 20},
                       {"size", 15},
                       {"maxlength", 15},
                       {"title", 20},
                       {"tabindex", 10}}) +
           "/>";
  }

  std::string select() {
    std::string s = "<select" +
                    attributes({{"name", 70},
                                {"value", 30},
                                {"iname", 15},
                                {"ivalue", 15},
                                {"multiple", 25},
                                {"title", 25},
                                {"tabindex", 10}}) +
                    ">";
    for (int n = between(1, 4); n > 0; --n) {
      if (chance(15)) {
        s += join({"<optgroup", attributes({{"title", 60}}), ">", option(), option(), "</optgroup>"});
      } else {
        s += option();
      }
    }
    return s + "</select>";
  }

  std::string option() {
    std::string s = "<option" + attributes({{"value", 80}, {"title", 20}, {"onpick", 25}}) + ">";
    if (chance(10)) s += onevent();
    return s + text() + "</option>";
  }

  std::string table(int depth) {
    std::string s = "<table" + attributes({{"columns", 90}, {"align", 30}, {"title", 20}}) + ">";
    for (int rows = between(1, 3); rows > 0; --rows) {
      s += "<tr>";
      for (int cells = between(1, 3); cells > 0; --cells) {
        s += chance(15) ? "<td/>" : "<td>" + (chance(15) ? space() : flow(depth + 2)) + "</td>";
      }
      s += "</tr>";
    }
    return s + "</table>";
  }

  std::string fieldset(int depth) {
    return join({"<fieldset", attributes({{"title", 50}}), ">", flow(depth + 2), "</fieldset>"});
  }

  // An element WML does not have, by a name that comes back.
  std::string unknown_element(int depth) {
    // Now and then a name this system's XML reader takes but a compiler may not: with a
    // prefix, or of Cyrillic letters.
    const std::string tag =
        chance(92) ? one_of({"blink", "clear", "unknown", "blink", "marquee", "font", "span", "B", "P", "x.y", "_u"})
                   : one_of({"w:x", "ёж"});
    if (chance(30)) return "<" + tag + "/>";
    std::string s = "<" + tag;
    if (chance(40)) {
      const std::string name = one_of(kUnknownNames);
      s += attribute(name, value_text());
    }
    return join({s, ">", flow(depth + 2), "</" + tag + ">"});
  }

  std::string setvar() {
    if (chance(10)) return "<setvar" + attributes({{"value", 80}}) + "/>";  // no name
    if (chance(3)) return join({"<setvar", attribute("name", name()), ">", text(), "</setvar>"});
    return join({"<setvar", attribute("name", name()), attributes({{"value", 85}}), "/>"});
  }

  std::string task() {
    const int r = between(0, 9);
    if (r < 6) {
      std::string s = "<go" + attributes({{"href", 95},
                                          {"method", 30},
                                          {"sendreferer", 15},
                                          {"accept-charset", 10},
                                          {"enctype", 5},
                                          {"cache-control", 5}});
      if (chance(40)) return s + "/>";
      s += ">";
      for (int n = between(0, 3); n > 0; --n) {
        s += chance(70) ? "<postfield" + attributes({{"name", 95}, {"value", 85}}) + "/>" : setvar();
      }
      return s + "</go>";
    }
    if (r < 8) return chance(60) ? "<prev/>" : "<prev>" + setvar() + "</prev>";
    if (r < 9) return "<noop/>";
    return chance(60) ? "<refresh/>" : join({"<refresh>", setvar(), setvar(), "</refresh>"});
  }

  std::string do_element() {
    // Now and then neither a type nor a name, which the gateway refuses.
    if (between(0, 99) == 0) return join({"<do", attributes({{"label", 50}}), ">", task(), "</do>"});
    std::string s = "<do" + attribute("type", one_of(kTypes));
    if (chance(60)) s += attribute("name", do_name());
    s += attributes({{"label", 50}, {"optional", 15}, {"xml:lang", 5}}) + ">";
    return s + task() + "</do>";
  }

  std::string onevent() { return join({"<onevent", attribute("type", one_of(kTypes)), ">", task(), "</onevent>"}); }

  std::mt19937 rng_;
  bool big_;
  std::vector<std::string> words_;      // said again across the deck's texts and values
  std::vector<std::string> texts_;      // whole texts said again
  std::vector<std::string> variables_;  // the deck's variable names
  std::vector<std::string> do_names_;   // of the card being made
  std::string scratch_;
};

}  // namespace

std::string generated_deck(std::uint32_t seed) { return DeckMaker(seed).deck(); }

}  // namespace wml::deck::generator
