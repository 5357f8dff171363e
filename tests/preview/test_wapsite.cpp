// wmlview browsing a small WAP site served by PHP's own server (tests/data/wapsite):
// each request it sends is compared with the one the server received, and the screen
// with what the server answered.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_dir.h"

namespace {

// A port nobody listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    return 0;
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class WapSite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (std::string(PHP).empty()) return;
    folder_ = new pagetest::PageDir;
    log_ = *folder_ / "requests.log";
    // Another run may take the port between free_port and the server's start: the
    // server then ends at once, and is started again on another.
    for (int attempt = 0; attempt < 10 && !server_; ++attempt) {
      port_ = free_port();
      server_ = start_server();
      bool up = false;
      for (int i = 0; i < 100 && server_ && !up; ++i) {
        if (::waitpid(server_, nullptr, WNOHANG) == server_) server_ = 0;
        up = server_ && answers(port_);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (server_ && ::waitpid(server_, nullptr, WNOHANG) == server_) server_ = 0;
    }
  }
  // PHP's server on port_, writing what it receives to log_; 0 when it does not start.
  // It ends with this process, however this process ends.
  static pid_t start_server() {
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string site = WAPSITE, router = std::string(WAPSITE) + "/router.php";
    ::setenv("WAPSITE_LOG", log_.c_str(), 1);
    const char* argv[] = {PHP, "-S", listen.c_str(), "-t", site.c_str(), router.c_str(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent || null < 0 || ::dup2(null, 1) < 0 ||
          ::dup2(null, 2) < 0)
        ::_exit(127);
      ::execv(PHP, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    return pid < 0 ? 0 : pid;
  }
  static void TearDownTestSuite() {
    if (server_) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    delete folder_;
  }
  void SetUp() override {
    if (std::string(PHP).empty()) GTEST_SKIP() << "php-cli is not installed";
    ASSERT_TRUE(server_ && answers(port_)) << "PHP's server did not start";
    received();
  }

  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // wmlview with `args`, no display; what it prints (and says, with `errors`), and
  // its exit status in `status`.
  static std::string view(const std::string& args, bool errors = false, int* status = nullptr) {
    const std::string command =
        "env -u DISPLAY -u QT_QPA_PLATFORM " WMLVIEW " " + args + (errors ? " 2>&1" : " 2>/dev/null");
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    const int ended = ::pclose(pipe);
    if (status) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return out;
  }

  // The requests the server received since the last call, each as its lines.
  static std::vector<std::vector<std::string>> received() {
    std::ifstream in(log_, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(log_, std::ios::trunc);
    std::vector<std::vector<std::string>> requests;
    // A request sent again at once, the same to the byte, is Qt Network trying anew
    // on a connection the server dropped under load: it is one request here.
    for (std::size_t from = 0, to; (to = log.find("\n--\n", from)) != std::string::npos; from = to + 4) {
      auto request = lines_of(log.substr(from, to - from));
      if (requests.empty() || requests.back() != request) requests.push_back(std::move(request));
    }
    return requests;
  }

  // The request the dump shows, as the server writes it down: the method and the
  // path, the headers, an empty line and the body.
  static std::vector<std::string> shown(const std::string& dump) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(dump))
      if (line == ">" || line.starts_with("> ")) lines.push_back(line.size() > 1 ? line.substr(2) : std::string());
    if (lines.empty()) return lines;
    const std::string prefix = url("");
    std::string& first = lines.front();
    const std::size_t at = first.find(prefix);
    if (at != std::string::npos) first.erase(at, prefix.size());
    if (first.ends_with(" HTTP/1.1")) first.resize(first.size() - 9);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  static inline pagetest::PageDir* folder_ = nullptr;
  static inline std::string log_;
  static inline int port_ = 0;
  static inline pid_t server_ = 0;
};

// A visit from the site's first page: the keys, what the screen then shows, and the
// last request, which the dump shows as the server received it.
struct Visit {
  const char* what;
  const char* keys;
  const char* screen;
  const char* request;  // its first line
  const char* header;   // one line it holds, "{}" for the site's address; empty: none looked for
  const char* body;
};

TEST_F(WapSite, EachRequestIsShownAsTheServerReceivedIt) {
  const Visit visits[] = {
      {"a Windows-1251 deck posts in its own charset", "down down down down down down select text:ц down select",
       "q=f6", "POST /form.php", "Referer: {}/ru/win.php", "q=%F6"},
      {"accept-charset names the charset of a GET's fields",
       "down down down down down down select text:ц down down select", "q=d186", "GET /form.php?q=%D1%86", "", ""},
      {"a redirect is followed", "down select", "from=6d6f766564", "GET /form.php?from=moved", "", ""},
      {"the session's cookie goes back", "down down select select", "cookie=seen", "GET /form.php",
       "Cookie: visit=seen", ""},
      {"an error status is shown as a phone shows it", "down down down select", "404 Not Found", "GET /missing.wml", "",
       ""},
      {"a post carries the cookie too", "down down select down select", "a=62", "POST /form.php", "Cookie: visit=seen",
       "a=b"},
      {"going back shows the deck fetched, asking nothing", "down down select select back", ">On<", "GET /form.php",
       "Cookie: visit=seen", ""},
      {"a compiled deck is decoded", "down down down down select", "Compiled>form<", "GET /deck.wmlc", "", ""},
  };
  for (const Visit& v : visits) {
    SCOPED_TRACE(v.what);
    const std::string out = view("--dump --keys '" + std::string(v.keys) + "' " + url("/index.wml"));
    EXPECT_NE(out.find(v.screen), std::string::npos) << out;
    const auto requests = received();
    ASSERT_FALSE(requests.empty());
    const std::vector<std::string> sent = shown(out);
    EXPECT_EQ(sent, requests.back());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), v.request);
    std::string header = v.header;
    if (const std::size_t at = header.find("{}"); at != std::string::npos) header.replace(at, 2, url(""));
    if (!header.empty()) {
      EXPECT_NE(std::find(sent.begin(), sent.end(), header), sent.end()) << header;
    }
    if (*v.body) {
      EXPECT_EQ(sent.back(), v.body);
    }
  }
}

TEST_F(WapSite, ARequestCarriesThePhonesHeaders) {
  const std::string out = view("--dump --size 101x80 " + url("/index.wml"));
  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(shown(out), requests[0]);
  const std::vector<std::string> expected = {
      "GET /index.wml",
      "Host: 127.0.0.1:" + std::to_string(port_),
      "Accept: text/vnd.wap.wml, application/vnd.wap.wmlc, image/vnd.wap.wbmp, */*",
      "Accept-Charset: utf-8, windows-1251, iso-8859-1",
      "Accept-Language: ru, en",
      "Accept-Encoding: identity",
      "User-Agent: wmlview/" WML_VERSION " (WML 1.1; screen 101x80)",
      "Connection: Keep-Alive",
  };
  EXPECT_EQ(requests[0], expected);
  EXPECT_NE(view("--dump --user-agent 'Phone/1.0' " + url("/index.wml")).find("> User-Agent: Phone/1.0\n"),
            std::string::npos);
}

TEST_F(WapSite, NothingIsFetchedThatTheUserDidNotFollow) {
  // A file: link from a deck of the server is refused, and nothing more is asked.
  std::string out = view("--dump --keys 'down down down down down select' " + url("/index.wml"));
  EXPECT_NE(out.find("Refused: a deck from a server may not open file:///etc/passwd"), std::string::npos) << out;
  EXPECT_EQ(received().size(), 1u);

  // The timer's task and the picture name another host: neither is fetched, the
  // picture of the deck's own host is.
  out = view("--dump " + url("/elsewhere.php"));
  EXPECT_NE(out.find("{here}"), std::string::npos) << out;
  EXPECT_NE(out.find("there >Go<"), std::string::npos) << out;
  EXPECT_NE(out.find("Not fetched without a key pressed: http://localhost:"), std::string::npos) << out;
  auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0][0], "GET /elsewhere.php");
  EXPECT_EQ(requests[1][0], "GET /logo.wbmp");

  // The user follows the link there: it is fetched.
  out = view("--dump --keys select " + url("/elsewhere.php"));
  EXPECT_NE(out.find("by=6b6579"), std::string::npos) << out;
  requests = received();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()[0], "GET /form.php?by=key");
  EXPECT_EQ(requests.back()[1], "Host: localhost:" + std::to_string(port_));
}

TEST_F(WapSite, AnAddressesCardIsTheOneShownFirst) {
  EXPECT_NE(view("--dump " + url("/deck.wmlc#two")).find("Compiled>form<"), std::string::npos);
  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][0], "GET /deck.wmlc");
  EXPECT_NE(view("--dump --card one " + url("/deck.wmlc#two")).find("First"), std::string::npos);
}

// Answers no phone could show: an error on the screen, or, for the address given,
// a message and status 1; never a crash or a wait without end.
TEST_F(WapSite, AnAnswerNoPhoneCouldShowIsAnError) {
  const struct {
    const char* path;
    const char* says;
    int status;
  } answers[] = {
      {"/broken.wmlc", "The compiled deck\ndoes not decode", 1},
      {"/page.html", "The phone cannot show\ntext/html", 1},
      {"/loop.php", "wmlview: More than 5 redirects from http://127.0.0.1:", 1},
      {"/huge.php", " is more than 4194304 bytes", 1},
  };
  for (const auto& a : answers) {
    int status = -1;
    const std::string out = view("--dump " + url(a.path), true, &status);
    EXPECT_NE(out.find(a.says), std::string::npos) << out;
    EXPECT_EQ(status, a.status) << a.path;
  }
}

TEST_F(WapSite, BaseSendsAPageFilesRelativeLinksToTheServer) {
  pagetest::PageDir dir;
  pagetest::put(dir / "page.wml",
                "<?xml version=\"1.0\"?>\n<wml><card id=\"a\"><p><a href=\"form.php?a=1\">On</a>"
                "<a href=\"#b\">B</a></p></card><card id=\"b\"><p>Bee</p></card></wml>\n");
  std::string out = view("--dump --keys select --base " + url("/site/index.wml") + " " + dir / "page.wml");
  auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][0], "GET /site/form.php?a=1");
  // A card of the page itself is no request.
  out = view("--dump --keys 'down select' --base " + url("/index.wml") + " " + dir / "page.wml");
  EXPECT_NE(out.find("Bee"), std::string::npos) << out;
  EXPECT_TRUE(received().empty());
}

TEST_F(WapSite, AnAddressNobodyAnswersIsAnError) {
  int status = -1;
  const std::string out = view("--dump http://127.0.0.1:" + std::to_string(free_port()) + "/index.wml", true, &status);
  EXPECT_NE(out.find("wmlview: Cannot fetch http://127.0.0.1:"), std::string::npos) << out;
  EXPECT_EQ(status, 1);
}

}  // namespace
