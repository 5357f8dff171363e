// Every system call of a load or a save failing in turn. Call N of one kind is
// disturbed (an error, a short transfer, no progress, an interruption) for N = 1,
// 2, ... until the operation makes no Nth call of that kind; after each
// run the page, its rights and its links must be as before a failed save, no
// temporary file may be left, no descriptor stay open, and the error must name
// the failed step.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "page_dir.h"
#include "sysio.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagefile.h"

namespace {

using pagetest::bytes_of;
using pagetest::lstat_of;
using pagetest::mode_of;
using pagetest::PageDir;
using pagetest::put;
using wml::FileStep;

enum class Call { Open, Fstat, Lstat, Readlink, Read, Write, Fsync, Fchmod, Fchown, Rename, Close, Unlink };
enum class Effect {
  Error,       // -1 with the case's errno
  Short,       // read or write moves half of what was asked, at least one byte
  NoProgress,  // read or write returns 0
  Interrupt,   // -1 with EINTR
};

struct Fault {
  const char* name;
  Call call;
  Effect effect;
  int err;
  bool succeeds;                // the operation must get over this fault
  int code;                     // otherwise the error's code
  std::vector<FileStep> steps;  // and one of these steps
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// The POSIX calls with the Nth call of one kind disturbed. It also notes whether
// the save got as far as replacing or emptying the page.
class FaultyCalls : public wml::sysio::Calls {
public:
  FaultyCalls(const Fault& fault, int at) : fault_(fault), at_(at) {}
  bool fired() const { return seen_ >= at_; }
  bool renamed = false;
  bool truncated = false;
  bool harmless = false;  // the disturbed call gave what the real one would have

  int open(const char* path, int flags, mode_t mode) override {
    if (hit(Call::Open)) return fail();
    const int fd = Calls::open(path, flags, mode);
    if (fd >= 0 && (flags & O_TRUNC)) truncated = true;
    return fd;
  }
  int fstat(int fd, struct stat* st) override { return hit(Call::Fstat) ? fail() : Calls::fstat(fd, st); }
  int lstat(const char* path, struct stat* st) override { return hit(Call::Lstat) ? fail() : Calls::lstat(path, st); }
  ssize_t readlink(const char* path, char* buf, std::size_t size) override {
    return hit(Call::Readlink) ? fail() : Calls::readlink(path, buf, size);
  }
  ssize_t read(int fd, void* buf, std::size_t count) override {
    if (!hit(Call::Read)) return Calls::read(fd, buf, count);
    if (fault_.effect == Effect::Short) return Calls::read(fd, buf, std::max<std::size_t>(1, count / 2));
    if (fault_.effect != Effect::NoProgress) return fail();
    // A 0 where the file really ends is no fault at all.
    const ssize_t got = Calls::read(fd, buf, count);
    if (got > 0) lseek(fd, -got, SEEK_CUR);
    harmless = got == 0;
    return 0;
  }
  ssize_t write(int fd, const void* buf, std::size_t count) override {
    if (!hit(Call::Write)) return Calls::write(fd, buf, count);
    if (fault_.effect == Effect::Short) return Calls::write(fd, buf, std::max<std::size_t>(1, count / 2));
    return fault_.effect == Effect::NoProgress ? 0 : fail();
  }
  int fsync(int fd) override { return hit(Call::Fsync) ? fail() : Calls::fsync(fd); }
  int fchmod(int fd, mode_t mode) override { return hit(Call::Fchmod) ? fail() : Calls::fchmod(fd, mode); }
  int fchown(int fd, uid_t owner, gid_t group) override {
    return hit(Call::Fchown) ? fail() : Calls::fchown(fd, owner, group);
  }
  int rename(const char* from, const char* to) override {
    if (hit(Call::Rename)) return fail();
    const int result = Calls::rename(from, to);
    if (result == 0) renamed = true;
    return result;
  }
  int close(int fd) override {
    if (!hit(Call::Close)) return Calls::close(fd);
    Calls::close(fd);  // a failed close still releases the descriptor
    return fail();
  }
  int unlink(const char* path) override { return hit(Call::Unlink) ? fail() : Calls::unlink(path); }

private:
  bool hit(Call call) { return call == fault_.call && ++seen_ == at_; }
  int fail() const {
    errno = fault_.effect == Effect::Interrupt ? EINTR : fault_.err;
    return -1;
  }
  const Fault& fault_;
  int at_;
  int seen_ = 0;
};

const std::vector<FileStep> kOpen{FileStep::Open, FileStep::Backup};

const Fault kSaveFaults[] = {
    {"open_fails", Call::Open, Effect::Error, EIO, false, 1005, kOpen},
    {"open_interrupted", Call::Open, Effect::Interrupt, 0, true, 0, {}},
    {"size_fails", Call::Fstat, Effect::Error, EIO, false, 1005, {FileStep::Size}},
    {"lstat_fails", Call::Lstat, Effect::Error, EIO, false, 1005, {FileStep::Open}},
    {"readlink_fails", Call::Readlink, Effect::Error, EIO, false, 1005, {FileStep::Open}},
    {"read_fails", Call::Read, Effect::Error, EIO, false, 1005, {FileStep::Read}},
    {"read_short", Call::Read, Effect::Short, 0, true, 0, {}},
    {"read_ends_early", Call::Read, Effect::NoProgress, 0, false, 100, {FileStep::Read}},
    {"read_interrupted", Call::Read, Effect::Interrupt, 0, true, 0, {}},
    {"write_disk_full", Call::Write, Effect::Error, ENOSPC, false, 112, {FileStep::Write}},
    {"write_short", Call::Write, Effect::Short, 0, true, 0, {}},
    {"write_no_progress", Call::Write, Effect::NoProgress, 0, false, 101, {FileStep::Write}},
    {"write_interrupted", Call::Write, Effect::Interrupt, 0, true, 0, {}},
    {"fsync_fails", Call::Fsync, Effect::Error, EIO, false, 1005, {FileStep::Sync}},
    {"fsync_interrupted_is_no_success", Call::Fsync, Effect::Interrupt, 0, false, 1000 + EINTR, {FileStep::Sync}},
    {"chmod_fails", Call::Fchmod, Effect::Error, EIO, false, 1005, {FileStep::Chmod}},
    {"chown_fails", Call::Fchown, Effect::Error, EIO, false, 1005, {FileStep::Chown}},
    {"chown_not_permitted", Call::Fchown, Effect::Error, EPERM, true, 0, {}},
    {"rename_fails", Call::Rename, Effect::Error, EXDEV, false, 1000 + EXDEV, {FileStep::Rename}},
    {"close_fails", Call::Close, Effect::Error, EIO, false, 1005, {FileStep::Close}},
    {"remove_backup_fails", Call::Unlink, Effect::Error, EIO, false, 1005, {FileStep::Remove}},
};

// The pages a save may be pointed at: a plain page, a page behind a chain of
// symbolic links, a page with a second hard link, and a page not there yet.
enum class Shape { Plain, LinkChain, HardLinks, New };
const Shape kShapes[] = {Shape::Plain, Shape::LinkChain, Shape::HardLinks, Shape::New};
const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Plain:
      return "plain";
    case Shape::LinkChain:
      return "link_chain";
    case Shape::HardLinks:
      return "hard_links";
    case Shape::New:
      return "new";
  }
  return "";
}

const std::string kOldPage = "<wml>&#x0430; old page</wml>\r\n";
// Larger than one block of the backup copy, so reads and writes come in several calls.
const std::string kNewPage = std::string(100000, 'n') + "\r\n";

struct Layout {
  std::string saved_as;  // the name given to the save
  std::string page;      // the file that holds the bytes
};

Layout make(const PageDir& dir, Shape shape) {
  const Layout plain{dir / "page.wml", dir / "page.wml"};
  if (shape == Shape::New) return plain;
  put(plain.page, kOldPage);
  chmod(plain.page.c_str(), 0640);
  if (shape == Shape::LinkChain) {
    symlink("page.wml", (dir / "inner").c_str());
    symlink((dir / "inner").c_str(), (dir / "outer").c_str());
    return {dir / "outer", plain.page};
  }
  if (shape == Shape::HardLinks) link(plain.page.c_str(), (dir / "other.wml").c_str());
  return plain;
}

// The page, its rights and its links are exactly as `make` left them.
void expect_links_kept(const PageDir& dir, Shape shape) {
  if (shape == Shape::LinkChain) {
    EXPECT_TRUE(S_ISLNK(lstat_of(dir / "outer").st_mode));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir / "inner").st_mode));
  }
  if (shape == Shape::HardLinks) {
    EXPECT_EQ(lstat_of(dir / "page.wml").st_ino, lstat_of(dir / "other.wml").st_ino);
    EXPECT_EQ(lstat_of(dir / "page.wml").st_nlink, 2u);
  }
  if (shape != Shape::New) {
    EXPECT_EQ(mode_of(dir / "page.wml"), 0640u);
  }
}

class SaveFault : public testing::TestWithParam<Fault> {};

// Whatever call fails, a save either completes or leaves the page as it was.
TEST_P(SaveFault, LeavesThePageWholeAndNamesTheStep) {
  const Fault& fault = GetParam();
  bool ever_fired = false;
  for (const Shape shape : kShapes) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(std::string(shape_name(shape)) + " call " + std::to_string(at));
      PageDir dir;
      const Layout layout = make(dir, shape);
      const auto names_before = dir.names();
      auto names_after = names_before;  // what a completed save leaves
      names_after.insert("page.wml");
      const std::size_t fds_before = pagetest::open_fds();
      FaultyCalls calls(fault, at);
      std::optional<wml::IoError> error;
      {
        wml::sysio::ScopedCalls scoped(calls);
        try {
          wml::write_page(layout.saved_as, kNewPage);
        } catch (const wml::IoError& e) {
          error = e;
        }
      }
      EXPECT_EQ(pagetest::open_fds(), fds_before);
      expect_links_kept(dir, shape);
      if (!calls.fired()) {  // the save makes no call N: it is done
        EXPECT_FALSE(error) << error->what();
        EXPECT_EQ(bytes_of(layout.page), kNewPage);
        EXPECT_EQ(dir.names(), names_after);
        break;
      }
      ever_fired = true;
      if (fault.succeeds || calls.harmless) {
        EXPECT_FALSE(error) << error->what();
        EXPECT_EQ(bytes_of(layout.page), kNewPage);
        continue;
      }
      ASSERT_TRUE(error) << "the save reported success";
      EXPECT_EQ(error->code(), fault.code);
      EXPECT_NE(std::find(fault.steps.begin(), fault.steps.end(), error->step()), fault.steps.end())
          << wml::step_name(error->step());
      const std::string message = error->what();
      EXPECT_EQ(message.rfind(wml::io_message(fault.code), 0), 0u) << message;
      if (calls.truncated) {
        // The page was being rewritten in place: its old bytes are in the backup,
        // and the message says where.
        auto names = dir.names();
        for (const auto& name : names_before) names.erase(name);
        ASSERT_EQ(names.size(), 1u);
        const std::string backup = dir / *names.begin();
        EXPECT_EQ(bytes_of(backup), kOldPage);
        EXPECT_NE(message.find(backup), std::string::npos) << message;
      } else if (calls.renamed) {
        // Only the folder's sync is left after the rename: the new page is in place.
        EXPECT_EQ(bytes_of(layout.page), kNewPage);
        EXPECT_EQ(dir.names(), names_after);
      } else {
        EXPECT_EQ(dir.names(), names_before);
        if (shape != Shape::New) {
          EXPECT_EQ(bytes_of(layout.page), kOldPage);
        }
      }
    }
  }
  EXPECT_TRUE(ever_fired) << "no save made this call";
}

INSTANTIATE_TEST_SUITE_P(Calls, SaveFault, testing::ValuesIn(kSaveFaults),
                         [](const auto& p) { return std::string(p.param.name); });

const Fault kLoadFaults[] = {
    {"open_fails", Call::Open, Effect::Error, EACCES, false, 5, {FileStep::Open}},
    {"open_interrupted", Call::Open, Effect::Interrupt, 0, true, 0, {}},
    {"size_fails", Call::Fstat, Effect::Error, EIO, false, 1005, {FileStep::Size}},
    {"read_fails", Call::Read, Effect::Error, EIO, false, 1005, {FileStep::Read}},
    {"read_short", Call::Read, Effect::Short, 0, true, 0, {}},
    {"read_ends_early", Call::Read, Effect::NoProgress, 0, false, 100, {FileStep::Read}},
    {"read_interrupted", Call::Read, Effect::Interrupt, 0, true, 0, {}},
    {"close_fails", Call::Close, Effect::Error, EIO, false, 1005, {FileStep::Close}},
};

class LoadFault : public testing::TestWithParam<Fault> {};

// Whatever call fails, a load either shows the page or keeps the editor as it was.
TEST_P(LoadFault, KeepsTheEditorAndNamesTheStep) {
  const Fault& fault = GetParam();
  for (int at = 1;; ++at) {
    SCOPED_TRACE("call " + std::to_string(at));
    PageDir dir;
    put(dir / "page.wml", "&#x0430;bc\n");
    wml::StringEditor editor("kept");
    std::string buffer = "stale";
    const std::size_t fds_before = pagetest::open_fds();
    FaultyCalls calls(fault, at);
    std::optional<wml::IoError> error;
    {
      wml::sysio::ScopedCalls scoped(calls);
      try {
        wml::loadfile(dir / "page.wml", buffer, editor);
      } catch (const wml::IoError& e) {
        error = e;
      }
    }
    EXPECT_EQ(pagetest::open_fds(), fds_before);
    if (!calls.fired() || fault.succeeds || calls.harmless) {
      EXPECT_FALSE(error) << error->what();
      EXPECT_EQ(editor.text(),
                "\xE0"
                "bc\r\n");
      if (!calls.fired()) {
        EXPECT_GT(at, 1) << "no load made this call";
        break;
      }
      continue;
    }
    ASSERT_TRUE(error) << "the load reported success";
    EXPECT_EQ(error->code(), fault.code);
    EXPECT_EQ(error->step(), fault.steps.front()) << wml::step_name(error->step());
    EXPECT_STREQ(error->what(), wml::io_message(fault.code).c_str());
    EXPECT_EQ(editor.text(), "kept");
    EXPECT_TRUE(buffer.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, LoadFault, testing::ValuesIn(kLoadFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
