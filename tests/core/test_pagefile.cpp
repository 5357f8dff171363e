// Loading and saving pages on a real file system: what reaches the editor, what
// reaches the disk, and how the real failures of the machine are reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include "page_dir.h"
#include "replace_file.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/pagestream.h"

namespace {

using pagetest::bytes_of;
using pagetest::mode_of;
using pagetest::PageDir;
using pagetest::put;

const std::string kPrivet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in Windows-1251

struct LoadedEditor : testing::Test {
  PageDir dir;
  wml::StringEditor editor{"old text"};
  std::string buffer = "stale";
  int changes = 0;
  void SetUp() override {
    editor.setChangeHandler([this] { ++changes; });
  }
};

struct LoadCase {
  const char* name;
  std::string file;
  std::string shown;
};

class LoadShows : public LoadedEditor, public testing::WithParamInterface<LoadCase> {};

// What a page file looks like in the editor: cut at the first zero byte, letters
// for references, every break CR LF; an empty result raises no change.
TEST_P(LoadShows, TheFileUpToItsFirstZeroByteAsLetters) {
  const auto& c = GetParam();
  put(dir / "page.wml", c.file);
  wml::loadfile(dir / "page.wml", buffer, editor);
  EXPECT_EQ(editor.text(), c.shown);
  EXPECT_EQ(changes, c.shown.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadShows,
                         testing::Values(LoadCase{"zero_byte_at_offset_k", std::string("<wml>\0tail", 10), "<wml>"},
                                         LoadCase{"starts_with_zero", std::string("\0<wml>", 6), ""},
                                         LoadCase{"empty_file", "", ""},
                                         LoadCase{"lf_only_breaks", "a\nb\n", "a\r\nb\r\n"},
                                         LoadCase{"cr_only_breaks", "a\rb", "a\r\nb"},
                                         LoadCase{"reference_becomes_letter", "&#x0430;", "\xE0"},
                                         LoadCase{"crlf_kept", "a\r\nb", "a\r\nb"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A failed load must not cost the user the text on screen.
TEST_F(LoadedEditor, FailedLoadKeepsTheEditorAndEmptiesTheBuffer) {
  EXPECT_THROW(wml::loadfile(dir / "missing.wml", buffer, editor), wml::IoError);
  EXPECT_EQ(editor.text(), "old text");
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(buffer.empty());
}

// A page one may only read can still be viewed (it is opened read-only).
TEST_F(LoadedEditor, ReadOnlyPageLoads) {
  put(dir / "page.wml", "&#x0430;");
  chmod((dir / "page.wml").c_str(), 0444);
  wml::loadfile(dir / "page.wml", buffer, editor);
  EXPECT_EQ(editor.text(), "\xE0");
}

struct SaveCase {
  const char* name;
  std::string text;
  std::string file;
};

class SaveWrites : public testing::TestWithParam<SaveCase> {};

// The bytes a save puts on disk, over an existing page and as a new one.
TEST_P(SaveWrites, TheFileFormOfTheText) {
  const auto& c = GetParam();
  PageDir dir;
  put(dir / "old.wml", "previous content that is longer than any new one");
  for (const char* name : {"old.wml", "new.wml"}) {
    wml::StringEditor editor(c.text);
    std::string buffer;
    wml::writefile(dir / name, editor, buffer);
    EXPECT_EQ(bytes_of(dir / name), c.file) << name;
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"new.wml", "old.wml"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveWrites,
                         testing::Values(SaveCase{"privet_is_48_bytes", kPrivet,
                                                  "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;"},
                                         SaveCase{"empty_editor_writes_0_bytes", "", ""},
                                         SaveCase{"crlf_kept", "<p>\r\n\xE0\r\n", "<p>\r\n&#x0430;\r\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A page with LF-only breaks comes back from the editor with CR LF.
TEST(PageRoundTrip, LfOnlyPageIsWrittenBackWithCrLf) {
  PageDir dir;
  put(dir / "page.wml", "&#x0430;\nb");
  wml::StringEditor editor;
  std::string buffer;
  wml::loadfile(dir / "page.wml", buffer, editor);
  wml::writefile(dir / "page.wml", editor, buffer);
  EXPECT_EQ(bytes_of(dir / "page.wml"), "&#x0430;\r\nb");
}

// A new page gets the system's default rights; a replaced page keeps its own
// rights, though it is a new file now.
TEST(PageSave, NewPageGetsDefaultRightsAndAReplacedOneKeepsItsOwn) {
  PageDir dir;
  const mode_t old_mask = umask(027);
  wml::write_page(dir / "new.wml", "x");
  umask(old_mask);
  EXPECT_EQ(mode_of(dir / "new.wml"), 0640u);

  put(dir / "page.wml", "old");
  chmod((dir / "page.wml").c_str(), 0604);
  const ino_t old_inode = pagetest::lstat_of(dir / "page.wml").st_ino;
  wml::write_page(dir / "page.wml", "new");
  const struct stat st = pagetest::lstat_of(dir / "page.wml");
  EXPECT_EQ(bytes_of(dir / "page.wml"), "new");
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_NE(st.st_ino, old_inode);  // replaced, never emptied in place
}

// A replaced page keeps its owner and group, though it is a new file now.
TEST(PageSave, ReplacedPageKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a page to another owner needs root: not checked";
  PageDir dir;
  put(dir / "page.wml", "old");
  ASSERT_EQ(chown((dir / "page.wml").c_str(), 1234, 4321), 0);
  wml::write_page(dir / "page.wml", "new");
  const struct stat st = pagetest::lstat_of(dir / "page.wml");
  EXPECT_EQ(bytes_of(dir / "page.wml"), "new");
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
}

// A POSIX ACL as the system stores it in system.posix_acl_access or _default:
// the owner, group and others with `base` rights, user 1234 with rw and a mask rw.
std::string acl_value(unsigned owner, unsigned group, unsigned other) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNone = 0xffffffffu;
  const Entry entries[] = {{0x01, static_cast<std::uint16_t>(owner), kNone},
                           {0x02, 6, 1234},
                           {0x04, static_cast<std::uint16_t>(group), kNone},
                           {0x10, 6, kNone},
                           {0x20, static_cast<std::uint16_t>(other), kNone}};
  std::string value(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  value.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return value;
}

std::string attribute_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

// A replaced page is a new file, and takes the old one's extended attributes: its
// user attributes, its ACL and its security label; a default ACL of the folder
// does not give it rights the old page lacked.
TEST(PageSave, ReplacedPageKeepsItsExtendedAttributes) {
  PageDir dir;
  const std::string page = dir / "page.wml";
  put(page, "old");
  if (setxattr(page.c_str(), "user.wml-origin", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user.* attributes (" << strerror(errno) << "): not checked";
  }
  const std::string acl = acl_value(6, 4, 4);
  ASSERT_EQ(setxattr(page.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << strerror(errno);
  const bool labelled = setxattr(page.c_str(), "security.wml-label", "label", 5, 0) == 0;
  put(dir / "plain.wml", "old");
  chmod((dir / "plain.wml").c_str(), 0640);
  const std::string folder_acl = acl_value(7, 5, 5);
  ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", folder_acl.data(), folder_acl.size(), 0), 0);
  const ino_t old_inode = pagetest::lstat_of(page).st_ino;
  const mode_t old_mode = mode_of(page);

  wml::write_page(page, "new");
  wml::write_page(dir / "plain.wml", "new");

  EXPECT_NE(pagetest::lstat_of(page).st_ino, old_inode);  // a new file
  EXPECT_EQ(attribute_of(page, "user.wml-origin"), "kept");
  EXPECT_EQ(attribute_of(page, "system.posix_acl_access"), acl);
  if (labelled) {
    EXPECT_EQ(attribute_of(page, "security.wml-label"), "label");
  }
  EXPECT_EQ(mode_of(page), old_mode);
  EXPECT_EQ(attribute_of(dir / "plain.wml", "system.posix_acl_access"), "(none)");
  EXPECT_EQ(mode_of(dir / "plain.wml"), 0640u);
}

// Saving through a chain of links replaces the file at its end and keeps the links.
TEST(PageSave, SymbolicLinksSurviveAndTheirTargetIsReplaced) {
  PageDir dir;
  mkdir((dir / "real").c_str(), 0755);
  put(dir / "real/page.wml", "old");
  ASSERT_EQ(symlink("real/page.wml", (dir / "inner").c_str()), 0);
  ASSERT_EQ(symlink((dir / "inner").c_str(), (dir / "outer").c_str()), 0);
  ASSERT_EQ(symlink("real/absent.wml", (dir / "dangling").c_str()), 0);

  wml::write_page(dir / "outer", "new");
  wml::write_page(dir / "dangling", "born");

  EXPECT_TRUE(S_ISLNK(pagetest::lstat_of(dir / "outer").st_mode));
  EXPECT_TRUE(S_ISLNK(pagetest::lstat_of(dir / "inner").st_mode));
  EXPECT_TRUE(S_ISLNK(pagetest::lstat_of(dir / "dangling").st_mode));
  EXPECT_EQ(bytes_of(dir / "real/page.wml"), "new");
  EXPECT_EQ(bytes_of(dir / "real/absent.wml"), "born");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"dangling", "inner", "outer", "real"}));
}

// A page prepared in an open folder is written in that folder, whatever its path
// names by now, and never through a symbolic link under its name: a writer of a
// tree does not leave it through a link that someone put there.
TEST(PageSave, PagePreparedInAnOpenFolderStaysThereAndFollowsNoLink) {
  PageDir dir;
  mkdir((dir / "opened").c_str(), 0755);
  const int folder = open((dir / "opened").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(rename((dir / "opened").c_str(), (dir / "moved").c_str()), 0);
  mkdir((dir / "opened").c_str(), 0755);  // what the path names now
  put(dir / "outside.wml", "kept");
  ASSERT_EQ(symlink((dir / "outside.wml").c_str(), (dir / "moved/link.wml").c_str()), 0);
  const auto fill = [](const wml::Sink& sink) { sink("new"); };

  wml::PreparedPage::prepare_in(folder, dir / "opened/page.wml", fill).commit();
  EXPECT_EQ(bytes_of(dir / "moved/page.wml"), "new");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "opened"));
  try {
    wml::PreparedPage::prepare_in(folder, dir / "opened/link.wml", fill).commit();
    ADD_FAILURE() << "written through a link";
  } catch (const wml::IoError& e) {
    EXPECT_EQ(e.code(), wml::io::kErrnoBase + ELOOP);
  }
  EXPECT_EQ(bytes_of(dir / "outside.wml"), "kept");
  EXPECT_TRUE(S_ISLNK(pagetest::lstat_of(dir / "moved/link.wml").st_mode));
  close(folder);
}

// A page with several names stays one file under all of them, and no backup is left.
TEST(PageSave, HardLinkedPageKeepsItsLinks) {
  PageDir dir;
  put(dir / "page.wml", "old old old");
  ASSERT_EQ(link((dir / "page.wml").c_str(), (dir / "other.wml").c_str()), 0);
  wml::write_page(dir / "page.wml", "new");
  EXPECT_EQ(bytes_of(dir / "other.wml"), "new");
  EXPECT_EQ(pagetest::lstat_of(dir / "page.wml").st_nlink, 2u);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"other.wml", "page.wml"}));
}

// A writer of many pages hands the engine its bytes in chunks: they land whole and
// in order, over a plain page, a page with a second name and a new one, and
// nothing is left beside them.
TEST(ReplaceFile, ChunksLandInOrderWhateverThePage) {
  PageDir dir;
  put(dir / "plain.wml", "old");
  put(dir / "linked.wml", "old old");
  ASSERT_EQ(link((dir / "linked.wml").c_str(), (dir / "other.wml").c_str()), 0);
  const std::string middle(100000, 'x');  // more than one block of the backup copy
  for (const char* name : {"plain.wml", "linked.wml", "new.wml"}) {
    wml::replace_file(dir / name, [&](wml::ChunkWriter& out) {
      out.write("<wml>");
      out.write("");
      out.write(middle);
      out.write("</wml>");
    });
    EXPECT_EQ(bytes_of(dir / name), "<wml>" + middle + "</wml>") << name;
  }
  EXPECT_EQ(bytes_of(dir / "other.wml"), "<wml>" + middle + "</wml>");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"linked.wml", "new.wml", "other.wml", "plain.wml"}));
}

// A writer that fails part way, with an error of its own, leaves the page it was
// replacing as it was and no temporary file behind.
TEST(ReplaceFile, AFillThatFailsLeavesThePageAsItWas) {
  PageDir dir;
  put(dir / "page.wml", "old");
  struct Refused {};
  EXPECT_THROW(wml::replace_file(dir / "page.wml",
                                 [](wml::ChunkWriter& out) {
                                   out.write("half a new page");
                                   throw Refused{};
                                 }),
               Refused);
  EXPECT_EQ(bytes_of(dir / "page.wml"), "old");
  EXPECT_EQ(dir.names(), std::set<std::string>{"page.wml"});
}

struct Failure {
  const char* name;
  int code;
  const char* message;
};

// A call on `path` that must fail with `code` and `message`.
struct PathFailure {
  const char* name;
  std::string path;
  int code;
  const char* message;
};

// A path in `dir` longer than any page may have.
std::string too_long_path(const PageDir& dir) { return dir.path() + "/" + std::string(300 - dir.path().size(), 'x'); }

void expect_failure(const std::function<void()>& call, int code, const char* message, wml::FileStep step) {
  try {
    call();
    ADD_FAILURE() << "no error raised";
  } catch (const wml::IoError& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_STREQ(e.what(), message);
    EXPECT_EQ(e.step(), step) << wml::step_name(e.step());
  }
}

// What the machine's own failures look like when a page is loaded; the FIFO
// must fail at once instead of waiting for a writer that never comes.
TEST(PageLoadFailure, RealFailuresCarryTheirCodeAndMessage) {
  PageDir dir;
  mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const std::string long_path = too_long_path(dir);
  const PathFailure rows[] = {
      {"missing_file", dir / "missing.wml", 2, "File not found"},
      {"missing_folder", dir / "nowhere/page.wml", 3, "Invalid filename"},
      {"folder_is_a_file", dir / "fifo/page.wml", 3, "Invalid filename"},
      {"directory", dir / "folder", 5, "File access denied"},
      {"fifo", dir / "fifo", 5, "File access denied"},
      {"device", "/dev/null", 5, "File access denied"},
      {"path_too_long", long_path, 3, "Invalid filename"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    wml::StringEditor editor("kept");
    std::string buffer;
    expect_failure([&] { wml::loadfile(row.path, buffer, editor); }, row.code, row.message, wml::FileStep::Open);
    EXPECT_EQ(editor.text(), "kept");
  }
}

// A page of 2 GiB or more is refused before a byte of it is read (a sparse file
// here, so nothing real is stored).
TEST(PageLoadFailure, PageOfTwoGibibytesIsOutOfMemory) {
  PageDir dir;
  const std::string path = dir / "huge.wml";
  put(path, "");
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 31), 0);
  wml::StringEditor editor("kept");
  std::string buffer;
  expect_failure([&] { wml::loadfile(path, buffer, editor); }, wml::io::kOutOfMemory, "Out of memory",
                 wml::FileStep::Size);
  EXPECT_EQ(editor.text(), "kept");
}

// Real refusals of a save, each leaving the folder exactly as it was.
TEST(PageSaveFailure, RealFailuresTouchNothing) {
  PageDir dir;
  mkdir((dir / "folder").c_str(), 0755);
  put(dir / "readonly.wml", "keep me");
  chmod((dir / "readonly.wml").c_str(), 0444);
  const std::string long_path = too_long_path(dir);
  // The read-only row holds for root too: the owner's write bit decides.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
  const PathFailure rows[] = {
      {"read_only_target", dir / "readonly.wml", 5, "File access denied"},
      {"directory", dir / "folder", 5, "File access denied"},
      {"fifo", dir / "fifo", 5, "File access denied"},
      {"device", "/dev/null", 5, "File access denied"},
      {"link_loop", dir / "loop1", 1000 + ELOOP, "I/O error 1040"},
      {"missing_folder", dir / "nowhere/page.wml", 3, "Invalid filename"},
      {"path_too_long", long_path, 3, "Invalid filename"},
  };
  const auto before = dir.names();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expect_failure([&] { wml::write_page(row.path, "new"); }, row.code, row.message, wml::FileStep::Open);
    EXPECT_EQ(dir.names(), before);
  }
  EXPECT_EQ(bytes_of(dir / "readonly.wml"), "keep me");
  EXPECT_EQ(mode_of(dir / "readonly.wml"), 0444u);
}

// A disk that fills up during the save leaves the old page whole and no
// temporary file behind (a 64 KiB file system, which only root can mount).
TEST(PageSaveFailure, FullDiskLeavesTheOldPageWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  PageDir dir;
  if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }  // even if a fault left a file open
  } unmount{dir.path()};
  const std::string old_page(20000, 'o');
  put(dir / "page.wml", old_page);
  try {
    wml::write_page(dir / "page.wml", std::string(200000, 'n'));
    ADD_FAILURE() << "a 200 KB page fitted on a 64 KiB disk";
  } catch (const wml::IoError& e) {
    EXPECT_EQ(e.code(), wml::io::kDiskFull);
    EXPECT_STREQ(e.what(), "I/O error 112");
    EXPECT_EQ(e.step(), wml::FileStep::Write);
  }
  EXPECT_EQ(bytes_of(dir / "page.wml"), old_page);
  EXPECT_EQ(dir.names(), std::set<std::string>{"page.wml"});

  // A page with a second name is rewritten in place, and the space for that is
  // reserved before the page is touched: it fails with the page whole.
  ASSERT_EQ(link((dir / "page.wml").c_str(), (dir / "other.wml").c_str()), 0);
  try {
    wml::write_page(dir / "page.wml", std::string(40000, 'n'));
    ADD_FAILURE() << "a page and its journal of 40 KB each fitted on a 64 KiB disk";
  } catch (const wml::IoError& e) {
    EXPECT_EQ(e.code(), wml::io::kDiskFull);
    EXPECT_STREQ(e.what(), "I/O error 112");
  }
  EXPECT_EQ(bytes_of(dir / "page.wml"), old_page);
  EXPECT_EQ(pagetest::lstat_of(dir / "other.wml").st_nlink, 2u);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"other.wml", "page.wml"}));
}

// The one table of codes and messages, with the codes of no name.
TEST(IoMessage, EveryCodeHasItsMessage) {
  const Failure rows[] = {
      {"missing_file", 2, "File not found"},
      {"bad_path", 3, "Invalid filename"},
      {"open_files", 4, "Too many open files"},
      {"access", 5, "File access denied"},
      {"short_read", 100, "Read beyond end of file"},
      {"short_write", 101, "Disk full"},
      {"numeric", 106, "Invalid numeric input"},
      {"memory", 8, "Out of memory"},
      {"sharing", 32, "I/O error 32"},
      {"disk_full", 112, "I/O error 112"},
      {"bad_name", 123, "I/O error 123"},
      {"eio", 1005, "I/O error 1005"},
  };
  for (const auto& row : rows) EXPECT_EQ(wml::io_message(row.code), row.message) << row.name;
}

// The system's errors as a page reports them; a code of no name can never be
// taken for one of the named ones.
TEST(IoCodeFromErrno, MapsSystemErrorsOntoPageCodes) {
  PageDir dir;
  struct Row {
    int err;
    int code;
  };
  const Row rows[] = {{EMFILE, 4},         {ENFILE, 4},   {EACCES, 5},       {EPERM, 5},
                      {EROFS, 5},          {EISDIR, 5},   {ETXTBSY, 32},     {EBUSY, 32},
                      {ENAMETOOLONG, 123}, {EILSEQ, 123}, {EINVAL, 123},     {ENOSPC, 112},
                      {EDQUOT, 112},       {ENOTDIR, 3},  {EIO, 1000 + EIO}, {EXDEV, 1000 + EXDEV}};
  for (const auto& row : rows) EXPECT_EQ(wml::io_code_from_errno(row.err, dir / "x"), row.code) << row.err;
  EXPECT_EQ(wml::io_code_from_errno(ENOENT, dir / "missing.wml"), 2);
  EXPECT_EQ(wml::io_code_from_errno(ENOENT, dir / "nowhere/missing.wml"), 3);
  EXPECT_EQ(wml::io_code_from_errno(ENOENT, "missing-here.wml"), 2);
}

}  // namespace
