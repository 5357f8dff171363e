// Saves as real machines disturb them: many writers of one page at once, in one
// process and in several, and writers killed at any point of a save. Whatever
// happens, the page holds its old bytes or one writer's new bytes whenever it is
// loaded, a reader never sees anything else, and nothing is left beside it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interrupted_save.h"
#include "page_dir.h"
#include "replace_file.h"
#include "sysio.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/pagestream.h"

extern char** environ;

namespace {

using pagetest::bytes_of;
using pagetest::lstat_of;
using pagetest::PageDir;
using pagetest::put;

const char kJournal[] = ".page.wml.wml-journal";
const char kLinkName[] = ".page.wml.wml-link";  // a new file's name between its link and its rename

// A page with one name, or with a second hard link, which is rewritten in place.
enum class Shape { Plain, HardLinks };
struct ShapeCase {
  const char* name;
  Shape shape;
};
const ShapeCase kShapes[] = {{"plain", Shape::Plain}, {"hard_links", Shape::HardLinks}};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

// The page `dir`/page.wml with `bytes`, in `shape`; the names it leaves.
std::set<std::string> make_page(const PageDir& dir, Shape shape, const std::string& bytes) {
  put(dir / "page.wml", bytes);
  if (shape == Shape::HardLinks) link((dir / "page.wml").c_str(), (dir / "other.wml").c_str());
  return dir.names();
}

// The other name of a hard-linked page is still the same file as the page.
void expect_one_file(const PageDir& dir, Shape shape) {
  if (shape != Shape::HardLinks) return;
  EXPECT_EQ(lstat_of(dir / "page.wml").st_ino, lstat_of(dir / "other.wml").st_ino);
  EXPECT_EQ(lstat_of(dir / "page.wml").st_nlink, 2u);
}

// The bytes of writer `i`: large enough that writers overlap, each of its own.
std::string writer_bytes(int i, std::size_t size) {
  std::string bytes(size, static_cast<char>('a' + i % 26));
  bytes.replace(0, 16, "<wml>writer " + std::to_string(100 + i));
  return bytes;
}

// Runs `argv` with standard input, output and error from and to /dev/null; its pid.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
  return rc == 0 ? pid : -1;
}

int wait_status(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Loads the page as wmledit does, again and again until told to stop, and counts
// every load that was neither the old page nor a writer's.
class Reader {
public:
  Reader(std::string path, std::set<std::string> allowed)
      : path_(std::move(path)), allowed_(std::move(allowed)), thread_([this] { run(); }) {}
  ~Reader() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int loads() const { return loads_; }
  int strange() const { return strange_; }

private:
  void run() {
    while (!done_) {
      try {
        if (allowed_.count(wml::read_page(path_)) == 0) ++strange_;
        ++loads_;
      } catch (const wml::IoError&) {
        ++strange_;
      }
    }
  }
  std::string path_;
  std::set<std::string> allowed_;
  std::atomic<bool> done_{false};
  std::atomic<int> loads_{0};
  std::atomic<int> strange_{0};
  std::thread thread_;
};

class ConcurrentSaves : public testing::TestWithParam<ShapeCase> {};

// Ten wmlconv -o at once on one page, round after round: every writer succeeds,
// the page is exactly one writer's output, and no load in between sees a mixture.
TEST_P(ConcurrentSaves, TenWmlconvProcessesLeaveOneWritersPage) {
  const Shape shape = GetParam().shape;
  constexpr int kWriters = 10;
  PageDir dir;
  std::set<std::string> outputs;
  for (int i = 0; i < kWriters; ++i) {
    outputs.insert(writer_bytes(i, std::size_t{1} << 20));
    put(dir / ("text" + std::to_string(i)), writer_bytes(i, std::size_t{1} << 20));
  }
  const std::string old_page = "<wml>old</wml>";
  std::set<std::string> allowed = outputs;
  allowed.insert(old_page);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ignored;
    std::filesystem::remove(dir / "page.wml", ignored);
    std::filesystem::remove(dir / "other.wml", ignored);
    const auto names = make_page(dir, shape, old_page);
    Reader reader(dir / "page.wml", allowed);
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.push_back(spawn({WMLCONV, "--to-wap", "-o", dir / "page.wml", dir / ("text" + std::to_string(i))}));
    }
    for (const pid_t pid : writers) {
      const int status = wait_status(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: status " << status;
    }
    reader.stop();
    EXPECT_EQ(reader.strange(), 0) << "of " << reader.loads() << " loads";
    EXPECT_EQ(outputs.count(bytes_of(dir / "page.wml")), 1u) << "the page is no writer's output";
    expect_one_file(dir, shape);
    EXPECT_EQ(dir.names(), names);
  }
}

// Saves from several threads of one process are serialised as those of several
// processes are: each saves whole, and loads see only whole pages.
TEST_P(ConcurrentSaves, ThreadsOfOneProcessLeaveOneWritersPage) {
  const Shape shape = GetParam().shape;
  constexpr int kWriters = 4;
  PageDir dir;
  const std::string old_page = "<wml>old</wml>";
  const auto names = make_page(dir, shape, old_page);
  std::set<std::string> allowed{old_page};
  for (int i = 0; i < kWriters; ++i) allowed.insert(writer_bytes(i, std::size_t{1} << 19));
  Reader reader(dir / "page.wml", allowed);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      const std::string bytes = writer_bytes(i, std::size_t{1} << 19);
      for (int save = 0; save < 5; ++save) {
        try {
          wml::write_page(dir / "page.wml", bytes);
        } catch (const wml::IoError&) {
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  reader.stop();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(reader.strange(), 0) << "of " << reader.loads() << " loads";
  allowed.erase(old_page);
  EXPECT_EQ(allowed.count(bytes_of(dir / "page.wml")), 1u);
  expect_one_file(dir, shape);
  EXPECT_EQ(dir.names(), names);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConcurrentSaves, testing::ValuesIn(kShapes),
                         [](const auto& p) { return std::string(p.param.name); });

// The system calls, with the process killed (SIGKILL, as a crash) just before its
// Nth call of any kind.
class KillingCalls : public wml::sysio::Calls {
public:
  explicit KillingCalls(int at) : at_(at) {}
  int open(const char* p, int f, mode_t m) override { return step(), Calls::open(p, f, m); }
  int openat(int d, const char* n, int f, mode_t m) override { return step(), Calls::openat(d, n, f, m); }
  int fstat(int fd, struct stat* st) override { return step(), Calls::fstat(fd, st); }
  int fstatat(int d, const char* n, struct stat* st, int f) override { return step(), Calls::fstatat(d, n, st, f); }
  int lstat(const char* p, struct stat* st) override { return step(), Calls::lstat(p, st); }
  ssize_t read(int fd, void* b, std::size_t n) override { return step(), Calls::read(fd, b, n); }
  ssize_t write(int fd, const void* b, std::size_t n) override { return step(), Calls::write(fd, b, n); }
  off_t lseek(int fd, off_t o, int w) override { return step(), Calls::lseek(fd, o, w); }
  int fsync(int fd) override { return step(), Calls::fsync(fd); }
  int fchmod(int fd, mode_t m) override { return step(), Calls::fchmod(fd, m); }
  int fchown(int fd, uid_t u, gid_t g) override { return step(), Calls::fchown(fd, u, g); }
  int flock(int fd, int op) override { return step(), Calls::flock(fd, op); }
  int fallocate(int fd, int m, off_t o, off_t l) override { return step(), Calls::fallocate(fd, m, o, l); }
  int ftruncate(int fd, off_t l) override { return step(), Calls::ftruncate(fd, l); }
  ssize_t flistxattr(int fd, char* l, std::size_t n) override { return step(), Calls::flistxattr(fd, l, n); }
  ssize_t fgetxattr(int fd, const char* a, void* v, std::size_t n) override {
    return step(), Calls::fgetxattr(fd, a, v, n);
  }
  int fsetxattr(int fd, const char* a, const void* v, std::size_t n, int f) override {
    return step(), Calls::fsetxattr(fd, a, v, n, f);
  }
  int fremovexattr(int fd, const char* a) override { return step(), Calls::fremovexattr(fd, a); }
  int linkat(int a, const char* b, int c, const char* d, int f) override {
    return step(), Calls::linkat(a, b, c, d, f);
  }
  int renameat(int a, const char* b, int c, const char* d) override { return step(), Calls::renameat(a, b, c, d); }
  int unlinkat(int d, const char* n, int f) override { return step(), Calls::unlinkat(d, n, f); }
  int close(int fd) override { return step(), Calls::close(fd); }

private:
  void step() {
    if (++seen_ == at_) ::kill(getpid(), SIGKILL);
  }
  int at_;
  int seen_ = 0;
};

// Saves `bytes` to `path` in a child process that is killed before its call `at`;
// whether it was killed (false: the save ran to its end).
bool save_killed_at(const std::string& path, const std::string& bytes, int at) {
  const pid_t pid = fork();
  if (pid == 0) {
    KillingCalls killing(at);
    wml::sysio::ScopedCalls scoped(killing);
    try {
      wml::write_page(path, bytes);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  const int status = wait_status(pid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
  return WIFSIGNALED(status);
}

// After a killed save, a load gives the old page or the new one, having finished a
// rewrite in place first; the next save leaves nothing beside the page. A page with
// a second name is loaded through that name, not the one saved.
void expect_old_or_new_when_loaded(const PageDir& dir, Shape shape, const std::set<std::string>& names,
                                   const std::string& old_page, const std::string& new_page) {
  // What a killed save may leave: the journal that mends the page, or a new file
  // killed between being linked in and renamed.
  auto left = dir.names();
  left.erase(kJournal);
  left.erase(kLinkName);
  EXPECT_EQ(left, names);
  std::vector<std::string> finished;
  const std::string loaded = wml::read_page(dir / (shape == Shape::HardLinks ? "other.wml" : "page.wml"),
                                            [&](const std::string& page) { finished.push_back(page); });
  EXPECT_TRUE(loaded == old_page || loaded == new_page) << "a load gave " << loaded.size() << " bytes, neither page";
  EXPECT_LE(finished.size(), 1u);
  if (!finished.empty()) {
    EXPECT_EQ(loaded, new_page);
  }
  EXPECT_EQ(dir.names().count(kJournal), 0u);
  expect_one_file(dir, shape);
  wml::write_page(dir / "page.wml", old_page);
  EXPECT_EQ(dir.names(), names);
  expect_one_file(dir, shape);
}

class KilledSave : public testing::TestWithParam<ShapeCase> {};

// A save killed just before each of its system calls in turn, one child process
// per call, on a page rewritten in place as well as on one replaced.
TEST_P(KilledSave, AtEveryCallLeavesTheOldOrTheNewPage) {
  const Shape shape = GetParam().shape;
  const std::string old_page = writer_bytes(0, 300000);
  const std::string new_page = writer_bytes(1, 500000);  // several blocks of a copy
  int kills = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed before call " + std::to_string(at));
    PageDir dir;
    const auto names = make_page(dir, shape, old_page);
    const bool killed = save_killed_at(dir / "page.wml", new_page, at);
    if (!killed) {
      EXPECT_EQ(bytes_of(dir / "page.wml"), new_page);
      EXPECT_EQ(dir.names(), names);
      break;
    }
    expect_old_or_new_when_loaded(dir, shape, names, old_page, new_page);
    ++kills;
  }
  EXPECT_GT(kills, 10);
}

// wmlconv killed at moments spread over a save of a 16 MiB page: a real process
// and real timing, beside the chosen calls above.
TEST_P(KilledSave, WmlconvKilledAtAnyMomentLeavesTheOldOrTheNewPage) {
  const Shape shape = GetParam().shape;
  PageDir dir;
  const std::string old_page = writer_bytes(0, std::size_t{4} << 20);
  const std::string new_page = writer_bytes(1, std::size_t{16} << 20);
  put(dir / "text", new_page);
  const std::vector<std::string> args{WMLCONV, "--to-wap", "-o", dir / "page.wml", dir / "text"};
  // How long one whole run takes here, so the kills are spread over all of it.
  auto names = make_page(dir, shape, old_page);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_status(spawn(args)), 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(bytes_of(dir / "page.wml"), new_page);
  constexpr int kKills = 12;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    std::error_code ignored;
    std::filesystem::remove(dir / "page.wml", ignored);
    std::filesystem::remove(dir / "other.wml", ignored);
    names = make_page(dir, shape, old_page);
    const pid_t pid = spawn(args);
    std::this_thread::sleep_for(whole * (k + 1) / (kKills + 1));
    ::kill(pid, SIGKILL);
    wait_status(pid);
    expect_old_or_new_when_loaded(dir, shape, names, old_page, new_page);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KilledSave, testing::ValuesIn(kShapes),
                         [](const auto& p) { return std::string(p.param.name); });

// Runs wmlconv with `args`; its standard error.
std::string wmlconv_errors(const PageDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), WMLCONV);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, WMLCONV, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(wait_status(pid), 0);
  const std::string errors = bytes_of(err);
  std::filesystem::remove(err);
  return errors;
}

// wmlconv finishes a rewrite that a killed save cut short, whether it loads the
// page or saves over it, through the name saved or through the page's other name,
// and says so in one line on standard error.
TEST(InterruptedSave, WmlconvFinishesItAndSaysSo) {
  PageDir dir;
  const std::string new_page = writer_bytes(1, 100000);
  put(dir / "text", "<wml>text</wml>");
  for (const char* name : {"page.wml", "other.wml"}) {
    for (const bool load : {true, false}) {
      SCOPED_TRACE(std::string(load ? "load" : "save") + " through " + name);
      put(dir / "page.wml", writer_bytes(0, 300000));
      link((dir / "page.wml").c_str(), (dir / "other.wml").c_str());
      ASSERT_TRUE(pagetest::leave_interrupted_save(dir / "page.wml", new_page));
      ASSERT_NE(bytes_of(dir / "other.wml"), new_page);  // cut: new bytes over the old
      const std::string errors = load ? wmlconv_errors(dir, {"--to-text", dir / name})
                                      : wmlconv_errors(dir, {"--to-wap", "-o", dir / name, dir / "text"});
      EXPECT_EQ(errors, "wmlconv: finished an interrupted save of " + (dir / name) + "\n");
      EXPECT_EQ(bytes_of(dir / "page.wml"), load ? new_page : "<wml>text</wml>");
      EXPECT_EQ(dir.names(), (std::set<std::string>{"other.wml", "page.wml", "text"}));
      std::filesystem::remove(dir / "other.wml");
    }
  }
}

// Whether files in `dir` keep extended attributes of users.
bool keeps_user_attributes(const PageDir& dir) {
  put(dir / "probe", "");
  const bool kept = setxattr((dir / "probe").c_str(), "user.wml-probe", "1", 1, 0) == 0;
  std::filesystem::remove(dir / "probe");
  return kept;
}

// A rewrite in place cut short through one name is finished by the first load or
// save through another, in the same folder or in another one, and never again:
// a save through the other name is not undone later by a load through the first.
TEST(InterruptedSave, AnyNameFinishesItOnce) {
  struct Case {
    const char* name;
    const char* other;
    bool load;
  };
  const Case cases[] = {{"load, same folder", "other.wml", true},
                        {"save, same folder", "other.wml", false},
                        {"load, other folder", "elsewhere/other.wml", true},
                        {"save, other folder", "elsewhere/other.wml", false}};
  const std::string new_page = writer_bytes(1, 100000);
  const std::string later_page = writer_bytes(2, 200000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageDir dir;
    if (!keeps_user_attributes(dir)) GTEST_SKIP() << "this file system keeps no user.* attributes: not checked";
    std::filesystem::create_directory(dir / "elsewhere");
    put(dir / "page.wml", writer_bytes(0, 300000));
    ASSERT_EQ(link((dir / "page.wml").c_str(), (dir / c.other).c_str()), 0);
    const auto names = dir.names();
    ASSERT_TRUE(pagetest::leave_interrupted_save(dir / "page.wml", new_page));
    std::vector<std::string> finished;
    const auto notice = [&](const std::string& page) { finished.push_back(page); };
    if (c.load) {
      EXPECT_EQ(wml::read_page(dir / c.other, notice), new_page);
    } else {
      wml::write_page(dir / c.other, later_page, notice);
    }
    EXPECT_EQ(finished, std::vector<std::string>{dir / c.other});
    EXPECT_EQ(dir.names(), names);
    finished.clear();
    EXPECT_EQ(wml::read_page(dir / "page.wml", notice), c.load ? new_page : later_page);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(lstat_of(dir / "page.wml").st_ino, lstat_of(dir / c.other).st_ino);
  }
}

// A page that a rewrite in place cut short, whose journal is gone, is refused by
// every load whatever its name, and stays as it is; a save over it makes it whole.
TEST(InterruptedSave, WithItsJournalGoneThePageIsRefusedUntilSaved) {
  PageDir dir;
  if (!keeps_user_attributes(dir)) GTEST_SKIP() << "this file system keeps no user.* attributes: not checked";
  put(dir / "page.wml", writer_bytes(0, 300000));
  ASSERT_EQ(link((dir / "page.wml").c_str(), (dir / "other.wml").c_str()), 0);
  ASSERT_TRUE(pagetest::leave_interrupted_save(dir / "page.wml", writer_bytes(1, 100000)));
  const std::string cut = bytes_of(dir / "page.wml");
  std::filesystem::remove(dir / kJournal);
  for (const char* name : {"page.wml", "other.wml"}) {
    SCOPED_TRACE(name);
    try {
      wml::read_page(dir / name);
      ADD_FAILURE() << "a cut page loaded";
    } catch (const wml::IoError& e) {
      EXPECT_EQ(e.code(), wml::io::kSharingViolation);
      EXPECT_NE(std::string(e.what()).find("An interrupted save cut this page short"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(bytes_of(dir / "other.wml"), cut);
  wml::write_page(dir / "other.wml", "<wml>later</wml>");
  EXPECT_EQ(wml::read_page(dir / "page.wml"), "<wml>later</wml>");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"other.wml", "page.wml"}));
}

// Anyone who may write a page may set its mark: a load or save never applies or
// removes a file the mark names that is not a journal of this page, even one named
// as journals are. A load refuses the page while the mark says its rewrite is
// pending; a save leaves it without a mark.
TEST(InterruptedSave, AMarkNamingAnotherFileTouchesNothing) {
  PageDir dir;
  if (!keeps_user_attributes(dir)) GTEST_SKIP() << "this file system keeps no user.* attributes: not checked";
  for (const char* other : {"kept.txt", ".kept.wml-journal"}) {
    put(dir / other, "<wml>kept</wml>");
    for (const char stage : {'N', 'P', 'D'}) {
      SCOPED_TRACE(std::string(other) + " in stage " + stage);
      put(dir / "page.wml", "<wml>page</wml>");
      const std::string mark =
          std::string(1, stage) + " " + std::to_string(lstat_of(dir / other).st_ino) + " " + (dir / other);
      ASSERT_EQ(setxattr((dir / "page.wml").c_str(), "user.wml-rewrite", mark.data(), mark.size(), 0), 0);
      try {
        EXPECT_EQ(wml::read_page(dir / "page.wml"), "<wml>page</wml>");
        EXPECT_NE(stage, 'P') << "a page whose rewrite is pending loaded";
      } catch (const wml::IoError& e) {
        EXPECT_EQ(stage, 'P') << e.what();
        EXPECT_EQ(e.code(), wml::io::kSharingViolation);
      }
      wml::write_page(dir / "page.wml", "<wml>new</wml>");
      EXPECT_EQ(wml::read_page(dir / "page.wml"), "<wml>new</wml>");
      EXPECT_EQ(bytes_of(dir / other), "<wml>kept</wml>");
      EXPECT_LT(getxattr((dir / "page.wml").c_str(), "user.wml-rewrite", nullptr, 0), 0);
    }
  }
}

// The calls of a file system that keeps no extended attributes of users.
class NoUserAttributes : public wml::sysio::Calls {
public:
  ssize_t flistxattr(int, char*, std::size_t) override { return unsupported(); }
  ssize_t fgetxattr(int, const char*, void*, std::size_t) override { return unsupported(); }
  int fsetxattr(int, const char*, const void*, std::size_t, int) override { return unsupported(); }
  int fremovexattr(int, const char*) override { return unsupported(); }

private:
  static int unsupported() {
    errno = ENOTSUP;
    return -1;
  }
};

// Where the page can carry no mark, a rewrite cut short is finished through the
// name saved, from the journal beside it.
TEST(InterruptedSave, WithoutAttributesTheNameSavedFinishesIt) {
  PageDir dir;
  const std::string new_page = writer_bytes(1, 100000);
  put(dir / "page.wml", writer_bytes(0, 300000));
  ASSERT_EQ(link((dir / "page.wml").c_str(), (dir / "other.wml").c_str()), 0);
  ASSERT_TRUE(pagetest::leave_interrupted_save<NoUserAttributes>(dir / "page.wml", new_page));
  NoUserAttributes calls;
  wml::sysio::ScopedCalls scoped(calls);
  std::vector<std::string> finished;
  EXPECT_EQ(wml::read_page(dir / "page.wml", [&](const std::string& page) { finished.push_back(page); }), new_page);
  EXPECT_EQ(finished, std::vector<std::string>{dir / "page.wml"});
  EXPECT_EQ(bytes_of(dir / "other.wml"), new_page);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"other.wml", "page.wml"}));
}

// A save of `path` run in a child process as a user who may not write the page's
// folder: as root, the unprivileged user 65534, who owns the page; otherwise this
// user, whom the folder's rights refuse. What it tells: "" for a save done, the
// message of its error, or why it could not be tried (prefixed "skip: ").
std::string save_refused_a_new_file(const std::string& path, const std::string& bytes) {
  int out[2];
  if (pipe(out) != 0) return "skip: no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string told;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
      told = "skip: cannot become user 65534";
    } else if (access(path.substr(0, path.rfind('/')).c_str(), W_OK) == 0) {
      told = "skip: the folder takes new files all the same";
    } else {
      try {
        wml::write_page(path, bytes);
      } catch (const wml::IoError& e) {
        told = e.what();
      }
    }
    if (write(out[1], told.data(), told.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  std::string told;
  char chunk[512];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) told.append(chunk, static_cast<std::size_t>(got));
  close(out[0]);
  EXPECT_EQ(wait_status(pid), 0);
  return told;
}

// A page the user may write, in a folder that takes no new file, is rewritten in
// place: it keeps its inode, mode, owner, attributes and links, and nothing is
// left beside it. A page the user may not write, or a new one, is still refused.
TEST(ReadOnlyFolder, AWritablePageIsRewrittenInPlace) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    mode_t page_mode;  // 0: no page yet
    bool second_link;
    bool saved;
  };
  const Case cases[] = {
      {"readable_folder", 0555, 0640, false, true}, {"search_only_folder", 0111, 0640, false, true},
      {"hard_links", 0555, 0640, true, true},       {"page_not_writable", 0555, 0440, false, false},
      {"new_page", 0555, 0, false, false},
  };
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  const std::string old_page = writer_bytes(0, 200000);
  const std::string new_page = writer_bytes(1, 150000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir / "site";
    const std::string page = folder + "/page.wml";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    bool attribute = false;
    if (c.page_mode != 0) {
      put(page, old_page);
      attribute = setxattr(page.c_str(), "user.wml-test", "kept", 4, 0) == 0;
      ASSERT_EQ(chown(page.c_str(), owner, group), 0);
      ASSERT_EQ(chmod(page.c_str(), c.page_mode), 0);
      if (c.second_link) {
        ASSERT_EQ(link(page.c_str(), (folder + "/other.wml").c_str()), 0);
      }
    }
    const struct stat before = lstat_of(page);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const std::string told = save_refused_a_new_file(page, new_page);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    if (told.rfind("skip: ", 0) == 0) GTEST_SKIP() << told.substr(6) << ": not checked";
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename());
    EXPECT_EQ(left, names);
    if (!c.saved) {
      EXPECT_EQ(told, "File access denied");
      if (c.page_mode != 0) {
        EXPECT_EQ(bytes_of(page), old_page);
      }
      continue;
    }
    EXPECT_EQ(told, "");
    EXPECT_EQ(wml::read_page(page), new_page);
    const struct stat after = lstat_of(page);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (attribute) {
      char value[8] = {};
      EXPECT_EQ(getxattr(page.c_str(), "user.wml-test", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
  }
}

// The calls as a folder that takes no new file makes them, with the space for the
// page refused or its last step failing.
class RefusingFolder : public wml::sysio::Calls {
public:
  int fallocate_errno = 0;
  int ftruncate_errno = 0;
  int openat(int dirfd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return Calls::openat(dirfd, name, flags, mode);
  }
  int fallocate(int fd, int mode, off_t offset, off_t length) override {
    return fail(fallocate_errno) ? -1 : Calls::fallocate(fd, mode, offset, length);
  }
  int ftruncate(int fd, off_t length) override { return fail(ftruncate_errno) ? -1 : Calls::ftruncate(fd, length); }

private:
  static bool fail(int err) {
    errno = err;
    return err != 0;
  }
};

// A rewrite in place without a journal that fails says so: a full disk fails
// before the page is touched and leaves it whole; a failure after the page was
// touched says it may be cut short.
TEST(ReadOnlyFolder, AFailedRewriteInPlaceSaysWhatItLeft) {
  PageDir dir;
  const std::string old_page = writer_bytes(0, 200000);
  for (const bool disk_full : {true, false}) {
    SCOPED_TRACE(disk_full ? "disk full" : "cut");
    put(dir / "page.wml", old_page);
    RefusingFolder calls;
    (disk_full ? calls.fallocate_errno : calls.ftruncate_errno) = disk_full ? ENOSPC : EIO;
    wml::sysio::ScopedCalls scoped(calls);
    try {
      wml::write_page(dir / "page.wml", writer_bytes(1, 150000));
      ADD_FAILURE() << "the save reported success";
    } catch (const wml::IoError& e) {
      if (disk_full) {
        EXPECT_EQ(e.code(), wml::io::kDiskFull);
        EXPECT_STREQ(e.what(), "I/O error 112");
        EXPECT_EQ(bytes_of(dir / "page.wml"), old_page);
      } else {
        EXPECT_EQ(e.code(), wml::io::kErrnoBase + EIO);
        EXPECT_STREQ(e.what(), "I/O error 1005. The page was being rewritten in place and may be cut short");
      }
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"page.wml"});
  }
}

// The system calls of a file system without unnamed files.
class NoUnnamedFiles : public wml::sysio::Calls {
public:
  int openat(int dirfd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return Calls::openat(dirfd, name, flags, mode);
  }
};

// Where new files must have names, the next save of a page removes those of its
// killed saves, and only those: a live writer's, another page's, or one of a
// name of another kind stays.
TEST(NamedNewFiles, TheNextSaveRemovesThoseOfGoneWriters) {
  PageDir dir;
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(wait_status(gone), 0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(gone));
  const std::string stale = ".page.wml.wml-save-" + std::string(hex) + "-7~";
  const std::string live = ".page.wml.wml-save-1-7~";  // init is always running
  const std::string others = ".other.wml.wml-save-" + std::string(hex) + "-7~";
  const std::string unlike = ".page.wml.wml-save-" + std::string(hex) + "-7";
  put(dir / "page.wml", "old");
  for (const auto& name : {stale, live, others, unlike}) put(dir / name, "debris");
  NoUnnamedFiles calls;
  {
    wml::sysio::ScopedCalls scoped(calls);
    wml::write_page(dir / "page.wml", "new");
  }
  EXPECT_EQ(bytes_of(dir / "page.wml"), "new");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"page.wml", live, others, unlike}));
}

// A writer of many files writes them all beside their targets first, makes them
// durable at once, then puts each in place; until then each target is untouched,
// and a prepared file that is dropped leaves nothing.
TEST(PreparedReplacement, PutsTheNewBytesInPlaceOnlyOnCommit) {
  PageDir dir;
  put(dir / "plain.wml", "old");
  put(dir / "linked.wml", "old");
  ASSERT_EQ(link((dir / "linked.wml").c_str(), (dir / "other.wml").c_str()), 0);
  const auto names = dir.names();
  std::vector<wml::PreparedReplacement> batch;
  for (const char* name : {"plain.wml", "linked.wml", "new.wml"}) {
    batch.push_back(wml::prepare_replacement(dir / name, [&](wml::ChunkWriter& out) {
      out.write("new ");
      out.write(name);
    }));
  }
  {
    wml::prepare_replacement(dir / "plain.wml", [](wml::ChunkWriter& out) { out.write("dropped"); });
  }
  EXPECT_EQ(bytes_of(dir / "plain.wml"), "old");
  EXPECT_EQ(bytes_of(dir / "linked.wml"), "old");
  EXPECT_EQ(dir.names(), names);
  ASSERT_EQ(syncfs(batch.front().fd()), 0);
  for (auto& prepared : batch) prepared.commit();
  EXPECT_EQ(bytes_of(dir / "plain.wml"), "new plain.wml");
  EXPECT_EQ(bytes_of(dir / "other.wml"), "new linked.wml");
  EXPECT_EQ(bytes_of(dir / "new.wml"), "new new.wml");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"linked.wml", "new.wml", "other.wml", "plain.wml"}));
}

// A new file is linked in under its name at once, unless a file has come under the
// name since the save began: that one is replaced, and nothing else is left.
TEST(PreparedReplacement, ReplacesAFileThatCameUnderANewName) {
  PageDir dir;
  for (const bool came : {false, true}) {
    SCOPED_TRACE(came);
    const std::string name = came ? "came.wml" : "free.wml";
    wml::PreparedReplacement prepared =
        wml::prepare_replacement(dir / name, [](wml::ChunkWriter& out) { out.write("new"); });
    if (came) put(dir / name, "another writer's");
    ASSERT_EQ(fsync(prepared.fd()), 0);
    prepared.commit();
    EXPECT_EQ(bytes_of(dir / name), "new");
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"came.wml", "free.wml"}));
}

// A batch of pages costs one flush of each file system they are on, however many
// pages there are; a flush that fails is a failed Sync step, and the pages not yet
// committed keep their old bytes.
TEST(PreparedPage, ABatchFlushesEachFileSystemOnce) {
  struct CountedFlushes : wml::sysio::Calls {
    int syncfs_calls = 0;
    int fsync_calls = 0;
    int failing_errno = 0;
    int syncfs(int fd) override {
      ++syncfs_calls;
      if (failing_errno == 0) return Calls::syncfs(fd);
      errno = failing_errno;
      return -1;
    }
    int fsync(int fd) override {
      ++fsync_calls;
      return Calls::fsync(fd);
    }
  } calls;
  wml::sysio::ScopedCalls scoped(calls);
  PageDir dir;
  for (const char* name : {"a.wml", "b.wml", "c.wml"}) put(dir / name, "old");
  const auto prepare_all = [&] {
    std::vector<wml::PreparedPage> batch;
    for (const char* name : {"a.wml", "b.wml", "c.wml"}) {
      batch.push_back(wml::PreparedPage::prepare(dir / name, [](const wml::Sink& sink) { sink("new"); }));
    }
    return batch;
  };

  std::vector<wml::PreparedPage> batch = prepare_all();
  wml::FileSystems systems;
  for (const auto& page : batch) systems.add(page.fd());
  systems.sync();
  for (auto& page : batch) page.commit();
  systems.sync();
  EXPECT_EQ(calls.syncfs_calls, 2);
  EXPECT_EQ(calls.fsync_calls, 0);
  for (const char* name : {"a.wml", "b.wml", "c.wml"}) EXPECT_EQ(bytes_of(dir / name), "new");

  for (const char* name : {"a.wml", "b.wml", "c.wml"}) put(dir / name, "old");
  calls.failing_errno = EIO;
  {
    std::vector<wml::PreparedPage> failed = prepare_all();
    wml::FileSystems unflushed;
    for (const auto& page : failed) unflushed.add(page.fd());
    try {
      unflushed.sync();
      ADD_FAILURE() << "the failed flush went unreported";
    } catch (const wml::IoError& e) {
      EXPECT_EQ(e.step(), wml::FileStep::Sync);
      EXPECT_EQ(e.code(), wml::io::kErrnoBase + EIO);
    }
  }
  for (const char* name : {"a.wml", "b.wml", "c.wml"}) EXPECT_EQ(bytes_of(dir / name), "old");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"a.wml", "b.wml", "c.wml"}));
}

}  // namespace
