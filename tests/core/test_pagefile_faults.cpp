// Every system call of a load or a save failing in turn. Call N of one kind is
// disturbed (an error, a short transfer, no progress, an interruption) for N = 1,
// 2, ... until the operation makes no Nth call of that kind; after each run the
// page must hold its old or its new bytes, or a journal must be left that the next
// load puts in place; its rights, attributes and links must be kept, no temporary
// file may be left, no descriptor stay open, and the error must name the failed
// step.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

enum class Call {
  Open,
  OpenUnnamed,  // an open with O_TMPFILE
  Fstat,
  Fstatat,
  Lstat,
  Readlink,
  Read,
  Write,
  Lseek,
  Fsync,
  Fchmod,
  Fchown,
  Lock,  // flock() that takes a lock, not one that lets it go
  Fallocate,
  Ftruncate,
  Listxattr,
  Getxattr,
  Setxattr,
  Link,
  Rename,
  Close,
  Unlink,
};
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

// The system calls with the Nth call of one kind disturbed.
class FaultyCalls : public wml::sysio::Calls {
public:
  FaultyCalls(const Fault& fault, int at) : fault_(fault), at_(at) {}
  bool fired() const { return seen_ >= at_; }
  bool harmless = false;  // the disturbed call gave what the real one would have

  int open(const char* path, int flags, mode_t mode) override {
    return hit(Call::Open) ? fail() : Calls::open(path, flags, mode);
  }
  int openat(int dirfd, const char* name, int flags, mode_t mode) override {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    return hit(unnamed ? Call::OpenUnnamed : Call::Open) ? fail() : Calls::openat(dirfd, name, flags, mode);
  }
  int fstat(int fd, struct stat* st) override { return hit(Call::Fstat) ? fail() : Calls::fstat(fd, st); }
  int fstatat(int dirfd, const char* name, struct stat* st, int flags) override {
    return hit(Call::Fstatat) ? fail() : Calls::fstatat(dirfd, name, st, flags);
  }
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
  off_t lseek(int fd, off_t offset, int whence) override {
    return hit(Call::Lseek) ? fail() : Calls::lseek(fd, offset, whence);
  }
  int fsync(int fd) override { return hit(Call::Fsync) ? fail() : Calls::fsync(fd); }
  int fchmod(int fd, mode_t mode) override { return hit(Call::Fchmod) ? fail() : Calls::fchmod(fd, mode); }
  int fchown(int fd, uid_t owner, gid_t group) override {
    return hit(Call::Fchown) ? fail() : Calls::fchown(fd, owner, group);
  }
  int flock(int fd, int operation) override {
    const bool takes = (operation & (LOCK_SH | LOCK_EX)) != 0;
    return takes && hit(Call::Lock) ? fail() : Calls::flock(fd, operation);
  }
  int fallocate(int fd, int mode, off_t offset, off_t length) override {
    return hit(Call::Fallocate) ? fail() : Calls::fallocate(fd, mode, offset, length);
  }
  int ftruncate(int fd, off_t length) override { return hit(Call::Ftruncate) ? fail() : Calls::ftruncate(fd, length); }
  ssize_t flistxattr(int fd, char* list, std::size_t size) override {
    return hit(Call::Listxattr) ? fail() : Calls::flistxattr(fd, list, size);
  }
  ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) override {
    return hit(Call::Getxattr) ? fail() : Calls::fgetxattr(fd, name, value, size);
  }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return hit(Call::Setxattr) ? fail() : Calls::fsetxattr(fd, name, value, size, flags);
  }
  int linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname, int flags) override {
    return hit(Call::Link) ? fail() : Calls::linkat(olddirfd, oldname, newdirfd, newname, flags);
  }
  int renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname) override {
    return hit(Call::Rename) ? fail() : Calls::renameat(olddirfd, oldname, newdirfd, newname);
  }
  int close(int fd) override {
    if (!hit(Call::Close)) return Calls::close(fd);
    Calls::close(fd);  // a failed close still releases the descriptor
    return fail();
  }
  int unlinkat(int dirfd, const char* name, int flags) override {
    return hit(Call::Unlink) ? fail() : Calls::unlinkat(dirfd, name, flags);
  }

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

const std::vector<FileStep> kOpen{FileStep::Open, FileStep::Journal};

const Fault kSaveFaults[] = {
    {"open_fails", Call::Open, Effect::Error, EIO, false, 1005, kOpen},
    {"open_interrupted", Call::Open, Effect::Interrupt, 0, true, 0, {}},
    {"unnamed_file_unsupported", Call::OpenUnnamed, Effect::Error, EOPNOTSUPP, true, 0, {}},
    {"unnamed_file_fails", Call::OpenUnnamed, Effect::Error, EIO, false, 1005, {FileStep::Open}},
    {"unnamed_file_interrupted", Call::OpenUnnamed, Effect::Interrupt, 0, true, 0, {}},
    {"size_fails", Call::Fstat, Effect::Error, EIO, false, 1005, {FileStep::Size}},
    {"name_check_fails", Call::Fstatat, Effect::Error, EIO, false, 1005, {FileStep::Open}},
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
    {"seek_fails", Call::Lseek, Effect::Error, EIO, false, 1005, {FileStep::Read, FileStep::Write}},
    {"fsync_fails", Call::Fsync, Effect::Error, EIO, false, 1005, {FileStep::Sync}},
    {"fsync_interrupted_is_no_success", Call::Fsync, Effect::Interrupt, 0, false, 1000 + EINTR, {FileStep::Sync}},
    {"chmod_fails", Call::Fchmod, Effect::Error, EIO, false, 1005, {FileStep::Chmod}},
    {"chown_fails", Call::Fchown, Effect::Error, EIO, false, 1005, {FileStep::Chown}},
    {"chown_not_permitted", Call::Fchown, Effect::Error, EPERM, true, 0, {}},
    {"lock_fails", Call::Lock, Effect::Error, ENOLCK, false, 1000 + ENOLCK, {FileStep::Lock}},
    {"lock_interrupted", Call::Lock, Effect::Interrupt, 0, true, 0, {}},
    {"reserve_unsupported", Call::Fallocate, Effect::Error, EOPNOTSUPP, true, 0, {}},
    {"reserve_disk_full", Call::Fallocate, Effect::Error, ENOSPC, false, 112, {FileStep::Reserve}},
    {"truncate_fails", Call::Ftruncate, Effect::Error, EIO, false, 1005, {FileStep::Truncate}},
    {"attributes_unlisted", Call::Listxattr, Effect::Error, EIO, false, 1005, {FileStep::Attributes}},
    {"attribute_unreadable", Call::Getxattr, Effect::Error, EIO, false, 1005, {FileStep::Attributes}},
    {"attribute_not_permitted", Call::Setxattr, Effect::Error, EPERM, true, 0, {}},
    {"attribute_disk_full", Call::Setxattr, Effect::Error, ENOSPC, false, 112, {FileStep::Attributes}},
    {"link_fails", Call::Link, Effect::Error, EIO, false, 1005, {FileStep::Link, FileStep::Journal}},
    {"link_by_descriptor_refused", Call::Link, Effect::Error, ENOENT, true, 0, {}},
    {"rename_fails", Call::Rename, Effect::Error, EXDEV, false, 1000 + EXDEV, {FileStep::Rename}},
    {"close_fails", Call::Close, Effect::Error, EIO, false, 1005, {FileStep::Close}},
    {"remove_journal_fails", Call::Unlink, Effect::Error, EIO, false, 1005, {FileStep::Remove}},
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
// Larger than one block of a copy, so reads and writes come in several calls.
const std::string kNewPage = std::string(100000, 'n') + "\r\n";
const std::string kJournal = ".page.wml.wml-journal";
const char kAttribute[] = "user.wml-test";

struct Layout {
  std::string saved_as;  // the name given to the save
  std::string page;      // the file that holds the bytes
  bool attribute;        // the page carries kAttribute
};

Layout make(const PageDir& dir, Shape shape) {
  Layout plain{dir / "page.wml", dir / "page.wml", false};
  if (shape == Shape::New) return plain;
  put(plain.page, kOldPage);
  chmod(plain.page.c_str(), 0640);
  plain.attribute = setxattr(plain.page.c_str(), kAttribute, "kept", 4, 0) == 0;
  if (shape == Shape::LinkChain) {
    symlink("page.wml", (dir / "inner").c_str());
    symlink((dir / "inner").c_str(), (dir / "outer").c_str());
    return {dir / "outer", plain.page, plain.attribute};
  }
  if (shape == Shape::HardLinks) link(plain.page.c_str(), (dir / "other.wml").c_str());
  return plain;
}

// The page, its rights, its attributes and its links are exactly as `make` left
// them; an attribute the save was not permitted to set may be missing.
void expect_links_kept(const PageDir& dir, Shape shape, const Layout& layout, bool attribute_refused = false) {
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
  if (layout.attribute && !attribute_refused) {
    char value[8] = {};
    EXPECT_EQ(getxattr(layout.page.c_str(), kAttribute, value, sizeof value), 4) << strerror(errno);
    EXPECT_STREQ(value, "kept");
  }
}

class SaveFault : public testing::TestWithParam<Fault> {};

// Whatever call fails, a save either completes or leaves the page as it was; or,
// for a page rewritten in place, leaves a journal that the next load puts in place.
TEST_P(SaveFault, LeavesThePageOldOrNewAndNamesTheStep) {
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
      if (!calls.fired()) {  // the save makes no call N: it is done
        EXPECT_FALSE(error) << error->what();
        EXPECT_EQ(bytes_of(layout.page), kNewPage);
        EXPECT_EQ(dir.names(), names_after);
        expect_links_kept(dir, shape, layout);
        break;
      }
      ever_fired = true;
      if (fault.succeeds || calls.harmless) {
        EXPECT_FALSE(error) << error->what();
        EXPECT_EQ(bytes_of(layout.page), kNewPage);
        EXPECT_EQ(dir.names(), names_after);
        expect_links_kept(dir, shape, layout, fault.call == Call::Setxattr);
        continue;
      }
      ASSERT_TRUE(error) << "the save reported success";
      EXPECT_EQ(error->code(), fault.code);
      EXPECT_NE(std::find(fault.steps.begin(), fault.steps.end(), error->step()), fault.steps.end())
          << wml::step_name(error->step());
      const std::string message = error->what();
      EXPECT_EQ(message.rfind(wml::io_message(fault.code), 0), 0u) << message;
      if (dir.names().count(kJournal) != 0) {
        // Cut short while rewriting in place: the message names the journal, and
        // the next load finishes the rewrite first and says so.
        EXPECT_EQ(shape, Shape::HardLinks);
        EXPECT_NE(message.find(dir / kJournal), std::string::npos) << message;
        std::vector<std::string> finished;
        EXPECT_EQ(wml::read_page(layout.saved_as, [&](const std::string& page) { finished.push_back(page); }),
                  kNewPage);
        EXPECT_EQ(finished, std::vector<std::string>{layout.page});
        EXPECT_EQ(bytes_of(dir / "other.wml"), kNewPage);
        EXPECT_EQ(dir.names(), names_after);
      } else if (bytes_of(layout.page) == kNewPage) {
        // Only making the change durable and letting go of descriptors come after
        // the new page is in place.
        EXPECT_TRUE(error->step() == FileStep::Sync || error->step() == FileStep::Close)
            << wml::step_name(error->step());
        EXPECT_EQ(dir.names(), names_after);
      } else {
        EXPECT_EQ(dir.names(), names_before);
        if (shape != Shape::New) {
          EXPECT_EQ(bytes_of(layout.page), kOldPage);
        }
      }
      expect_links_kept(dir, shape, layout);
    }
  }
  const bool attributes_row = fault.call == Call::Getxattr || fault.call == Call::Setxattr;
  if (attributes_row && !ever_fired) GTEST_SKIP() << "this file system keeps no user.* attributes: not checked";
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
    {"lstat_fails", Call::Lstat, Effect::Error, EIO, false, 1005, {FileStep::Open}},
    {"name_check_fails", Call::Fstatat, Effect::Error, EIO, false, 1005, {FileStep::Open}},
    {"lock_fails", Call::Lock, Effect::Error, ENOLCK, false, 1000 + ENOLCK, {FileStep::Lock}},
    {"lock_interrupted", Call::Lock, Effect::Interrupt, 0, true, 0, {}},
    {"mark_unreadable", Call::Getxattr, Effect::Error, EIO, false, 1005, {FileStep::Attributes}},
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
