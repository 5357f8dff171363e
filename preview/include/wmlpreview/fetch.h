#pragma once
// The phone's HTTP client, over Qt Network: the requests a WAP phone sends (its
// Accept, Accept-Charset and User-Agent, the session's cookies, a Referer when the
// deck asks), redirects followed as far as kMaxRedirects, a response read in the
// charset its Content-Type names, and a compiled deck decoded by wbxml2xml in a
// child process of bounded time and memory. Each request waits for its answer in an
// event loop of its own, so the window and `wmlview --dump` take the same path.

#include <QTemporaryDir>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wmlpreview/agent.h"
#include "wmlpreview/picture_budget.h"
#include "wmlpreview/screen.h"
#include "wmlpreview/web.h"

class QNetworkAccessManager;

namespace wml::preview {

inline constexpr int kMaxRedirects = 5;
inline constexpr int kFetchTimeoutMs = 20000;                   // a server that says nothing for this long is given up
inline constexpr int kFetchDeadlineMs = 60000;                  // and an answer that takes longer than this in all
inline constexpr std::size_t kMaxPictureBytes = 256u << 10;     // a picture fetched
inline constexpr std::size_t kMaxPicturesFetched = 64;          // files kept for a session
inline constexpr std::size_t kMaxCompiledDeckBytes = 1u << 20;  // a compiled deck handed to the decoder

// The User-Agent of a phone with a screen of `size`.
std::string phone_user_agent(ScreenSize size);

// The deck in `bytes` as a server sent it from `address`: read in `charset` (from
// the Content-Type; empty when it names none) as a phone reads a deck, its links left
// to the server.
std::shared_ptr<const LoadedDeck> web_deck(const std::string& address, std::string_view bytes,
                                           std::string_view charset);

// The compiled deck `wbxml` as text, decoded in a child process with limits; nullopt
// with `why` set when it does not decode.
std::optional<std::string> decode_wbxml(std::string_view wbxml, std::string& why);

// The request as `wmlview --dump` writes it below the screen: each line of
// WebSession::last_request() after "> "; nothing before the first request.
std::string request_lines(std::string_view request);

class WebSession : public Web {
public:
  explicit WebSession(std::string user_agent);
  ~WebSession() override;
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // The deck at `address`, opened by the user.
  WebPage open(const std::string& address);
  WebPage fetch(const WebRequest& request) override;
  std::optional<std::string> picture(const std::string& base, const std::string& src) override;

  // The last request sent for a deck, in full: "GET http://host/x HTTP/1.1", the
  // headers one a line, an empty line and the body's bytes (form data in the charset
  // it was encoded in); empty before the first.
  const std::string& last_request() const { return last_request_; }
  // A request is waiting for its answer: the window holds back what would change the
  // deck meanwhile.
  bool busy() const { return busy_; }

private:
  struct Answer;
  Answer send(const std::string& method, const std::string& address, const std::string& body,
              const std::string& referer, bool followed, bool for_deck, int deadline_ms = kFetchDeadlineMs);
  WebPage page(const std::string& method, const std::string& address, const std::string& body,
               const std::string& referer, bool followed);

  std::string user_agent_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  std::string last_request_;
  bool busy_ = false;
  QTemporaryDir folder_;  // the pictures fetched, as files the painter reads
  std::map<std::string, std::optional<std::string>, std::less<>> pictures_;
  PictureBudget pictures_budget_;  // of the deck fetched last
};

}  // namespace wml::preview
