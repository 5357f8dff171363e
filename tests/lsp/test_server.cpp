// A client scripted message by message against the server's loop: the session's
// life, the protocol's errors, and each method on a small site of two decks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "page_dir.h"
#include "wmllsp/server.h"
#include "wmllsp/workspace.h"

namespace {

using json = nlohmann::json;

std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

json request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
json notification(const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// What the server said to a script of bytes, and how it ended.
struct Session {
  std::vector<json> messages;
  int status = -1;

  const json& answer(int id) const {
    for (const json& m : messages)
      if (m.contains("id") && m["id"] == id) return m;
    static const json none;
    ADD_FAILURE() << "no answer to request " << id;
    return none;
  }
  // The last diagnostics published for `uri`.
  json diagnostics(const std::string& uri) const {
    json last;
    for (const json& m : messages)
      if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri)
        last = m["params"]["diagnostics"];
    return last;
  }
};

Session run_bytes(const std::string& input) {
  std::size_t at = 0;
  std::string output;
  Session s;
  s.status = wml::lsp::serve(
      [&](char* into, std::size_t room) {
        const std::size_t n = std::min(room, input.size() - at);
        std::copy_n(input.data() + at, n, into);
        at += n;
        return n;
      },
      [&](std::string_view bytes) {
        output.append(bytes);
        return true;
      });
  for (std::size_t p = 0; p < output.size();) {
    const std::size_t colon = output.find(':', p), end = output.find("\r\n\r\n", p);
    const std::size_t n = std::stoul(output.substr(colon + 1, end - colon - 1));
    s.messages.push_back(json::parse(output.substr(end + 4, n)));
    p = end + 4 + n;
  }
  return s;
}

Session run(const std::vector<json>& script) {
  std::string input;
  for (const json& m : script) input += framed(m.dump());
  return run_bytes(input);
}

json initialize(const std::string& root, bool utf8 = false) {
  json caps = json::object();
  if (utf8) caps["general"]["positionEncodings"] = {"utf-8", "utf-16"};
  return request(1, "initialize", {{"rootUri", wml::lsp::uri_of_path(root)}, {"capabilities", caps}});
}

json open(const std::string& uri, const std::string& text, const std::string& language = "wml") {
  return notification("textDocument/didOpen",
                      {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", text}}}});
}

json at(const std::string& uri, std::uint32_t line, std::uint32_t character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

json position(std::uint32_t line, std::uint32_t character) { return {{"line", line}, {"character", character}}; }

std::set<std::string> labels(const json& completion) {
  std::set<std::string> out;
  for (const json& item : completion["result"]["items"]) out.insert(item["label"].get<std::string>());
  return out;
}

constexpr char kProlog[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

// Two decks: index.wml links to its own card "b" and to other.wml's "c"; other.wml
// links back to "index.wml#b".
class Site : public ::testing::Test {
protected:
  Site() {
    index_text = std::string(kProlog) +                                                       // lines 0 and 1
                 "<wml>\n"                                                                    // 2
                 "<card id=\"a\" title=\"Начало\">\n"                                         // 3
                 "<p>Привет <a href=\"#b\">дальше</a> <a href=\"other.wml#c\">там</a></p>\n"  // 4
                 "</card>\n"                                                                  // 5
                 "<card id=\"b\" title=\"Второй\"><p>$(name) <b>жирно</b></p></card>\n"       // 6
                 "</wml>\n";
    other_text = std::string(kProlog) + "<wml><card id=\"c\"><p><a href=\"index.wml#b\">назад</a></p></card></wml>\n";
    pagetest::put(site / "index.wml", index_text);
    pagetest::put(site / "other.wml", other_text);
    index = wml::lsp::uri_of_path(site / "index.wml");
    other = wml::lsp::uri_of_path(site / "other.wml");
  }
  pagetest::PageDir site;
  std::string index_text, other_text, index, other;
};

// initialize, then shutdown and exit: exit status 0; the encoding is UTF-16 unless
// the client offers UTF-8.
TEST_F(Site, SessionLivesFromInitializeToExit) {
  const Session s =
      run({initialize(site.path()), notification("initialized"), request(2, "shutdown"), notification("exit")});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.answer(1)["result"]["capabilities"]["positionEncoding"], "utf-16");
  EXPECT_EQ(s.answer(1)["result"]["capabilities"]["textDocumentSync"]["change"], 2);
  EXPECT_TRUE(s.answer(2)["result"].is_null());
  EXPECT_EQ(run({initialize(site.path(), true)}).answer(1)["result"]["capabilities"]["positionEncoding"], "utf-8");
  // exit without shutdown, and a client that goes without exit: status 1.
  EXPECT_EQ(run({initialize(site.path()), notification("exit")}).status, 1);
  EXPECT_EQ(run({initialize(site.path())}).status, 1);
}

struct ErrorCase {
  const char* name;
  std::string bytes;  // after initialize
  int code;
};

class ProtocolErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each bad message gets the protocol's error, and the session goes on.
TEST_P(ProtocolErrors, BadMessagesGetTheProtocolsErrorAndTheSessionGoesOn) {
  const ErrorCase& c = GetParam();
  const std::string init = framed(request(1, "initialize", {{"capabilities", json::object()}}).dump());
  const Session s = run_bytes((c.code == -32002 ? "" : init) + c.bytes + framed(request(9, "shutdown").dump()) +
                              framed(notification("exit").dump()));
  ASSERT_GE(s.messages.size(), 2u);
  const json& error = s.messages[s.messages.size() - 2];
  EXPECT_EQ(error["error"]["code"], c.code) << error.dump();
  if (c.code != -32002) {
    EXPECT_EQ(s.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lsp, ProtocolErrors,
    ::testing::Values(ErrorCase{"not_json", framed("{\"jsonrpc\": \"2.0\", \"id\": 2, \"method\""), -32700},
                      ErrorCase{"not_an_object", framed("[1, 2]"), -32600},
                      ErrorCase{"nested_too_deep", framed(std::string(100000, '[') + std::string(100000, ']')), -32700},
                      ErrorCase{"id_of_no_kind", framed(R"({"jsonrpc":"2.0","id":[1],"method":"shutdown"})"), -32600},
                      ErrorCase{"unknown_method", framed(request(2, "textDocument/frobnicate").dump()), -32601},
                      ErrorCase{"params_missing", framed(request(2, "textDocument/hover").dump()), -32602},
                      ErrorCase{"position_of_no_kind",
                                framed(request(2, "textDocument/hover",
                                               {{"textDocument", {{"uri", "file:///x.wml"}}}, {"position", "here"}})
                                           .dump()),
                                -32602},
                      ErrorCase{"position_out_of_every_range",
                                framed(R"({"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":)"
                                       R"({"textDocument":{"uri":"file:///x.wml"},)"
                                       R"("position":{"line":1.5e77,"character":-1}}})"),
                                -32602},
                      ErrorCase{"initialize_twice",
                                framed(request(2, "initialize", {{"capabilities", json::object()}}).dump()), -32600},
                      ErrorCase{"before_initialize", framed(request(2, "textDocument/hover").dump()), -32002}),
    [](const auto& row) { return std::string(row.param.name); });

// What is no message at all ends the session at once, with status 1, no answer and
// the reason on standard error.
TEST(Lsp, BrokenFramingEndsTheSession) {
  const struct {
    std::string bytes, complaint;
  } cases[] = {
      {"Content-Type: x\r\n\r\n{}", "a message header without Content-Length"},
      {"Content-Length: x\r\n\r\n", "a Content-Length that is no number"},
      {"Content-Length: 16777217\r\n\r\n", "a message of more than 16777216 bytes"},
      {"Content-Length: 99999999999999999999\r\n\r\n", "a message of more than 16777216 bytes"},
      {"Content-Length: 10\r\n\r\n{}", "the input ends inside a message"},
      {std::string(10000, 'A'), "a message header longer than"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const Session s = run_bytes(c.bytes);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.status, 1) << c.bytes;
    EXPECT_TRUE(s.messages.empty()) << c.bytes;
    EXPECT_NE(said.find(c.complaint), std::string::npos) << said;
  }
}

// A client that stops reading ends the loop rather than the server writing on.
TEST_F(Site, ClientThatGoesEndsTheLoop) {
  std::string input;
  for (int i = 0; i < 1000; ++i) input += framed(request(i + 2, "textDocument/documentSymbol", at(index, 0, 0)).dump());
  input = framed(initialize(site.path()).dump()) + input;
  std::size_t at_byte = 0;
  int writes = 0;
  const int status = wml::lsp::serve(
      [&](char* into, std::size_t room) {
        const std::size_t n = std::min(room, input.size() - at_byte);
        std::copy_n(input.data() + at_byte, n, into);
        at_byte += n;
        return n;
      },
      [&](std::string_view) { return ++writes < 2; });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(writes, 2);
}

// wmlconv --lsp itself, on pipes: a client that closes its end of standard output
// while requests are still coming, or that goes without a word, ends the server with
// status 1, not a signal or a wait.
TEST(Lsp, ServerProcessEndsWhenTheClientGoes) {
  for (const bool reader_gone : {true, false}) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(WMLCONV, WMLCONV, "--lsp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (reader_gone) {
      ::close(out[0]);
      ::signal(SIGPIPE, SIG_IGN);
      std::string input = framed(request(1, "initialize", {{"capabilities", json::object()}}).dump());
      for (int i = 0; i < 100; ++i) input += framed(request(i + 2, "shutdown").dump());
      [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!reader_gone) ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// A WMLScript file's report is the gateway compiler's, at the line it names: a file
// named so, or a document the client says is one.
TEST_F(Site, ScriptDiagnosticsAreTheCompilers) {
  const std::string faulty = "extern function add(a, b) {\n  return a + ;\n}\n";
  for (const auto& [uri, language] :
       {std::pair<std::string, std::string>{wml::lsp::uri_of_path(site / "calc.wmls"), "wml"},
        {"untitled:Untitled-1", "wmls"}}) {
    const json d = run({initialize(site.path()), open(uri, faulty, language)}).diagnostics(uri);
    ASSERT_FALSE(d.empty()) << uri;
    EXPECT_EQ(d[0]["code"], "script-error");
    EXPECT_EQ(d[0]["range"]["start"]["line"], 1);
  }
}

// The checker's ids and messages at their places in the client's text: UTF-16 units
// by default, bytes in UTF-8 when agreed.
TEST_F(Site, DiagnosticsAreTheCheckersAtTheirPlaces) {
  const std::string faulty = std::string(kProlog) +
                             "<wml><card id=\"a\">\n"
                             "<p>Щука <a href=\"#нет\">x</a><foo/></p></card></wml>\n";
  for (const bool utf8 : {false, true}) {
    const Session s = run({initialize(site.path(), utf8), open(index, faulty)});
    const json d = s.diagnostics(index);
    ASSERT_EQ(d.size(), 2u) << d.dump();
    EXPECT_EQ(d[0]["code"], "card-missing");
    EXPECT_EQ(d[0]["range"]["start"], position(3, utf8 ? 21 : 17));  // the value after href="
    EXPECT_EQ(d[0]["severity"], 1);
    EXPECT_EQ(d[1]["code"], "element-unknown");
    EXPECT_EQ(d[1]["message"], "<foo> is no element of WML 1.1");
    EXPECT_EQ(d[1]["range"]["start"], position(3, utf8 ? 35 : 28));
  }
}

// Incremental changes mend the deck a piece at a time, a full change replaces it;
// each change publishes the report again with the document's version.
TEST_F(Site, ChangesFullAndIncrementalArePublishedAgain) {
  const std::string faulty = std::string(kProlog) + "<wml><card id=\"a\"><p><a href=\"#z\">x</a></p></card></wml>\n";
  const json uri = {{"uri", index}, {"version", 2}};
  const json rename_target = {{"range", {{"start", position(2, 31)}, {"end", position(2, 32)}}}, {"text", "a"}};
  const Session s = run({initialize(site.path()), open(index, faulty),
                         notification("textDocument/didChange",
                                      {{"textDocument", uri}, {"contentChanges", json::array({rename_target})}})});
  std::vector<json> published;
  for (const json& m : s.messages)
    if (m.value("method", "") == "textDocument/publishDiagnostics") published.push_back(m["params"]);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0]["diagnostics"].size(), 1u);
  EXPECT_EQ(published[1]["version"], 2);
  EXPECT_TRUE(published[1]["diagnostics"].empty()) << published[1].dump();

  const Session full =
      run({initialize(site.path()), open(index, index_text),
           notification("textDocument/didChange", {{"textDocument", uri}, {"contentChanges", {{{"text", faulty}}}}})});
  EXPECT_EQ(full.diagnostics(index).size(), 1u);
}

// A page file as the editor saves it, Windows-1251 with no declared encoding, is
// judged as the editor holds it: its "«" is a raw byte a phone reads as UTF-8.
TEST_F(Site, PageFileIsJudgedAsTheEditorHoldsIt) {
  const std::string text = std::string(kProlog) + "<wml><card id=\"a\"><p>x «y»</p></card></wml>\n";
  pagetest::put(site / "page.wml", std::string(kProlog) + "<wml><card id=\"a\"><p>x \xABy\xBB</p></card></wml>\n");
  const std::string page = wml::lsp::uri_of_path(site / "page.wml");
  const json d = run({initialize(site.path()), open(page, text)}).diagnostics(page);
  ASSERT_EQ(d.size(), 2u) << d.dump();
  EXPECT_EQ(d[0]["code"], "not-utf8");
  EXPECT_EQ(d[0]["range"]["start"], position(2, 23));
  EXPECT_EQ(d[1]["range"]["start"], position(2, 25));
  // The same text in a UTF-8 file is what a phone reads.
  EXPECT_TRUE(run({initialize(site.path()), open(index, text)}).diagnostics(index).empty());
}

struct CompletionCase {
  const char* name;
  // "|" marks the caret, on the last line (ASCII, so a byte is a unit); "^" before
  // it, where the part typed so far starts, which each item replaces.
  std::string text;
  std::set<std::string> some, none;
};

class Completions : public Site, public ::testing::WithParamInterface<CompletionCase> {};

// The content model, the attributes and values, cards, variables and pages.
TEST_P(Completions, OfferWhatTheDeckAllowsAtTheCaret) {
  const CompletionCase& c = GetParam();
  std::string text = std::string(kProlog) + c.text;
  const std::size_t typed = text.find('^');
  if (typed != std::string::npos) text.erase(typed, 1);
  const std::size_t caret = text.find('|');
  text.erase(caret, 1);
  const auto line = static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(caret), '\n'));
  const std::size_t line_start = text.rfind('\n', caret - 1) + 1;
  const auto column = static_cast<std::uint32_t>(caret - line_start);
  const Session s =
      run({initialize(site.path()), open(index, text), request(2, "textDocument/completion", at(index, line, column))});
  const std::set<std::string> got = labels(s.answer(2));
  for (const std::string& l : c.some) EXPECT_TRUE(got.contains(l)) << l << " missing from " << s.answer(2).dump();
  for (const std::string& l : c.none) EXPECT_FALSE(got.contains(l)) << l << " offered";
  if (typed == std::string::npos) return;
  for (const json& item : s.answer(2)["result"]["items"]) {
    EXPECT_EQ(item["textEdit"]["range"]["start"], position(line, static_cast<std::uint32_t>(typed - line_start)));
    EXPECT_EQ(item["textEdit"]["range"]["end"], position(line, column));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lsp, Completions,
    ::testing::Values(
        CompletionCase{"root", "<|", {"wml"}, {"card"}},
        CompletionCase{"card_body_first", "<wml><card id=\"a\">\n<|", {"onevent", "timer", "do", "p"}, {"pre", "br"}},
        CompletionCase{"card_body_after_p", "<wml><card id=\"a\"><p>x</p>\n<|", {"p", "do"}, {"onevent", "timer"}},
        CompletionCase{"in_paragraph", "<wml><card id=\"a\"><p>x <|", {"a", "br", "input", "select"}, {"card", "p"}},
        CompletionCase{"end_tag", "<wml><card id=\"a\"><p>x</|", {"p"}, {"card"}},
        CompletionCase{"attributes", "<wml><card id=\"a\"><p |", {"align", "mode", "id", "class"}, {"href"}},
        CompletionCase{"attributes_not_twice", "<wml><card id=\"a\"><p align=\"left\" |", {"mode"}, {"align"}},
        CompletionCase{"values", "<wml><card id=\"a\"><p align=\"|", {"left", "right", "center"}, {"wrap"}},
        CompletionCase{"card_ids", "<wml><card id=\"a\"/><card id=\"b\"><p><a href=\"#|", {"a", "b"}, {"c"}},
        CompletionCase{"other_deck_cards", "<wml><card id=\"a\"><p><a href=\"other.wml#|", {"c"}, {"a"}},
        CompletionCase{"pages", "<wml><card id=\"a\"><p><a href=\"|", {"other.wml"}, {"index.wml"}},
        CompletionCase{"typed_element", "<wml><card id=\"a\">\n<^ti|", {"timer"}, {}},
        CompletionCase{"typed_attribute", "<wml><card id=\"a\"><p ^al|", {"align"}, {}},
        CompletionCase{"typed_page", "<wml><card id=\"a\"><p><a href=\"^oth|", {"other.wml"}, {}},
        CompletionCase{"typed_card", "<wml><card id=\"a\"><p><a href=\"other.wml#^x|", {"c"}, {}},
        CompletionCase{
            "typed_variable", "<wml><card id=\"a\"><setvar name=\"nap\" value=\"1\"/><p>x $(^na|", {"nap"}, {}},
        CompletionCase{"variables_in_text", "<wml><card id=\"a\"><setvar name=\"x\" value=\"1\"/><p>$(|", {"x"}, {"a"}},
        CompletionCase{"variables_in_href",
                       "<wml><card id=\"a\"><p><input name=\"q\"/><a href=\"other.wml?w=$(|",
                       {"q"},
                       {"other.wml"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Hover tells an element's and an attribute's meaning; on a card, its compiled size.
TEST_F(Site, HoverTellsMeaningAndACardsCompiledSize) {
  const Session s =
      run({initialize(site.path()), open(index, index_text), request(2, "textDocument/hover", at(index, 3, 2)),
           request(3, "textDocument/hover", at(index, 4, 15)), request(4, "textDocument/hover", at(index, 4, 8))});
  const std::string card = s.answer(2)["result"]["contents"]["value"];
  EXPECT_TRUE(card.starts_with("<card>: One screen")) << card;
  EXPECT_NE(card.find("bytes of WBXML (the deck: "), std::string::npos) << card;
  EXPECT_TRUE(s.answer(3)["result"]["contents"]["value"].get<std::string>().starts_with("href: ")) << s.answer(3);
  EXPECT_TRUE(s.answer(4)["result"].is_null());  // text
}

// From a link to its card, in the deck and in another; and from a card to every link
// to it in the site.
TEST_F(Site, DefinitionAndReferencesJoinLinksAndCards) {
  const Session s = run(
      {initialize(site.path()), open(index, index_text), request(2, "textDocument/definition", at(index, 4, 21)),
       request(3, "textDocument/definition", at(index, 4, 43)), request(4, "textDocument/references", at(index, 6, 11)),
       request(5, "textDocument/references",
               {{"textDocument", {{"uri", index}}},
                {"position", position(4, 20)},
                {"context", {{"includeDeclaration", true}}}})});
  EXPECT_EQ(s.answer(2)["result"],
            json::parse(R"([{"uri":")" + index +
                        R"(","range":{"start":{"line":6,"character":10},"end":{"line":6,"character":11}}}])"));
  ASSERT_EQ(s.answer(3)["result"].size(), 1u);
  EXPECT_EQ(s.answer(3)["result"][0]["uri"], other);
  EXPECT_EQ(s.answer(3)["result"][0]["range"]["start"], position(2, 15));
  std::set<std::string> found;
  for (const json& l : s.answer(4)["result"])
    found.insert(l["uri"].get<std::string>() + ":" + l["range"]["start"].dump());
  EXPECT_EQ(found, (std::set<std::string>{index + ":" + position(4, 20).dump(), other + ":" + position(2, 40).dump()}));
  EXPECT_EQ(s.answer(5)["result"].size(), 3u);
}

// A deck on disk is read as the client would show it, whatever its bytes: a place in
// it counts its characters, in a UTF-8 deck, a deck declaring windows-1251, and a page
// file as the editor saves it.
TEST_F(Site, DefinitionInAClosedDeckCountsItsCharacters) {
  const std::string line = "<wml><card title=\"Привет\" id=\"c\"><p/></card></wml>\n";
  const std::string cp1251_line = "<wml><card title=\"\xCF\xF0\xE8\xE2\xE5\xF2\" id=\"c\"><p/></card></wml>\n";
  for (const std::string& bytes :
       {std::string(kProlog) + line,
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + std::string(kProlog).substr(22) + cp1251_line,
        std::string(kProlog) + cp1251_line}) {
    pagetest::put(site / "other.wml", bytes);
    const Session s = run(
        {initialize(site.path()), open(index, index_text), request(2, "textDocument/definition", at(index, 4, 43))});
    ASSERT_EQ(s.answer(2)["result"].size(), 1u) << bytes;
    EXPECT_EQ(s.answer(2)["result"][0]["range"]["start"], position(2, 30)) << bytes;
  }
}

// An open deck is read as the client holds it: a change to it mends or breaks the
// links of the other open decks, which are checked again.
TEST_F(Site, ChangeToOneDeckChecksTheDecksLinkingToIt) {
  const std::string without_c = std::string(kProlog) + "<wml><card id=\"d\"><p/></card></wml>\n";
  const Session s = run({initialize(site.path()), open(index, index_text), open(other, other_text),
                         notification("textDocument/didChange", {{"textDocument", {{"uri", other}, {"version", 2}}},
                                                                 {"contentChanges", {{{"text", without_c}}}}})});
  std::set<std::string> codes;
  for (const json& d : s.diagnostics(index)) codes.insert(d["code"].get<std::string>());
  EXPECT_EQ(codes, (std::set<std::string>{"page-card-missing", "variable-unset"}));
}

// A deck the client has not saved yet, with no file or a file not yet on disk, is
// its own site: its links and its cards still find each other.
TEST_F(Site, UnsavedDeckLinksToItsOwnCards) {
  const std::string text = "<wml><card id=\"a\"><p><a href=\"#b\">x</a></p></card><card id=\"b\"><p/></card></wml>";
  for (const std::string& uri : {std::string("untitled:Untitled-1"), wml::lsp::uri_of_path(site / "new.wml")}) {
    const Session s =
        run({initialize(site.path()), open(uri, text), request(2, "textDocument/definition", at(uri, 0, 31)),
             request(3, "textDocument/references", at(uri, 0, 60)),
             request(4, "textDocument/rename",
                     {{"textDocument", {{"uri", uri}}}, {"position", position(0, 60)}, {"newName", "two"}})});
    ASSERT_EQ(s.answer(2)["result"].size(), 1u) << uri;
    EXPECT_EQ(s.answer(2)["result"][0]["range"]["start"], position(0, 60));
    ASSERT_EQ(s.answer(3)["result"].size(), 1u) << uri;
    EXPECT_EQ(s.answer(3)["result"][0]["range"]["start"], position(0, 31));
    EXPECT_EQ(s.answer(4)["result"]["changes"][uri].size(), 2u) << s.answer(4).dump();
  }
}

// The cards of the deck with their titles.
TEST_F(Site, DocumentSymbolsAreTheCardsWithTheirTitles) {
  const Session s = run({initialize(site.path()), open(index, index_text),
                         request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", index}}}})});
  const json& r = s.answer(2)["result"];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["name"], "a");
  EXPECT_EQ(r[0]["detail"], "Начало");
  EXPECT_EQ(r[0]["range"]["start"], position(3, 0));
  EXPECT_EQ(r[1]["name"], "b");
  EXPECT_EQ(r[1]["selectionRange"]["start"], position(6, 10));
}

// A card's id renamed across the deck and the site; a name that is no id refused.
TEST_F(Site, RenameOfACardReachesEveryLinkInTheSite) {
  const Session s =
      run({initialize(site.path()), open(index, index_text),
           request(2, "textDocument/rename",
                   {{"textDocument", {{"uri", index}}}, {"position", position(6, 10)}, {"newName", "two"}}),
           request(3, "textDocument/rename",
                   {{"textDocument", {{"uri", index}}}, {"position", position(6, 10)}, {"newName", "2 x"}}),
           request(4, "textDocument/rename",
                   {{"textDocument", {{"uri", index}}}, {"position", position(4, 5)}, {"newName", "x"}})});
  const json& changes = s.answer(2)["result"]["changes"];
  ASSERT_EQ(changes[index].size(), 2u) << changes.dump();
  ASSERT_EQ(changes[other].size(), 1u);
  EXPECT_EQ(changes[other][0]["newText"], "two");
  EXPECT_EQ(changes[other][0]["range"]["start"], position(2, 40));
  EXPECT_EQ(s.answer(3)["error"]["code"], -32803);
  EXPECT_EQ(s.answer(4)["error"]["code"], -32803);
}

}  // namespace
