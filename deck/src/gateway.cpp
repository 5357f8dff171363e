// The children that run the gateway's compiler. A child is started with posix_spawn
// (safe from a program with threads), talks over a socket pair (so a child that died
// gives an error on write, never a SIGPIPE), and lives while it answers: one that
// crashes, ends itself, or misses a deck's deadline is killed and reaped, and the next
// deck gets a new one. Idle children wait in a pool, and are all ended at exit.

#include "gateway.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace wml::deck::gateway {
namespace {

// The address space a child may take, and the time a deck may take in it. The
// compile step's own bounds keep every deck it hands over to a fraction of a second
// and a few MiB; these are only for a deck that still finds a fault.
constexpr const char* kAddressSpace = "1073741824";  // 1 GiB
constexpr std::chrono::milliseconds kDeadline{10000};
constexpr std::size_t kMaxAnswer = std::size_t{1} << 28;
constexpr std::size_t kReceive = std::size_t{1} << 16;  // bytes asked of the socket at once

// Where the helper is: named by WML_GATEWAY_COMPILE, else installed in the libexec
// folder beside the running program's bin folder, else where the build put it.
std::string helper_path() {
  if (const char* given = std::getenv("WML_GATEWAY_COMPILE"); given && *given) return given;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed = self.parent_path() / WML_GATEWAY_COMPILE_FROM_BIN;
    if (access(installed.c_str(), X_OK) == 0) return installed.string();
  }
  return WML_GATEWAY_COMPILE_BUILT;
}

class Child {
public:
  Child(pid_t pid, int socket) : pid_(pid), socket_(socket) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    stop();
    int status = 0;
    // Once reaped, its pid may be another child's.
    while (!reaped_ && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Ends the child without waiting for it to be gone; the destructor waits.
  void stop() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    if (alive_) kill(pid_, SIGKILL);
    alive_ = false;
  }

  static std::optional<std::string> start(std::optional<Child>& into) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "no socket for it";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of ours goes with it: a pipe it held open would never see its end.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const std::string path = helper_path();
    std::string limit = kAddressSpace;
    char* argv[] = {const_cast<char*>(path.c_str()), limit.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (error != 0) {
      close(pair[0]);
      return "it could not be started: " + path;
    }
    into.emplace(pid, pair[0]);
    return std::nullopt;
  }

  // The answers to `texts`, sent together and answered in their order: all of them,
  // or those before the one the child failed on (and it is then done for). The
  // requests go out while the answers come in, so that neither side waits on a full
  // socket; the deadline is a deck's for each answer.
  std::vector<Outcome> ask(std::span<const std::string_view> texts) {
    std::vector<Outcome> answers;
    answers.reserve(texts.size());
    std::vector<char> heads(4 * texts.size());
    std::vector<iovec> out;  // what is still to be sent
    out.reserve(2 * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto n = static_cast<std::uint32_t>(texts[i].size());
      char* head = heads.data() + 4 * i;
      for (int k = 0; k < 4; ++k) head[k] = static_cast<char>(n >> (8 * k));
      out.push_back({head, 4});
      if (n > 0) out.push_back({const_cast<char*>(texts[i].data()), n});
    }
    std::size_t sent = 0;  // iovecs of `out` sent whole
    std::string in;        // answers received and not yet taken
    std::size_t taken = 0;
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (answers.size() < texts.size()) {
      // Each whole answer received is taken.
      for (;;) {
        if (in.size() - taken < 5) break;
        const auto byte = [&](std::size_t i) {
          return static_cast<std::size_t>(static_cast<unsigned char>(in[taken + i]));
        };
        const std::size_t length = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24;
        if (length > kMaxAnswer || byte(0) > 1) return answers;
        if (in.size() - taken - 5 < length) break;
        answers.push_back(
            {byte(0) == 0 ? Outcome::Kind::Compiled : Outcome::Kind::Refused, in.substr(taken + 5, length)});
        taken += 5 + length;
        deadline = std::chrono::steady_clock::now() + kDeadline;
      }
      if (answers.size() == texts.size()) break;
      if (taken > 0 && taken == in.size()) {
        in.clear();
        taken = 0;
      }
      const short events = static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0));
      const short ready = wait_for(events, deadline);
      if ((ready & (POLLIN | POLLOUT | POLLHUP | POLLERR)) == 0) return answers;
      if (ready & POLLOUT) {
        const int count = static_cast<int>(std::min<std::size_t>(out.size() - sent, IOV_MAX));
        msghdr message{};
        message.msg_iov = out.data() + sent;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t put = sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno != EAGAIN && errno != EINTR) return answers;
        for (std::size_t left = put > 0 ? static_cast<std::size_t>(put) : 0; left > 0;) {
          iovec& v = out[sent];
          const std::size_t step = std::min(left, v.iov_len);
          v.iov_base = static_cast<char*>(v.iov_base) + step;
          v.iov_len -= step;
          left -= step;
          if (v.iov_len == 0) ++sent;
        }
      }
      if (ready & (POLLIN | POLLHUP | POLLERR)) {
        // What has come, up to kReceive bytes at a time.
        const std::size_t was = in.size();
        in.resize(was + kReceive);
        const ssize_t got = recv(socket_, in.data() + was, kReceive, MSG_DONTWAIT);
        in.resize(was + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return answers;
      }
    }
    return answers;
  }

  // Why the child stopped answering, once it has been killed or has ended.
  std::string why_it_failed() {
    if (timed_out_)
      return "the gateway's compiler took more than " + std::to_string(kDeadline.count() / 1000) +
             " s on this deck and was stopped";
    int status = 0;
    kill(pid_, SIGKILL);
    pid_t got;
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    alive_ = false;
    reaped_ = got > 0;
    if (got > 0 && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
      return "the gateway's compiler crashed on this deck (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "the gateway's compiler ended without an answer (out of memory, or it gave up on this deck)";
  }

private:
  // The events of `events` that the socket is ready for, or 0 when the deadline
  // passed or polling failed.
  short wait_for(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return 0;
      }
      pollfd p{socket_, events, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) return p.revents;
      if (ready < 0 && errno != EINTR) return 0;
    }
  }

  pid_t pid_;
  int socket_;
  bool alive_ = true;
  bool reaped_ = false;
  bool timed_out_ = false;
};

// The children waiting for a deck.
class Pool {
public:
  std::optional<Child>* take() {
    const std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    std::optional<Child>* child = idle_.back();
    idle_.pop_back();
    return child;
  }
  void give_back(std::optional<Child>* child) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(child);
  }
  ~Pool() {
    // All are ended first, so that they go at once, not one after another.
    for (std::optional<Child>* child : idle_) (*child)->stop();
    for (std::optional<Child>* child : idle_) delete child;
  }

private:
  std::mutex mutex_;
  std::vector<std::optional<Child>*> idle_;
};

Pool& pool() {
  static Pool the_pool;
  return the_pool;
}

// A child from the pool, or a new one; nullptr and why when none could be started.
std::optional<Child>* take_child(std::string& why) {
  std::optional<Child>* child = pool().take();
  if (child) return child;
  child = new std::optional<Child>();
  if (auto failed = Child::start(*child)) {
    delete child;
    why = "the gateway's compiler is not there: " + *failed;
    return nullptr;
  }
  return child;
}

}  // namespace

Outcome compile(std::string_view text) { return std::move(compile_each({&text, 1}).front()); }

std::vector<Outcome> compile_each(std::span<const std::string_view> texts) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(texts.size());
  std::string why;
  std::optional<Child>* child = texts.empty() ? nullptr : take_child(why);
  if (!child) {
    outcomes.assign(texts.size(), Outcome{Outcome::Kind::Failed, why});
    return outcomes;
  }
  std::vector<Outcome> answers = (*child)->ask(texts);
  if (answers.size() == texts.size()) {
    pool().give_back(child);
    return answers;
  }
  const std::string failed = (*child)->why_it_failed();
  delete child;
  // The child answers a batch only once it has compiled all the decks it has been
  // sent, so the one it failed on may be any of those left: each is asked again
  // alone, and only the one that fails alone is failed.
  if (texts.size() == 1) return {Outcome{Outcome::Kind::Failed, failed}};
  outcomes = std::move(answers);
  for (std::size_t i = outcomes.size(); i < texts.size(); ++i) outcomes.push_back(compile(texts[i]));
  return outcomes;
}

}  // namespace wml::deck::gateway
