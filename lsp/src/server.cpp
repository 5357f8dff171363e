// The protocol side: messages read off the stream, JSON-RPC requests and
// notifications turned into calls on the workspace, its answers turned into JSON.

#include "wmllsp/server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "wmllsp/workspace.h"

namespace wml::lsp {
namespace {

using json = nlohmann::json;

// The protocol's error codes.
enum ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerNotInitialized = -32002,
  kRequestFailed = -32803,
};

struct RequestError {
  int code;
  std::string message;
};

void complain(const std::string& what) { std::fprintf(stderr, "wmlconv --lsp: %s\n", what.c_str()); }

// The messages of a stream, each "Content-Length: N" and other header lines, an
// empty line, then N bytes of JSON.
class MessageReader {
public:
  explicit MessageReader(const ReadBytes& read) : read_(read) {}

  // The next message's body; nothing at the end of the input or after what is no
  // message header, when `failure` says why.
  std::optional<std::string> next(std::string& failure) {
    constexpr std::size_t kMaxHeader = 8192;
    std::string header;
    while (!header.ends_with("\r\n\r\n")) {
      const int c = get();
      if (c < 0) {
        if (!header.empty()) failure = "the input ends inside a message header";
        return std::nullopt;
      }
      header += static_cast<char>(c);
      if (header.size() > kMaxHeader) {
        failure = "a message header longer than " + std::to_string(kMaxHeader) + " bytes";
        return std::nullopt;
      }
    }
    std::optional<std::size_t> length;
    for (std::size_t at = 0; at + 2 < header.size();) {
      const std::size_t end = header.find("\r\n", at);
      const std::string line = header.substr(at, end - at);
      at = end + 2;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        failure = "a header line without a colon";
        return std::nullopt;
      }
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (name != "content-length") continue;
      std::size_t value = 0, digits = 0, i = colon + 1;
      while (i < line.size() && line[i] == ' ') ++i;
      // Every digit is read; past the limit the value stays just over it.
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
        value = std::min(value * 10 + static_cast<std::size_t>(line[i] - '0'), kMaxMessageBytes + 1);
      while (i < line.size() && line[i] == ' ') ++i;
      if (digits == 0 || i != line.size()) {
        failure = "a Content-Length that is no number";
        return std::nullopt;
      }
      if (value > kMaxMessageBytes) {
        failure = "a message of more than " + std::to_string(kMaxMessageBytes) + " bytes";
        return std::nullopt;
      }
      length = value;
    }
    if (!length) {
      failure = "a message header without Content-Length";
      return std::nullopt;
    }
    std::string body;
    body.reserve(*length);
    while (body.size() < *length) {
      if (at_ == size_ && !fill()) {
        failure = "the input ends inside a message";
        return std::nullopt;
      }
      const std::size_t n = std::min(*length - body.size(), size_ - at_);
      body.append(buffer_ + at_, n);
      at_ += n;
    }
    return body;
  }

private:
  bool fill() {
    at_ = 0;
    size_ = read_(buffer_, sizeof buffer_);
    return size_ > 0;
  }
  int get() {
    if (at_ == size_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_++]);
  }

  const ReadBytes& read_;
  char buffer_[65536];
  std::size_t at_ = 0, size_ = 0;
};

json to_json(const LinePosition& p) { return {{"line", p.line}, {"character", p.character}}; }
json to_json(const Range& r) { return {{"start", to_json(r.start)}, {"end", to_json(r.end)}}; }
json to_json(const Location& l) { return {{"uri", l.uri}, {"range", to_json(l.range)}}; }

// The integer `j` holds, when it is one that `Int` can hold: a fraction, a number out
// of range or anything else is a fault of the parameters, not a value to convert.
template <typename Int>
Int integer(const json& j, const char* what) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(v);
  } else if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
      return static_cast<Int>(v);
  }
  throw RequestError{kInvalidParams, std::string(what) + " is not an integer the protocol allows"};
}

LinePosition position_from(const json& j) {
  return {integer<std::uint32_t>(j.at("line"), "line"), integer<std::uint32_t>(j.at("character"), "character")};
}
Range range_from(const json& j) { return {position_from(j.at("start")), position_from(j.at("end"))}; }

std::string uri_from(const json& params) { return params.at("textDocument").at("uri").get<std::string>(); }

int completion_kind(CompletionKind k) {
  switch (k) {
    case CompletionKind::Element:
      return 7;  // Class
    case CompletionKind::Attribute:
      return 10;  // Property
    case CompletionKind::Value:
      return 20;  // EnumMember
    case CompletionKind::Card:
      return 18;  // Reference
    case CompletionKind::Variable:
      return 6;  // Variable
    case CompletionKind::File:
      return 17;  // File
  }
  return 1;
}

int severity_of(deck::Severity s) {
  switch (s) {
    case deck::Severity::Error:
      return 1;
    case deck::Severity::Warning:
      return 2;
    case deck::Severity::Note:
      return 3;
  }
  return 1;
}

class Session {
public:
  explicit Session(const WriteBytes& write) : write_(write) {}

  // Handles one message; false once the session is over, when status() tells how.
  bool handle(const std::string& body);
  int status() const { return status_; }

private:
  using Request = json (Session::*)(const json& params);
  using Notification = void (Session::*)(const json& params);

  json initialize(const json& params);
  json shutdown(const json&);
  json completion(const json& params);
  json hover(const json& params);
  json definition(const json& params);
  json references(const json& params);
  json document_symbol(const json& params);
  json rename(const json& params);
  void initialized(const json&) {}
  void did_open(const json& params);
  void did_change(const json& params);
  void did_close(const json& params);
  void exit(const json&) { over_ = true; }

  void send(const json& message);
  void publish(const std::string& uri);
  void republish_all();

  static const std::map<std::string, Request, std::less<>> kRequests;
  static const std::map<std::string, Notification, std::less<>> kNotifications;

  const WriteBytes& write_;
  Workspace workspace_;
  std::map<std::string, std::int64_t> versions_;
  bool initialized_ = false, shut_down_ = false, over_ = false, gone_ = false;
  int status_ = 1;
};

const std::map<std::string, Session::Request, std::less<>> Session::kRequests = {
    {"initialize", &Session::initialize},
    {"shutdown", &Session::shutdown},
    {"textDocument/completion", &Session::completion},
    {"textDocument/hover", &Session::hover},
    {"textDocument/definition", &Session::definition},
    {"textDocument/references", &Session::references},
    {"textDocument/documentSymbol", &Session::document_symbol},
    {"textDocument/rename", &Session::rename},
};

const std::map<std::string, Session::Notification, std::less<>> Session::kNotifications = {
    {"initialized", &Session::initialized},
    {"textDocument/didOpen", &Session::did_open},
    {"textDocument/didChange", &Session::did_change},
    {"textDocument/didClose", &Session::did_close},
    {"exit", &Session::exit},
};

void Session::send(const json& message) {
  if (gone_) return;
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!write_("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) gone_ = true;
}

// Thrown by the parser's callback at a value nested deeper than a message of the
// protocol ever is, so a deep one is refused before it takes memory.
struct TooDeep {};

json parse_message(const std::string& body) {
  try {
    return json::parse(
        body,
        [](int depth, json::parse_event_t, json&) {
          if (static_cast<std::size_t>(depth) > kMaxMessageDepth) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return json(json::value_t::discarded);
  }
}

bool Session::handle(const std::string& body) {
  json message = parse_message(body);
  const auto fail = [&](const json& id, int code, const std::string& text) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
  };
  if (message.is_discarded()) {
    fail(nullptr, kParseError, "the message is no JSON");
    return !gone_;
  }
  if (!message.is_object() || !message.contains("method")) {
    // A client's answer to a request of ours (none is sent) is nothing to answer.
    if (!message.is_object() || !(message.contains("result") || message.contains("error")))
      fail(nullptr, kInvalidRequest, "the message is no request, notification or response");
    return !gone_;
  }
  const json* id = message.contains("id") ? &message["id"] : nullptr;
  if (id && !id->is_number_integer() && !id->is_string()) {
    fail(nullptr, kInvalidRequest, "a request's id is a number or a string");
    return !gone_;
  }
  if (!message["method"].is_string() || message.value("jsonrpc", json()) != "2.0") {
    if (id) fail(*id, kInvalidRequest, "a request has \"jsonrpc\": \"2.0\" and a method name");
    return !gone_;
  }
  const std::string method = message["method"].get<std::string>();
  const json params = message.contains("params") ? message["params"] : json::object();
  try {
    if (!id) {
      const auto it = kNotifications.find(method);
      // Before initialize only exit counts; an unknown notification is left alone.
      if (it != kNotifications.end() && (initialized_ || method == "exit")) (this->*(it->second))(params);
      if (over_) status_ = shut_down_ ? 0 : 1;
      return !over_ && !gone_;
    }
    const auto it = kRequests.find(method);
    if (it == kRequests.end()) {
      fail(*id, kMethodNotFound, "no such method: " + method);
    } else if (!initialized_ && method != "initialize") {
      fail(*id, kServerNotInitialized, "the server is not initialized");
    } else if (initialized_ && method == "initialize") {
      fail(*id, kInvalidRequest, "the server is initialized already");
    } else if (shut_down_) {
      fail(*id, kInvalidRequest, "the server is shut down");
    } else {
      json result = (this->*(it->second))(params);
      send({{"jsonrpc", "2.0"}, {"id", *id}, {"result", std::move(result)}});
    }
  } catch (const RequestError& e) {
    if (id) fail(*id, e.code, e.message);
  } catch (const json::exception& e) {
    if (id)
      fail(*id, kInvalidParams, std::string("the parameters are not as ") + method + " takes them: " + e.what());
    else
      complain(method + ": " + e.what());
  } catch (const std::bad_alloc&) {
    if (id) fail(*id, kInternalError, "out of memory");
  } catch (const std::exception& e) {
    if (id) fail(*id, kInternalError, e.what());
  }
  return !gone_;
}

json Session::initialize(const json& params) {
  bool utf8 = false;
  if (const json* general = params.contains("capabilities") && params["capabilities"].is_object() &&
                                    params["capabilities"].contains("general")
                                ? &params["capabilities"]["general"]
                                : nullptr;
      general && general->is_object() && general->contains("positionEncodings") &&
      (*general)["positionEncodings"].is_array())
    for (const json& e : (*general)["positionEncodings"])
      if (e == "utf-8") utf8 = true;
  workspace_.set_encoding(utf8 ? PositionEncoding::Utf8 : PositionEncoding::Utf16);
  // The site's root: the first workspace folder, else the root the client names.
  std::string root;
  if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
      !params["workspaceFolders"].empty())
    root = path_of_uri(params["workspaceFolders"][0].at("uri").get<std::string>());
  else if (params.contains("rootUri") && params["rootUri"].is_string())
    root = path_of_uri(params["rootUri"].get<std::string>());
  else if (params.contains("rootPath") && params["rootPath"].is_string())
    root = params["rootPath"].get<std::string>();
  workspace_.set_root(root);
  initialized_ = true;
  return {
      {"capabilities",
       {
           {"positionEncoding", utf8 ? "utf-8" : "utf-16"},
           {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
           {"completionProvider", {{"triggerCharacters", {"<", " ", "#", "(", "\"", "/"}}}},
           {"hoverProvider", true},
           {"definitionProvider", true},
           {"referencesProvider", true},
           {"documentSymbolProvider", true},
           {"renameProvider", true},
       }},
      {"serverInfo", {{"name", "wmlconv"}, {"version", WML_VERSION}}},
  };
}

json Session::shutdown(const json&) {
  shut_down_ = true;
  return nullptr;
}

json Session::completion(const json& params) {
  json items = json::array();
  for (const Completion& c : workspace_.complete(uri_from(params), position_from(params.at("position")))) {
    json item = {{"label", c.label},
                 {"kind", completion_kind(c.kind)},
                 {"textEdit", {{"range", to_json(c.replace)}, {"newText", c.label}}}};
    if (!c.detail.empty()) item["detail"] = c.detail;
    items.push_back(std::move(item));
  }
  return {{"isIncomplete", false}, {"items", std::move(items)}};
}

json Session::hover(const json& params) {
  const std::optional<std::string> text = workspace_.hover(uri_from(params), position_from(params.at("position")));
  if (!text) return nullptr;
  return {{"contents", {{"kind", "plaintext"}, {"value", *text}}}};
}

json Session::definition(const json& params) {
  json out = json::array();
  for (const Location& l : workspace_.definition(uri_from(params), position_from(params.at("position"))))
    out.push_back(to_json(l));
  return out;
}

json Session::references(const json& params) {
  bool with_declaration = false;
  if (params.contains("context")) with_declaration = params["context"].value("includeDeclaration", false);
  json out = json::array();
  for (const Location& l :
       workspace_.references(uri_from(params), position_from(params.at("position")), with_declaration))
    out.push_back(to_json(l));
  return out;
}

json Session::document_symbol(const json& params) {
  json out = json::array();
  for (const Symbol& s : workspace_.symbols(uri_from(params))) {
    json symbol = {{"name", s.name},
                   {"kind", 5},  // Class: a card is the deck's unit
                   {"range", to_json(s.range)},
                   {"selectionRange", to_json(s.selection)}};
    if (!s.detail.empty()) symbol["detail"] = s.detail;
    out.push_back(std::move(symbol));
  }
  return out;
}

json Session::rename(const json& params) {
  std::optional<WorkspaceEdit> edit;
  try {
    edit = workspace_.rename(uri_from(params), position_from(params.at("position")),
                             params.at("newName").get<std::string>());
  } catch (const std::invalid_argument& e) {
    throw RequestError{kRequestFailed, e.what()};
  }
  if (!edit) throw RequestError{kRequestFailed, "no card id or link to a card here"};
  json changes = json::object();
  for (const auto& [uri, edits] : *edit) {
    json list = json::array();
    for (const TextEdit& e : edits) list.push_back({{"range", to_json(e.range)}, {"newText", e.text}});
    changes[uri] = std::move(list);
  }
  return {{"changes", std::move(changes)}};
}

void Session::did_open(const json& params) {
  const json& doc = params.at("textDocument");
  const std::string uri = doc.at("uri").get<std::string>();
  workspace_.open(uri, doc.at("text").get<std::string>(), doc.value("languageId", std::string("wml")));
  versions_[uri] = doc.contains("version") ? integer<std::int64_t>(doc.at("version"), "version") : 0;
  republish_all();
}

void Session::did_change(const json& params) {
  const std::string uri = uri_from(params);
  std::vector<Change> changes;
  for (const json& c : params.at("contentChanges")) {
    Change change;
    if (c.contains("range")) change.range = range_from(c["range"]);
    change.text = c.at("text").get<std::string>();
    changes.push_back(std::move(change));
  }
  if (!workspace_.change(uri, changes)) return;
  if (const json& document = params.at("textDocument"); document.contains("version"))
    versions_[uri] = integer<std::int64_t>(document.at("version"), "version");
  republish_all();
}

void Session::did_close(const json& params) {
  const std::string uri = uri_from(params);
  if (!workspace_.is_open(uri)) return;
  workspace_.close(uri);
  versions_.erase(uri);
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
  republish_all();
}

// Each open deck again: a change to one can mend or break the links of another.
void Session::republish_all() {
  for (const auto& [uri, version] : versions_) publish(uri);
}

void Session::publish(const std::string& uri) {
  const std::optional<std::vector<Problem>> problems = workspace_.problems(uri);
  if (!problems) return;
  json diagnostics = json::array();
  for (const Problem& p : *problems)
    diagnostics.push_back({{"range", to_json(p.range)},
                           {"severity", severity_of(p.severity)},
                           {"code", p.code},
                           {"source", "wmlconv"},
                           {"message", p.message}});
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"version", versions_[uri]}, {"diagnostics", std::move(diagnostics)}}}});
}

}  // namespace

int serve(const ReadBytes& read, const WriteBytes& write) {
  MessageReader reader(read);
  Session session(write);
  for (;;) {
    std::string failure;
    const std::optional<std::string> body = reader.next(failure);
    if (!body) {
      if (!failure.empty()) complain(failure);
      return 1;  // the client went without exit
    }
    if (!session.handle(*body)) return session.status();
  }
}

int serve_stdio() {
  // A client that has gone is told by the write that fails, not by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  const ReadBytes read = [](char* into, std::size_t room) -> std::size_t {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, into, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return 0;
    }
  };
  const WriteBytes write = [](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  return serve(read, write);
}

}  // namespace wml::lsp
