// wmlsc in a child process: a folder of its own under the temporary folder, the
// script copied in as script.wmls (wmlsc writes its unit beside its source), limits
// on CPU time, address space and the bytes it may write, and a clock in the parent
// that ends it and anything it started. Its messages are read as text of any shape:
// only the lines "script.wmls:LINE: ..." are taken as diagnostics, each line checked.

#include "wmlscript/compile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "wmlcore/utf8.h"

namespace wml::script {
namespace {

constexpr char kSource[] = "script.wmls";
constexpr char kUnit[] = "script.wmlsc";
constexpr char kMessages[] = "messages";
// The most of one message kept; a script's names can make them long.
constexpr std::size_t kMessageBytes = 240;
// What the child may write to any file: its unit and its messages.
constexpr rlim_t kWriteBytes = rlim_t{4} << 20;

// A temporary folder, removed with all in it at the end of the scope.
class TempFolder {
public:
  TempFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "wmlsc-XXXXXX").string();
    if (!ec && ::mkdtemp(pattern.data())) path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

bool write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

// At most `limit` bytes of the file at `path`.
std::string read_file(const std::string& path, std::size_t limit) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  bytes.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// How a run of the child ended.
struct Ended {
  bool started = false;
  bool timed_out = false;
  int status = 0;  // as waitpid gives it
  int exec_error = 0;
};

// Runs `program script.wmls` in `folder`, its standard output and error to the
// messages file there, and waits for it at most `compiler.time`.
Ended run(const Compiler& compiler, const std::string& folder) {
  Ended ended;
  const std::string messages = folder + "/" + kMessages;
  const int out = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return ended;
  int report[2];  // the child writes errno here when exec fails; closed by exec otherwise
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(out);
    return ended;
  }
  // Everything the child needs is made before vfork: after it, only system calls,
  // while it shares this memory and this thread waits. A fork would copy the page
  // tables of the whole process, which in the editor holds its page.
  const std::string program = compiler.program;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kSource), nullptr};
  const auto seconds = static_cast<rlim_t>((compiler.time.count() + 999) / 1000);
  const rlimit cpu{seconds, seconds + 1};
  const rlimit memory{compiler.memory, compiler.memory};
  const rlimit writes{kWriteBytes, kWriteBytes};
  const rlimit core{0, 0};

  // No handler of this process runs in the child on the memory they share: every
  // signal is held from before vfork until the child's exec, whose program gets the
  // caller's mask back; the caller gets it back once the child has gone its way.
  sigset_t all, caller;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &caller);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::close(report[0]);
    ::setpgid(0, 0);  // its own group, so that the clock ends whatever it starts
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::chdir(folder.c_str()) != 0 ||
        ::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_AS, &memory) != 0 ||
        ::setrlimit(RLIMIT_FSIZE, &writes) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    ::execvp(argv[0], argv);
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
  ::close(out);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return ended;
  }
  ended.started = true;
  ::setpgid(pid, pid);  // as the child does, so that its group is there before either goes on
  // The clock: a pidfd becomes readable when the child ends; without one, the child
  // is looked at every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + compiler.time;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  bool reaped = false;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd wait{pidfd, POLLIN, 0};
    for (;;) {
      if (left() <= 0) {
        ended.timed_out = true;
        break;
      }
      const int n = ::poll(&wait, 1, static_cast<int>(left()));
      if (n > 0) break;
      if (n < 0 && errno != EINTR) {  // no clock: the child is not left to run without one
        ::kill(-pid, SIGKILL);
        break;
      }
    }
    ::close(pidfd);
  } else {
    while (!reaped && !ended.timed_out) {
      reaped = ::waitpid(pid, &ended.status, WNOHANG) == pid;
      if (!reaped && left() <= 0) ended.timed_out = true;
      if (!reaped && !ended.timed_out) ::usleep(5000);
    }
  }
  if (ended.timed_out) ::kill(-pid, SIGKILL);
  while (!reaped && ::waitpid(pid, &ended.status, 0) < 0 && errno == EINTR) {
  }
  ::kill(-pid, SIGKILL);  // anything it left behind in its group
  int err = 0;
  if (::read(report[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err)) ended.exec_error = err;
  ::close(report[0]);
  return ended;
}

// One line of the compiler's, as a message may carry it: valid UTF-8, no control
// characters, of a bounded length.
std::string clean(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size() && out.size() < kMessageBytes;) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x80) {
      const Utf8Char u = read_utf8(line.data() + i, line.size() - i);
      if (u.fault == Utf8Fault::None) {
        out.append(line, i, u.length);
        i += u.length;
      } else {
        out += '?';
        ++i;
      }
      continue;
    }
    out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    ++i;
  }
  if (out.size() >= kMessageBytes) out += "...";
  return out;
}

// The start of each line of `source`.
std::vector<std::size_t> line_starts(std::string_view source) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n' && i + 1 < source.size()) starts.push_back(i + 1);  // a last line break ends the last line
  return starts;
}

// The column of a message on `line`: where the name it quotes ("`name'") first
// stands on that line as a whole word, else the line's first character that is not
// a space. Columns count characters of UTF-8, each byte of anything else.
std::uint32_t column_of(std::string_view line, std::string_view text) {
  std::size_t at = line.find_first_not_of(" \t\r");
  if (at == std::string_view::npos) at = 0;
  const std::size_t open = text.find('`');
  const std::size_t close = open == std::string_view::npos ? open : text.find('\'', open + 1);
  if (close != std::string_view::npos && close > open + 1) {
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = line.find(name); i != std::string_view::npos; i = line.find(name, i + 1)) {
      const bool before = i > 0 && word(line[i - 1]),
                 after = i + name.size() < line.size() && word(line[i + name.size()]);
      if (!before && !after) {
        at = i;
        break;
      }
    }
  }
  std::uint32_t column = 1;
  for (std::size_t i = 0; i < at; ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return column;
}

// The diagnostics in the compiler's `output` on `source`.
std::vector<Message> parse_messages(std::string_view output, std::string_view source) {
  std::vector<Message> messages;
  const std::vector<std::size_t> starts = line_starts(source);
  const std::string prefix = std::string(kSource) + ":";
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.starts_with(prefix)) continue;
    line.remove_prefix(prefix.size());
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits)
      number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(line[digits] - '0'), 1ull << 40);
    if (digits == 0 || line.substr(digits, 2) != ": ") continue;
    std::string_view text = line.substr(digits + 2);
    // A line the source does not have is its last (an end of file in a comment).
    const std::size_t index = std::min<std::uint64_t>(std::max<std::uint64_t>(number, 1), starts.size()) - 1;
    if (text.ends_with(" previously declared here") || text.ends_with(" previously defined here")) {
      // A note on the message before it, which it completes.
      if (!messages.empty()) messages.back().text += " (first on line " + std::to_string(index + 1) + ")";
      continue;
    }
    Message m;
    if (text.starts_with("warning: ")) {
      m.error = false;
      text.remove_prefix(9);
    }
    m.text = clean(text);
    if (m.text.empty()) m.text = "syntax error";
    m.line = static_cast<std::uint32_t>(index + 1);
    const std::size_t from = starts[index];
    const std::size_t to = index + 1 < starts.size() ? starts[index + 1] : source.size();
    m.column = column_of(source.substr(from, to - from), m.text);
    messages.push_back(std::move(m));
  }
  return messages;
}

// The last line of `output` that holds anything, cleaned, for a failure to quote.
std::string last_line(std::string_view output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
    output.remove_suffix(1);
  const std::size_t nl = output.rfind('\n');
  return clean(nl == std::string_view::npos ? output : output.substr(nl + 1));
}

}  // namespace

Compiled compile(std::string_view source, const Compiler& compiler) {
  Compiled compiled;
  if (source.size() > kScriptBytes) {
    compiled.failure = "the script is larger than " + std::to_string(kScriptBytes >> 20) + " MiB";
    return compiled;
  }
  const TempFolder folder;
  if (folder.path().empty() || !write_file(folder.path() + "/" + kSource, source)) {
    compiled.failure = "no temporary folder to compile in: " + std::string(std::strerror(errno));
    return compiled;
  }
  const Ended ended = run(compiler, folder.path());
  const std::string name = std::filesystem::path(compiler.program).filename().string();  // as messages name it
  const std::string output = read_file(folder.path() + "/" + kMessages, compiler.output);
  if (!ended.started) {
    compiled.failure = "wmlsc could not be started: " + std::string(std::strerror(errno));
    return compiled;
  }
  if (ended.exec_error != 0) {
    compiled.failure = name + " could not be run: " + std::strerror(ended.exec_error) +
                       (ended.exec_error == ENOENT ? " (the kannel package has it)" : "");
    return compiled;
  }
  if (ended.timed_out) {
    compiled.failure = name + " took longer than " + std::to_string(compiler.time.count()) + " ms";
    return compiled;
  }
  if (WIFSIGNALED(ended.status)) {
    const int sig = WTERMSIG(ended.status);
    compiled.failure = name + " was ended by signal " + std::to_string(sig) +
                       (sig == SIGXCPU   ? " (out of CPU time)"
                        : sig == SIGXFSZ ? " (it wrote too much)"
                                         : "");
    return compiled;
  }
  compiled.messages = parse_messages(output, source);
  const bool ok = WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0;
  struct stat st {};
  const std::string unit = folder.path() + "/" + kUnit;
  if (ok && ::stat(unit.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // No larger than the child could write.
    compiled.unit = read_file(unit, kWriteBytes);
    compiled.size = compiled.unit.size();
    return compiled;
  }
  bool any_error = false;
  for (const Message& m : compiled.messages) any_error = any_error || m.error;
  if (!any_error) {
    // It failed without saying where: its last words, at the start of the script.
    const std::string said = last_line(output);
    if (ok) {
      compiled.failure = name + " wrote no compiled unit";
    } else {
      compiled.messages.push_back({true, 1, 1,
                                   said.empty() ? name + " rejected the script without a message (status " +
                                                      std::to_string(WEXITSTATUS(ended.status)) + ")"
                                                : said});
    }
  }
  return compiled;
}

}  // namespace wml::script
