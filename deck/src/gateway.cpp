// The children that run the gateway's compiler. A child is started with posix_spawn
// (safe from a program with threads), talks over a socket pair (so a child that died
// gives an error on write, never a SIGPIPE), and lives while it answers: one that
// crashes, ends itself, or misses a deck's deadline is killed and reaped, and the next
// deck gets a new one. Idle children wait in a pool; each ends when the pool closes
// its socket at exit.

#include "gateway.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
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
    close(socket_);
    if (alive_) {
      kill(pid_, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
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

  // The answer to one deck, or nothing when the child fails it (and is done for).
  std::optional<Outcome> ask(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    const auto n = static_cast<std::uint32_t>(text.size());
    const char head[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24)};
    if (!send_all(std::string_view(head, 4), deadline) || !send_all(text, deadline)) return std::nullopt;
    std::string answer_head(5, '\0');
    if (!receive_all(answer_head, deadline)) return std::nullopt;
    const auto byte = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(answer_head[i]));
    };
    const std::size_t length = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24;
    if (length > kMaxAnswer || byte(0) > 1) return std::nullopt;
    std::string bytes(length, '\0');
    if (!receive_all(bytes, deadline)) return std::nullopt;
    return Outcome{byte(0) == 0 ? Outcome::Kind::Compiled : Outcome::Kind::Refused, std::move(bytes)};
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
    if (got > 0 && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
      return "the gateway's compiler crashed on this deck (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "the gateway's compiler ended without an answer (out of memory, or it gave up on this deck)";
  }

private:
  bool wait_for(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return false;
      }
      pollfd p{socket_, events, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  bool send_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
      if (!wait_for(POLLOUT, deadline)) return false;
      const ssize_t put = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  bool receive_all(std::string& into, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < into.size()) {
      if (!wait_for(POLLIN, deadline)) return false;
      const ssize_t got = recv(socket_, into.data() + done, into.size() - done, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  pid_t pid_;
  int socket_;
  bool alive_ = true;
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

}  // namespace

Outcome compile(std::string_view text) {
  std::optional<Child>* child = pool().take();
  if (!child) {
    child = new std::optional<Child>();
    if (auto why = Child::start(*child)) {
      delete child;
      return {Outcome::Kind::Failed, "the gateway's compiler is not there: " + *why};
    }
  }
  if (auto outcome = (*child)->ask(text)) {
    pool().give_back(child);
    return std::move(*outcome);
  }
  std::string why = (*child)->why_it_failed();
  delete child;
  return {Outcome::Kind::Failed, std::move(why)};
}

}  // namespace wml::deck::gateway
