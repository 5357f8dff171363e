#include "wmlpreview/fetch.h"
#include "wmlpreview/published.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "wmldeck/reader.h"
#include "wmli18n/messages.h"

namespace wml::preview {

namespace {

constexpr const char* kAccept = "text/vnd.wap.wml, application/vnd.wap.wmlc, image/vnd.wap.wbmp, */*";
constexpr const char* kAcceptCharset = "utf-8, windows-1251, iso-8859-1";
constexpr const char* kAcceptLanguage = "ru, en";
constexpr const char* kFormType = "application/x-www-form-urlencoded";

// The decoder's bounds: a compiled deck is at most kMaxCompiledDeckBytes, and what
// it takes to decode one is far below these.
constexpr int kDecodeMs = 5000;
constexpr rlim_t kDecodeMemory = rlim_t{256} << 20;
constexpr rlim_t kDecodeWrites = rlim_t{8} << 20;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '"')) s.remove_suffix(1);
  return std::string(s);
}

// "text/vnd.wap.wml; charset=windows-1251": the type in lower case and the charset.
std::pair<std::string, std::string> content_type(std::string_view header) {
  const std::size_t semi = header.find(';');
  const std::string type = lower(trimmed(header.substr(0, semi)));
  std::string charset;
  for (std::size_t at = semi; at != std::string_view::npos;) {
    const std::size_t next = header.find(';', at + 1);
    const std::string_view param = header.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(trimmed(param.substr(0, eq))) == "charset")
      charset = trimmed(param.substr(eq + 1));
    at = next;
  }
  return {type, charset};
}

bool same_host(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
             b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

bool is_web(const QUrl& url) {
  return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
         !url.host().isEmpty();
}

std::string address_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

std::shared_ptr<const LoadedDeck> error_deck(const std::string& address, std::string message) {
  auto deck = std::make_shared<LoadedDeck>();
  deck->path = address;
  deck->error = LoadedDeck::Error{{0, 0, 0}, std::move(message)};
  return deck;
}

// Bytes as the request panel shows a body: printable ASCII as it is, any other byte as \xNN.
std::string shown_bytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 0x20 && c < 0x7F && c != '\\') || c == '\n') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string request_lines(std::string_view request) {
  std::string out;
  if (request.empty()) return out;
  // The last line break ends the last line; no empty line follows it.
  const std::size_t end = request.back() == '\n' ? request.size() - 1 : request.size();
  for (std::size_t from = 0; from <= end;) {
    std::size_t to = request.find('\n', from);
    if (to == std::string_view::npos || to > end) to = end;
    const std::string_view line = request.substr(from, to - from);
    out += line.empty() ? ">\n" : "> " + std::string(line) + "\n";
    from = to + 1;
  }
  return out;
}

std::string phone_user_agent(ScreenSize size) {
  return "wmlview/" WML_VERSION " (WML 1.1; screen " + std::to_string(size.width) + "x" + std::to_string(size.height) +
         ")";
}

std::shared_ptr<const LoadedDeck> web_deck(const std::string& address, std::string_view bytes,
                                           std::string_view charset) {
  // Read as a phone reads it, in the charset the server gave, shown past its faults.
  ReadOptions options;
  options.charset = std::string(charset);
  options.given_by = wml::translated("the server");
  // Read with no page path: its links are the server's, not files beside it.
  auto loaded = std::make_shared<LoadedDeck>(*load_bytes({}, bytes, options));
  loaded->path = address;
  return loaded;
}

std::optional<std::string> decode_wbxml(std::string_view wbxml, std::string& why) {
  if (wbxml.size() > kMaxCompiledDeckBytes) {
    why = wml::fill_in(wml::translated("The compiled deck is {0} bytes, more than a phone takes"),
                       {std::to_string(wbxml.size())});
    return std::nullopt;
  }
  QTemporaryDir folder;
  const QString in = folder.filePath(QStringLiteral("deck.wmlc")), out = folder.filePath(QStringLiteral("deck.xml"));
  QFile file(in);
  if (!folder.isValid() || !file.open(QIODevice::WriteOnly) ||
      file.write(wbxml.data(), static_cast<qint64>(wbxml.size())) != static_cast<qint64>(wbxml.size())) {
    why = wml::translated("The compiled deck cannot be decoded: no room for it");
    return std::nullopt;
  }
  file.close();
  QProcess decoder;
  decoder.setProgram(QStringLiteral("wbxml2xml"));
  decoder.setArguments(
      {QStringLiteral("-m"), QStringLiteral("0"), QStringLiteral("-k"), QStringLiteral("-o"), out, in});
  decoder.setStandardInputFile(QProcess::nullDevice());
  decoder.setStandardOutputFile(QProcess::nullDevice());
  decoder.setStandardErrorFile(QProcess::nullDevice());
  decoder.setChildProcessModifier([] {
    const rlimit cpu{kDecodeMs / 1000, kDecodeMs / 1000 + 1};
    const rlimit memory{kDecodeMemory, kDecodeMemory};
    const rlimit writes{kDecodeWrites, kDecodeWrites};
    const rlimit core{0, 0};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_AS, &memory) != 0 ||
        ::setrlimit(RLIMIT_FSIZE, &writes) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0)
      ::_exit(127);
  });
  decoder.start();
  if (!decoder.waitForStarted()) {
    why = wml::translated(
        "The compiled deck cannot be decoded: wbxml2xml could not be run (the libwbxml2-utils package has it)");
    return std::nullopt;
  }
  if (!decoder.waitForFinished(kDecodeMs)) {
    decoder.kill();
    decoder.waitForFinished();
    why = wml::translated("The compiled deck does not decode: the decoder took too long");
    return std::nullopt;
  }
  QFile decoded(out);
  if (decoder.exitStatus() != QProcess::NormalExit || decoder.exitCode() != 0 || !decoded.open(QIODevice::ReadOnly)) {
    why = wml::translated("The compiled deck does not decode");
    return std::nullopt;
  }
  const QByteArray text = decoded.read(static_cast<qint64>(kMaxPageBytes) + 1);
  if (static_cast<std::size_t>(text.size()) > kMaxPageBytes) {
    why = wml::translated("The compiled deck decodes to more than a phone takes");
    return std::nullopt;
  }
  return text.toStdString();
}

struct WebSession::Answer {
  std::string error;  // nothing came: why
  int status = 0;
  std::string reason;
  std::string type, charset;
  QByteArray body;
  std::string address;  // after any redirect
};

WebSession::WebSession(std::string user_agent)
    : user_agent_(std::move(user_agent)), manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

WebSession::~WebSession() = default;

WebSession::Answer WebSession::send(const std::string& method, const std::string& address, const std::string& body,
                                    const std::string& referer, bool followed, bool for_deck, int deadline_ms) {
  Answer answer;
  QUrl url(QString::fromStdString(address), QUrl::TolerantMode);
  const QUrl origin = url;
  std::string verb = method, content = body;
  const std::size_t limit = for_deck ? kMaxPageBytes : kMaxPictureBytes;
  busy_ = true;
  for (int hop = 0;; ++hop) {
    QNetworkRequest request(url);
    request.setTransferTimeout(kFetchTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::vector<std::pair<std::string, std::string>> headers = {{"Accept", kAccept},
                                                                {"Accept-Charset", kAcceptCharset},
                                                                {"Accept-Language", kAcceptLanguage},
                                                                {"Accept-Encoding", "identity"},
                                                                {"User-Agent", user_agent_}};
    if (!referer.empty()) headers.emplace_back("Referer", referer);
    if (verb == "POST") headers.emplace_back("Content-Type", kFormType);
    for (const auto& [name, value] : headers) request.setRawHeader(QByteArray(name.c_str()), QByteArray(value.c_str()));

    if (for_deck) {
      // With Host, Content-Length, the cookies and Connection, where Qt Network adds them.
      std::string shown = verb + " " + address_of(url) + " HTTP/1.1\n";
      shown += "Host: " + url.authority(QUrl::FullyEncoded).toStdString() + "\n";
      for (const auto& [name, value] : headers) shown += name + ": " + value + "\n";
      if (verb == "POST") shown += "Content-Length: " + std::to_string(content.size()) + "\n";
      QByteArray cookies;
      for (const QNetworkCookie& c : manager_->cookieJar()->cookiesForUrl(url)) {
        if (!cookies.isEmpty()) cookies += "; ";
        cookies += c.toRawForm(QNetworkCookie::NameAndValueOnly);
      }
      if (!cookies.isEmpty()) shown += "Cookie: " + cookies.toStdString() + "\n";
      shown += "Connection: Keep-Alive\n";
      last_request_ = shown + "\n" + shown_bytes(content);
    }

    QNetworkReply* reply =
        verb == "POST" ? manager_->post(request, QByteArray::fromStdString(content)) : manager_->get(request);
    const std::unique_ptr<QNetworkReply> owned(reply);
    bool over = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 got, qint64) {
      if (static_cast<std::size_t>(got) > limit && !over) {
        over = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // An answer that trickles in, a byte now and then, is given up all the same.
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
      late = true;
      reply->abort();
    });
    deadline.start(deadline_ms);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (late) {
      answer.error = wml::fill_in(wml::translated("Cannot fetch {0}: no answer within {1} seconds"),
                                  {address_of(url), std::to_string((deadline_ms + 999) / 1000)});
      break;
    }
    if (over) {
      answer.error = wml::fill_in(wml::translated("The answer from {0} is more than {1} bytes"),
                                  {address_of(url), std::to_string(limit)});
      break;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 0) {
      answer.error =
          wml::fill_in(wml::translated("Cannot fetch {0}: {1}"), {address_of(url), reply->errorString().toStdString()});
      break;
    }
    const QByteArray location = reply->rawHeader("Location");
    if ((answer.status == 301 || answer.status == 302 || answer.status == 303 || answer.status == 307 ||
         answer.status == 308) &&
        !location.isEmpty()) {
      const QUrl next = url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
      if (hop >= kMaxRedirects) {
        answer.error =
            wml::fill_in(wml::translated("More than {0} redirects from {1}"), {std::to_string(kMaxRedirects), address});
        break;
      }
      if (!is_web(next)) {
        answer.error = wml::translated("Refused a redirect to ") + next.toString().toStdString();
        break;
      }
      if (!followed && !same_host(next, origin)) {
        answer.error = wml::translated("Not followed: a redirect to another host, ") + address_of(next);
        break;
      }
      if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && verb == "POST")) {
        verb = "GET";
        content.clear();
      }
      url = next;
      continue;
    }
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    std::tie(answer.type, answer.charset) =
        content_type(reply->header(QNetworkRequest::ContentTypeHeader).toString().toStdString());
    answer.body = reply->readAll();
    answer.address = address_of(url);
    break;
  }
  busy_ = false;
  return answer;
}

WebPage WebSession::page(const std::string& method, const std::string& address, const std::string& body,
                         const std::string& referer, bool followed) {
  const Answer a = send(method, address, body, referer, followed, true);
  pictures_budget_.start(PictureBudget::Clock::now());
  if (!a.error.empty()) return {nullptr, a.error};
  const std::string_view bytes(a.body.constData(), static_cast<std::size_t>(a.body.size()));
  if (a.type == "application/vnd.wap.wmlc") {
    std::string why;
    const auto text = decode_wbxml(bytes, why);
    return {text ? web_deck(a.address, *text, {}) : error_deck(a.address, why), {}};
  }
  // A server that names no type, or a wrong one, for what is plainly a deck is read as one.
  const bool untyped = a.type.empty() || a.type == "text/html" || a.type == "text/plain";
  const bool wml = a.type == "text/vnd.wap.wml" || a.type == "text/xml" || a.type == "application/xml" ||
                   (untyped && a.body.contains("<wml"));
  if (wml) return {web_deck(a.address, bytes, a.charset), {}};
  if (a.status >= 400)
    return {error_deck(a.address, wml::translated("The server answered ") + std::to_string(a.status) +
                                      (a.reason.empty() ? std::string() : " " + a.reason)),
            {}};
  return {error_deck(a.address, wml::translated("The phone cannot show ") +
                                    (a.type.empty() ? std::string(wml::translated("this page")) : a.type)),
          {}};
}

WebPage WebSession::open(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::TolerantMode);
  if (!is_web(url)) return {nullptr, wml::translated("Not an http: address: ") + address};
  QUrl asked = url;
  asked.setFragment(QString());
  return page("GET", address_of(asked), {}, {}, true);
}

WebPage WebSession::fetch(const WebRequest& request) {
  const QUrl base(QString::fromStdString(request.base), QUrl::TolerantMode);
  QUrl url = base.resolved(QUrl(QString::fromStdString(request.href), QUrl::TolerantMode));
  if (url.scheme() == QLatin1String("file"))
    return {nullptr, wml::translated("Refused: a deck from a server may not open ") + url.toString().toStdString()};
  if (!is_web(url)) return {nullptr, wml::translated("Not fetched: ") + request.href};
  if (!request.followed && !same_host(url, base))
    return {nullptr, wml::fill_in(wml::translated("Not fetched without a key pressed: {0} is on another host"),
                                  {address_of(url)})};
  url.setFragment(QString());
  const std::string form = encode_form(request.fields, request.charset);
  if (request.method == "POST") return page("POST", address_of(url), form, request.referer, request.followed);
  if (!form.empty())
    url.setQuery(url.query(QUrl::FullyEncoded) + (url.hasQuery() ? "&" : "") + QString::fromStdString(form),
                 QUrl::StrictMode);
  return page("GET", address_of(url), {}, request.referer, request.followed);
}

std::optional<std::string> WebSession::picture(const std::string& base, const std::string& src) {
  const QUrl from(QString::fromStdString(base), QUrl::TolerantMode);
  QUrl url = from.resolved(QUrl(QString::fromStdString(src), QUrl::TolerantMode));
  url.setFragment(QString());
  if (!is_web(url) || !same_host(url, from)) return std::nullopt;
  const std::string address = address_of(url);
  if (const auto it = pictures_.find(address); it != pictures_.end()) return it->second;
  if (pictures_.size() >= kMaxPicturesFetched || !folder_.isValid()) return std::nullopt;
  // Once the deck's budget is spent its other pictures are not asked for, nor kept
  // as missing: another deck may show them.
  const int left = pictures_budget_.left_ms(PictureBudget::Clock::now());
  if (left == 0) return std::nullopt;
  const Answer a = send("GET", address, {}, {}, false, false, std::min(left, kFetchDeadlineMs));
  std::optional<std::string> path;
  if (a.error.empty() && a.status == 200) {
    const std::string suffix = a.type == "image/vnd.wap.wbmp" ? ".wbmp"
                               : a.type == "image/png"        ? ".png"
                               : a.type == "image/gif"        ? ".gif"
                               : a.type == "image/jpeg"       ? ".jpg"
                                                              : "";
    const QString file = folder_.filePath(QString::number(pictures_.size()) + QString::fromStdString(suffix));
    QFile out(file);
    if (out.open(QIODevice::WriteOnly) && out.write(a.body) == a.body.size()) path = file.toStdString();
  }
  pictures_.emplace(address, path);
  return path;
}

}  // namespace wml::preview
