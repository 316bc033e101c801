/*
 * Runs the path and permission helpers against real files, links, a pipe and SQLite databases made
 * in temporary folders, with many of the wanted results held in case tables. Some tests change
 * state that belongs to the whole process: HOME, the umask and the working folder. The latter two
 * are put back before any assertion, because a failed ASSERT leaves the test at once. The lock
 * checks rest on POSIX locks belonging to a process and an inode, not to a descriptor.
 */
#include "services/desktop/app/db_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "testing/proc_locks.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;

TEST(DefaultDBPath, LivesUnderTheHomeFolder) {
  setenv("HOME", "/home/ann", 1);
  Result<std::string> p = DefaultDBPath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "/home/ann/.hollvane/hollvane.db");
  // The first pass removes HOME and the second sets it to the empty string; both have to give the
  // same error.
  for (bool set_empty : {false, true}) {
    SCOPED_TRACE(set_empty);
    if (set_empty) setenv("HOME", "", 1); else unsetenv("HOME");
    Result<std::string> none = DefaultDBPath();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().Message(), "$HOME is not defined");
  }
}

// Private to the user whatever the umask: the folder holds the library.
TEST(CreateDBFolder, MakesEveryMissingParentPrivate) {
  testing::TempDir dir;
  // With a umask of 0 the modes on disk are just those asked for. Under a umask of 077 a folder
  // requested with 0777 would come out as 0700 and the test would pass by luck.
  mode_t old = umask(0);
  Error err = CreateDBFolder(dir.str() + "/a/b/.hollvane/hollvane.db");
  umask(old);
  ASSERT_FALSE(err) << err.Message();
  for (const char* rel : {"/a", "/a/b", "/a/b/.hollvane"}) {
    SCOPED_TRACE(rel);
    struct stat st;
    ASSERT_EQ(stat((dir.str() + rel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a/b/.hollvane/hollvane.db")) << "only the folder is made";
  EXPECT_FALSE(CreateDBFolder(dir.str() + "/a/b/.hollvane/hollvane.db")) << "an existing folder is fine";
}

TEST(CreateDBFolder, FailsWhereAFileBlocksTheWay) {
  testing::TempDir dir;
  dir.Write("blocker", "x");
  // The folder to be made is a regular file here. mkdir alone answers EEXIST for it ("File
  // exists"), while the test wants the words of ENOTDIR.
  Error err = CreateDBFolder(dir.str() + "/blocker/hollvane.db");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("Not a directory"), std::string::npos) << err.Message();
  EXPECT_EQ(testing::ReadFile(dir.path() / "blocker"), "x") << "the file is left alone";
}

TEST(CanonicalDBPath, KeepsTheNameOfADatabaseNotYetCreated) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "real/data");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The temporary folder may itself be reached through a link, so the wanted paths start from its
  // canonical form.
  std::string real = fs::canonical(dir.path() / "real").string();
  dir.Write("real/data/old.db", "");
  fs::create_symlink(dir.path() / "real/data/old.db", dir.path() / "real/data/alias.db");
  fs::create_symlink(dir.path() / "real/data/gone.db", dir.path() / "real/data/dangling.db");
  struct Case {
    std::string in;
    std::string want;  // empty: refused
  };
  // alias.db passes through two links: link leads to real and alias.db to old.db, which gives
  // real/data/old.db. dangling.db points to a name that is never created, unlike new.db, where no
  // entry stands at all.
  const Case cases[] = {
      {dir.str() + "/link/data/new.db", real + "/data/new.db"},  // first run: no file yet
      {dir.str() + "/link/data/../data/./new.db", real + "/data/new.db"},
      {dir.str() + "/link/data/old.db", real + "/data/old.db"},
      {dir.str() + "/link/data/alias.db", real + "/data/old.db"},
      {dir.str() + "/link/data/file:x?mode=memory", real + "/data/file:x?mode=memory"},
      {dir.str() + "/link/data/dangling.db", ""},
      {dir.str() + "/link/missing/new.db", ""},  // a -db folder is never created
      {dir.str() + "/link/data/", ""},
      {dir.str() + "/link/data/..", ""},
      {":memory:", ":memory:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = CanonicalDBPath(c.in);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << *got;
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "real/data/new.db")) << "nothing is created";
}

TEST(CanonicalDBPath, ResolvesRelativePathsAgainstTheWorkingFolder) {
  testing::TempDir dir;
  std::string real = fs::canonical(dir.path()).string();
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  // Passed on unchanged, this name would begin with the URI scheme; made absolute, it begins with
  // a slash.
  Result<std::string> got = CanonicalDBPath("file:new.db");
  fs::current_path(saved);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, real + "/file:new.db") << "never left in a form SQLite reads as a URI";
}

TEST(NoDatabaseReason, NamesWhatStandsAtThePath) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // null: nothing there
    const char* path;                            // below the temp folder
    std::string reason;
  };
  // Opening alone writes no header, because SQLite puts off touching the file; creating a table
  // makes it write the first page.
  const auto sqlite_file = [](const fs::path& p) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  // The three bytes "SQL" are how the header string of a SQLite file begins, so a match on a mere
  // prefix must not count as a database.
  const Case cases[] = {
      {"no folder", nullptr, "gone/x.db", "missing"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "x.db", "not a database"},
      {"a pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "x.db", "not a database"},
      {"text", [](const fs::path& p) { std::ofstream(p) << "family photos, not a database\n"; }, "x.db",
       "not a database"},
      {"a few bytes", [](const fs::path& p) { std::ofstream(p) << "SQL"; }, "x.db", "not a database"},
      // SQLite reads these two; whatever failed, it was none of the three.
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }, "x.db", ""},
      {"a database", sqlite_file, "x.db", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path p = dir.path() / c.path;
    if (c.make) c.make(p);
    // The pipe case also guards against a hang: a blocking open for reading waits on a pipe that
    // has no writer, so the kind of entry has to be found out first.
    EXPECT_EQ(NoDatabaseReason(p.string()), c.reason);
  }
}

// The library is narrowed while SQLite has it open: the narrowing must not
// take away the locks SQLite holds on the database and its shared memory,
// or another client could write beside it.
TEST(TightenPrivate, NarrowsTheLibraryAndKeepsTheLocksOfItsOpenConnection) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "data";
  fs::create_directory(folder);
  const fs::path db_path = folder / "library.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // WAL mode with a first write brings the "-wal" and "-shm" files into being, and the open
  // connection then keeps shared locks on the database and on the shared memory.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "not the library";
  const fs::path lock = db_path.string() + ".library-lock";
  const fs::path log = dir.path() / "hollvane.log";
  std::ofstream{lock};
  std::ofstream(log) << "{}\n";
  for (const fs::path& p : {folder, db_path, fs::path(db_path.string() + "-wal"), fs::path(db_path.string() + "-shm"),
                            outside}) {
    ::chmod(p.c_str(), fs::is_directory(p) ? 0755 : 0644);
  }
  // Loosened by hand, as anyone's umask or tool may.
  ::chmod(lock.c_str(), 0666);
  ::chmod(log.c_str(), 0666);
  fs::create_symlink(outside, folder / "linked");
  // Uses stat and not open: closing any descriptor of a file drops all POSIX locks the process
  // holds on that inode, so the check itself would destroy what it looks for.
  auto inode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const fs::path shm = db_path.string() + "-shm";
  // Both locks are confirmed beforehand, so that a missing lock after the narrowing can only have
  // been lost on the way.
  ASSERT_TRUE(testing::HoldsPosixLock(::getpid(), inode(db_path)));
  ASSERT_TRUE(testing::HoldsPosixLock(::getpid(), inode(shm)));

  std::vector<Tightened> changed =
      TightenPrivate({folder.string(), (folder / "linked").string()}, db_path.string(), {log.string()});
  std::vector<std::string> paths;
  // The modes are printed in decimal: 493 is 0755, 448 is 0700, 438 is 0666, 420 is 0644 and 384
  // is 0600. The wanted order is folders, then the extra files, then the database and its
  // companions.
  for (const Tightened& t : changed) paths.push_back(t.Path + " " + std::to_string(t.From) + ">" + std::to_string(t.To));
  EXPECT_EQ(paths, (std::vector<std::string>{folder.string() + " 493>448", log.string() + " 438>384",
                                             db_path.string() + " 420>384", db_path.string() + "-wal 420>384",
                                             shm.string() + " 420>384", lock.string() + " 438>384"}));
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(mode(outside), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read)
      << "a link is never followed";
  EXPECT_TRUE(testing::HoldsPosixLock(::getpid(), inode(db_path))) << "the database's lock was dropped";
  EXPECT_TRUE(testing::HoldsPosixLock(::getpid(), inode(shm))) << "the shared memory's lock was dropped";
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The thumbnails folder, loosened by hand in the ways people do or left
// 0750 by an older version, is narrowed with all it holds; what lies behind
// a private folder is out of reach and left as it is; a link is never
// followed.
TEST(TightenTree, NarrowsAnOpenedFolderWithAllItHolds) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  struct Case {
    const char* name;
    int top, sub, file;  // the modes they are given
    int want_top, want_sub, want_file;
    std::vector<std::string> folders;  // the folders told, below the scratch folder
    // At most 2, for the file in the subfolder and the stray one in the top folder; the links are
    // not counted. In "the top folder and files" the subfolder is private already and so not
    // listed, yet its file is still narrowed, because the top folder was open.
    int files;
  };
  // Only group and other bits go: 0555 becomes 0500 and 0444 becomes 0400, with no owner bit
  // added.
  const Case cases[] = {
      {"chmod -R go+rX", 0755, 0755, 0644, 0700, 0700, 0600, {"thumbnails", "thumbnails/ab"}, 2},
      {"chmod -R 777", 0777, 0777, 0666, 0700, 0700, 0600, {"thumbnails", "thumbnails/ab"}, 2},
      {"the top folder and files", 0755, 0700, 0644, 0700, 0700, 0600, {"thumbnails"}, 2},
      {"an older version's folders", 0750, 0750, 0600, 0700, 0700, 0600, {"thumbnails", "thumbnails/ab"}, 0},
      // Behind a private folder: out of others' reach, not looked at.
      {"a subfolder only", 0700, 0755, 0644, 0700, 0755, 0644, {}, 0},
      {"files only", 0700, 0700, 0644, 0700, 0700, 0644, {}, 0},
      {"already private", 0700, 0700, 0600, 0700, 0700, 0600, {}, 0},
      // The owner's own bits are the owner's choice.
      {"owner's bits kept", 0555, 0555, 0444, 0500, 0500, 0400, {"thumbnails", "thumbnails/ab"}, 2},
  };
  // Modes are set once everything is in place, since a 0555 folder takes no new entries from an
  // ordinary user. Both folders get 0700 at the end of each pass, because their contents could not
  // be deleted otherwise.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path top = dir.path() / "thumbnails";
    const fs::path sub = top / "ab";
    const fs::path file = sub / ("ab" + std::string(62, '0') + "_256.jpg");
    const fs::path loose = top / "stray.jpg";  // a file straight in the folder
    const fs::path outside = dir.path() / "outside.jpg";
    fs::create_directories(sub);
    for (const fs::path& p : {file, loose, outside}) std::ofstream(p) << "jpeg";
    fs::create_symlink(outside, sub / "linked.jpg");
    // This link leads back to the scratch folder that holds the thumbnails, so following it would
    // narrow that folder and walk in a circle.
    fs::create_directory_symlink(dir.path(), top / "cd");
    ::chmod(outside.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(file.c_str(), c.file);
    ::chmod(loose.c_str(), c.file);
    ::chmod(sub.c_str(), c.sub);
    ::chmod(top.c_str(), c.top);

    const TightenedTree got = TightenTree(top.string());
    std::vector<std::string> folders;
    // Works on the text of the paths alone and cuts off the scratch folder's changing name,
    // leaving for example "thumbnails/ab".
    for (const Tightened& t : got.Folders) folders.push_back(fs::path(t.Path).lexically_relative(dir.path()).string());
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(got.Files, c.files);
    EXPECT_EQ(mode(top), c.want_top);
    EXPECT_EQ(mode(sub), c.want_sub);
    EXPECT_EQ(mode(file), c.want_file);
    EXPECT_EQ(mode(loose), c.want_file);
    EXPECT_EQ(mode(outside), 0644) << "a link is never followed";
    EXPECT_EQ(mode(dir.path()), 0755) << "a link to a folder is never followed";
    ::chmod(top.c_str(), 0700);
    ::chmod(sub.c_str(), 0700);
  }
  EXPECT_EQ(TightenTree("/nonexistent/thumbnails").Folders.size(), 0u);
}

}  // namespace
}  // namespace hollvane::app
