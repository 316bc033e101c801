// Runs the built executable the way a user does, in a private home folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>

#include "core/build_stamp.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/migrations/source.h"
#include "services/desktop/app/run.h"
#include "testing/db_fixtures.h"
#include "testing/fs_mounts.h"
#include "testing/image_fixtures.h"
#include "testing/proc_locks.h"
#include "testing/temp_dir.h"
#include "testing/ui_xvfb.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  bool timed_out = false;  // still running at the limit, then killed
  std::string out, err;
};

struct Launch {
  std::string cwd = "";  // the working folder; empty: the scratch folder
  // Without root's capabilities that override file permissions, so that a
  // read-only file means something when the tests run as root.
  bool without_file_override = false;
  bool display = false;
  std::chrono::seconds limit = std::chrono::seconds(120);
};

// A started run of the program; its standard output and error go to files
// of the scratch folder named after `tag`.
struct Started {
  pid_t pid = -1;
  std::string out_path, err_path;
};

// Starts the program with an argument vector (no shell in between) and a
// minimal environment whose HOME is `home`; the X display is passed on when
// asked and this test runs under one.
Started StartProgram(const std::vector<std::string>& args, const std::string& home, const fs::path& scratch,
                     const Launch& launch = {}, const std::string& tag = "") {
  std::string exe = std::string(HOLLVANE_BINARY_DIR) + "/hollvane";
  std::vector<char*> argv{exe.data()};
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home;
  std::string path_var = "PATH=/usr/bin:/bin";
  std::string lang_var = "LANG=C";
  std::vector<char*> envp{home_var.data(), path_var.data(), lang_var.data()};
  if (home.empty()) envp.erase(envp.begin());
  std::vector<std::string> passed;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    const char* v = std::getenv(name);
    if (launch.display && v != nullptr) passed.push_back(std::string(name) + "=" + v);
  }
  for (std::string& v : passed) envp.push_back(v.data());
  envp.push_back(nullptr);

  Started started;
  started.out_path = (scratch / ("stdout" + tag)).string();
  started.err_path = (scratch / ("stderr" + tag)).string();
  const std::string cwd = launch.cwd.empty() ? scratch.string() : launch.cwd;
  // Only async-signal-safe calls between fork and exec.
  pid_t pid = fork();
  if (pid < 0) return started;
  if (pid == 0) {
    int out = ::open(started.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    if (launch.without_file_override) {
      // Gone from the bounding set, they are not regained by the exec.
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(126);
      }
    }
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  started.pid = pid;
  return started;
}

// Waits for a started run; one still going after `limit` is killed.
Outcome WaitProgram(const Started& started, std::chrono::seconds limit) {
  Outcome got;
  if (started.pid < 0) return got;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(started.pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      got.timed_out = true;
      kill(started.pid, SIGKILL);
      waitpid(started.pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  got.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  got.out = testing::ReadFile(started.out_path);
  got.err = testing::ReadFile(started.err_path);
  return got;
}

Outcome RunProgram(const std::vector<std::string>& args, const std::string& home, const fs::path& scratch,
                   const Launch& launch = {}) {
  return WaitProgram(StartProgram(args, home, scratch, launch), launch.limit);
}

// True when there is a display to open windows on; otherwise runs this test
// again under xvfb-run and answers false (the caller then returns).
bool WithDisplay() {
  if (std::getenv("DISPLAY") != nullptr) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  testing::RerunUnderXvfb(std::string(info->test_suite_name()) + "." + info->name());
  return false;
}

class Executable : public ::testing::Test {
 protected:
  // Without a display: the run ends where the window would open.
  Outcome Run(const std::vector<std::string>& args, const Launch& launch = {}) {
    return RunProgram(args, home_.str(), scratch_.path(), launch);
  }
  // With the display: the window opens (use -scan-and-exit to let it end).
  Outcome RunWindowed(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return RunProgram(args, home_.str(), scratch_.path(), Launch{.display = true, .limit = limit});
  }
  testing::TempDir home_;
  testing::TempDir scratch_;  // working folder and captured output
};

TEST_F(Executable, VersionAndEnvironmentAnswerAndCreateNothing) {
  Outcome version = Run({"-version", "-environment"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
  EXPECT_EQ(version.out, std::string(core::Version) + " " + core::RunBuild() + " " + core::RunCommit() + " " +
                             ToolchainVersion() + "\n");

  Outcome env = Run({"--environment"});
  ASSERT_EQ(env.status, 0) << env.err;
  nlohmann::json doc = nlohmann::json::parse(env.out);
  EXPECT_EQ(doc["database"], home_.str() + "/.hollvane/hollvane.db");
  EXPECT_EQ(doc["mode"], "release");
  EXPECT_TRUE(fs::is_empty(home_.path())) << "no folder for -version or -environment";
}

TEST_F(Executable, OddDatabaseNamesAreOnlyData) {
  // Shell syntax in the value must never run: it is one argument, printed back.
  std::string odd = scratch_.str() + "/x; touch pwned $(touch pwned2) `touch pwned3`.db";
  Outcome env = Run({"-environment", "-db=" + odd});
  ASSERT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(nlohmann::json::parse(env.out)["database"], odd);
  for (const char* f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(scratch_.path() / f)) << f;
}

TEST_F(Executable, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of hollvane:\n"},
      {{"-db"}, 2, "flag needs an argument: -db\n"},
      {{"-h"}, 0, "Usage of hollvane:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err.rfind(c.err_start, 0), 0u) << got.err;
    EXPECT_EQ(got.out, "");
  }
  Outcome no_home = RunProgram({}, "", scratch_.path());
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "$HOME is not defined\n");
}

// The schema version recorded in a database file, as "version,dirty".
std::string SchemaVersion(const fs::path& db_path) {
  sqlite3* db = nullptr;
  std::string row;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT version || ',' || dirty FROM schema_migrations",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] ? values[0] : "";
          return 0;
        },
        &row, nullptr);
  }
  sqlite3_close(db);
  return row;
}

// A database file in rollback-journal mode, filled by `sql`.
void MakeDatabase(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

std::string LastSchemaVersion() {
  auto all = migrations::EmbeddedMigrations();
  return all.ok() && !all.value().empty() ? std::to_string(all.value().back().version) + ",0" : "";
}

TEST_F(Executable, PlainRunMigratesTheDefaultDatabaseAndLogsTheStart) {
  if (!WithDisplay()) return;
  Outcome got = RunWindowed({"-scan-and-exit"});
  ASSERT_EQ(got.status, 0) << got.err;
  fs::path db_path = home_.path() / ".hollvane/hollvane.db";
  EXPECT_EQ(SchemaVersion(db_path), LastSchemaVersion());

  // The log file holds JSON lines; one is the start with its attributes.
  std::string log = testing::ReadFile(home_.path() / ".hollvane/logs/hollvane.log");
  bool started = false;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    nlohmann::json line = nlohmann::json::parse(log.substr(begin, end - begin), nullptr, false);
    begin = end + 1;
    if (!line.is_object() || line.value("msg", "") != "Starting") continue;
    started = true;
    EXPECT_EQ(line["version"], core::Version);
    EXPECT_EQ(line["build"], core::RunBuild());
    EXPECT_EQ(line["mode"], "release");
  }
  EXPECT_TRUE(started) << log;

  // A second start finds the database at the last version and changes nothing.
  Outcome again = RunWindowed({"-scan-and-exit"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(SchemaVersion(db_path), LastSchemaVersion());
}

// The library holds people's names, notes, face embeddings and, when it is
// protected, what a password guesser needs: it is the user's alone, also
// under the usual umask 022 and when an older version left it readable.
TEST_F(Executable, TheLibraryIsPrivateToItsUser) {
  const fs::path data = home_.path() / ".hollvane";
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  const mode_t saved = ::umask(022);
  Outcome first = Run({});  // no display: the run ends where the window would open
  ASSERT_TRUE(fs::exists(data / "hollvane.db")) << first.err;
  EXPECT_EQ(mode(data), 0700);
  EXPECT_EQ(mode(data / "hollvane.db"), 0600);
  EXPECT_EQ(mode(data / "logs"), 0700);
  EXPECT_EQ(mode(data / "logs" / "hollvane.log"), 0600);

  // As an older version left them.
  for (const fs::path& p : {data, data / "logs"}) ::chmod(p.c_str(), 0755);
  ::chmod((data / "hollvane.db").c_str(), 0644);
  std::ofstream(data / "hollvane.db-wal").flush();
  ::chmod((data / "hollvane.db-wal").c_str(), 0644);
  // Thumbnails opened to others by hand (chmod -R go+rX).
  const fs::path thumbs = data / "thumbnails";
  const fs::path thumb = thumbs / "ab" / ("ab" + std::string(62, '0') + "_256.jpg");
  fs::create_directories(thumb.parent_path());
  std::ofstream(thumb) << "jpeg";
  for (const fs::path& p : {thumbs, thumb.parent_path()}) ::chmod(p.c_str(), 0755);
  ::chmod(thumb.c_str(), 0644);
  Outcome second = Run({});
  ::umask(saved);
  EXPECT_EQ(mode(data), 0700) << second.err;
  EXPECT_EQ(mode(data / "logs"), 0700);
  EXPECT_EQ(mode(data / "hollvane.db"), 0600);
  EXPECT_EQ(mode(thumbs), 0700);
  EXPECT_EQ(mode(thumb.parent_path()), 0700);
  EXPECT_EQ(mode(thumb), 0600);
  std::map<std::string, std::string> tightened;  // path -> "from to"
  int thumbs_tightened = 0;
  std::istringstream log(testing::ReadFile(data / "logs" / "hollvane.log"));
  for (std::string line; std::getline(log, line);) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    if (record.value("msg", "") == "tightened permissions of thumbnails" &&
        record.value("folder", "") == thumbs.string()) {
      thumbs_tightened += record.value("files", 0);
    }
    if (record.value("msg", "") != "tightened permissions") continue;
    tightened[record.value("path", "")] = record.value("from", "") + " " + record.value("to", "");
  }
  EXPECT_EQ(thumbs_tightened, 1);
  // SQLite makes the shared-memory file while it opens the database, with
  // the database's mode of then; it is narrowed with the rest.
  const std::string shm = (data / "hollvane.db-shm").string();
  if (tightened.count(shm)) {
    EXPECT_EQ(tightened[shm], "0644 0600");
    tightened.erase(shm);
  }
  EXPECT_EQ(mode(data / "hollvane.db-shm"), fs::exists(data / "hollvane.db-shm") ? 0600 : -1);
  EXPECT_EQ(tightened, (std::map<std::string, std::string>{{data.string(), "0755 0700"},
                                                           {(data / "logs").string(), "0755 0700"},
                                                           {(data / "hollvane.db").string(), "0644 0600"},
                                                           {(data / "hollvane.db-wal").string(), "0644 0600"},
                                                           {thumbs.string(), "0755 0700"},
                                                           {thumb.parent_path().string(), "0755 0700"}}));
}

// A disk with no room left before the first run: the user is told so, and
// no empty database is left for the next start to take as the library.
TEST_F(Executable, AFullDiskBeforeTheFirstRunIsToldAndLeavesNoDatabase) {
  testing::PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "no private mount namespace";
  const fs::path home = home_.path() / "full";
  fs::create_directories(home);
  ASSERT_TRUE(mounts.Tmpfs(home.string(), "256k"));
  {
    std::ofstream filler(home / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  Outcome got = RunProgram({}, home.string(), scratch_.path());
  const fs::path db = home / ".hollvane" / "hollvane.db";
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "no database at " + db.string() + ": the disk is full\n");
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db.string() + "-shm"));
}

// Room for the database but not for all its tables: the half-made library
// is taken away again, so that the first start with room to spare sets up
// a library of its own instead of refusing a dirty schema for ever.
TEST_F(Executable, AFirstRunThatRunsOutOfRoomMidwayLeavesNothingToRefuseLater) {
  testing::PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "no private mount namespace";
  const fs::path home = home_.path() / "full";
  fs::create_directories(home);
  ASSERT_TRUE(mounts.Tmpfs(home.string(), "1m"));
  {
    // Leaves about 300 KiB: more than the empty database, less than its
    // tables and their journal.
    std::ofstream filler(home / "filler", std::ios::binary);
    const std::string block(700 * 1024, 'x');
    ASSERT_TRUE(filler.write(block.data(), static_cast<std::streamsize>(block.size())));
  }
  const fs::path db = home / ".hollvane" / "hollvane.db";
  Outcome cut = RunProgram({}, home.string(), scratch_.path());
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("disk is full"), std::string::npos) << cut.err;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(db.string() + suffix)) << suffix;
  }

  fs::remove(home / "filler");
  RunProgram({}, home.string(), scratch_.path());  // ends where the window would open
  EXPECT_EQ(SchemaVersion(db), LastSchemaVersion());
}

TEST_F(Executable, GivenPathIsUsedAsItIs) {
  if (!WithDisplay()) return;
  // Odd characters in the path are only part of the file name.
  fs::path odd = scratch_.path() / "x; touch pwned $(touch pwned2) 'q' \"d\" ?mode=ro#.db";
  Outcome got = RunWindowed({"-scan-and-exit", "-db", odd.string()});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(SchemaVersion(odd), LastSchemaVersion());
  for (const char* f : {"pwned", "pwned2"}) EXPECT_FALSE(fs::exists(scratch_.path() / f)) << f;
  EXPECT_FALSE(fs::exists(home_.path() / ".hollvane/hollvane.db"));

  fs::path missing_folder = home_.path() / "elsewhere/x.db";
  Outcome none = Run({"-db", missing_folder.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "no database at " + missing_folder.string() + ": missing\n");
  EXPECT_FALSE(fs::exists(home_.path() / "elsewhere")) << "the folder of a -db path is never created";
}

// What a refused run must leave alone: every entry of a folder with its
// bytes, mode and modification time.
struct Entry {
  std::string bytes;
  fs::perms mode{};
  fs::file_time_type mtime{};
  bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> Snapshot(const fs::path& dir) {
  std::map<std::string, Entry> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    Entry entry{e.is_regular_file() ? testing::ReadFile(e.path()) : "", e.symlink_status().permissions(),
                fs::last_write_time(e.path())};
    out[fs::relative(e.path(), dir).string()] = entry;
  }
  return out;
}

std::vector<std::string> Names(const std::map<std::string, Entry>& snapshot) {
  std::vector<std::string> out;
  for (const auto& [name, entry] : snapshot) out.push_back(name);
  return out;
}

// Fills "%p" with the database path.
std::string Fill(std::string text, const fs::path& db) {
  for (size_t at; (at = text.find("%p")) != std::string::npos;) text.replace(at, 2, db.string());
  return text;
}

TEST_F(Executable, BadDatabaseIsRefusedAndLeftAsItWas) {
  const std::string dirty =
      "CREATE TABLE schema_migrations (version uint64,dirty bool); INSERT INTO schema_migrations VALUES (3, 1);"
      "CREATE TABLE albums (id INTEGER PRIMARY KEY, path TEXT);";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string err;  // standard error, see Fill
    Launch launch = {};
  };
  const Case cases[] = {
      {"not a database", [](const fs::path& p) { std::ofstream(p) << "family photos, not a database\n"; },
       "no database at %p: not a database\n"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "no database at %p: not a database\n"},
      {"a read-only file",
       [](const fs::path& p) {
         MakeDatabase(p, "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('keep');");
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
       },
       "no database at %p: read-only\n", Launch{.without_file_override = true}},
      // Readable by nobody: it may well be writable, it is no read-only file.
      {"an unreadable file",
       [](const fs::path& p) {
         MakeDatabase(p, "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('keep');");
         fs::permissions(p, fs::perms::owner_write);
       },
       "no database at %p: unreadable\n", Launch{.without_file_override = true}},
      {"a dirty schema version", [&](const fs::path& p) { MakeDatabase(p, dirty); },
       "migrate %p: Dirty database version 3. Fix and force version.\n"},
      {"a dirty schema version in WAL mode",
       [&](const fs::path& p) { MakeDatabase(p, "PRAGMA journal_mode=WAL;" + dirty); },
       "migrate %p: Dirty database version 3. Fix and force version.\n"},
      {"schema_migrations of an earlier edition",
       [](const fs::path& p) {
         MakeDatabase(p, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY);"
                         "INSERT INTO schema_migrations VALUES (3);");
       },
       "migrate %p: " + migrations::ErrLegacySchemaMigrations.Message() + ": no such column: dirty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path p = fs::canonical(dir.path()) / "hollvane.db";
    c.make(p);
    const auto before = Snapshot(dir.path());
    Outcome got = Run({"-db=" + p.string()}, c.launch);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, Fill(c.err, p));
    auto after = Snapshot(dir.path());
    // A refusal of the schema is confirmed under the library lock, whose
    // empty lock file may now exist; nothing else may appear or change.
    after.erase("hollvane.db.library-lock");
    EXPECT_EQ(Names(after), Names(before));
    EXPECT_TRUE(after == before) << "a file was changed";
  }
}

TEST_F(Executable, OddDatabaseValuesNameOnlyThemselves) {
  if (!WithDisplay()) return;
  const std::string names[] = {
      "with space 'single' \"double\".db",
      "x.db?mode=memory",
      "file:x.db",
      "file:x.db?mode=ro&vfs=unix-none",
      "x.db?cache=shared&immutable=1",
      "x.db#fragment",
      "%78.db",
      "-x.db",
      "line\nbreak.db",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    // A database that a URI reading of the name would reach instead.
    MakeDatabase(dir.path() / "x.db", "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('keep');");
    std::ofstream(dir.path() / name) << "family photos, not a database\n";
    const auto before = Snapshot(dir.path());

    Outcome bad = Run({"-db", name}, Launch{.cwd = dir.str()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "no database at " + name + ": not a database\n");
    EXPECT_TRUE(Snapshot(dir.path()) == before) << "a file was changed";

    // Once the name is free, the run makes exactly that file.
    fs::remove(dir.path() / name);
    Outcome good = RunProgram({"-db", name, "-scan-and-exit"}, home_.str(), scratch_.path(),
                              Launch{.cwd = dir.str(), .display = true});
    EXPECT_EQ(good.status, 0) << good.err;
    auto after = Snapshot(dir.path());  // before a reader of its own adds -shm and -wal
    EXPECT_EQ(SchemaVersion(dir.path() / name), LastSchemaVersion());
    EXPECT_TRUE(after["x.db"] == before.at("x.db")) << "the other database was touched";
    std::vector<std::string> want = {name, name + ".library-lock", "x.db"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(after), want);
  }
}

// Another copy of the program keeps the library lock (here: this test
// process holds it) for longer than the start-up waits.
// Another program keeps the database itself locked past the busy time-out.
TEST_F(Executable, DatabaseLockedByAnotherProgramIsRefusedUnchanged) {
  testing::TempDir dir;
  const fs::path p = fs::canonical(dir.path()) / "hollvane.db";
  MakeDatabase(p, "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('keep');");
  const auto before = Snapshot(dir.path());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Outcome got = Run({"-db", p.string()});
  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "no database at " + p.string() + "\n");
  EXPECT_TRUE(Snapshot(dir.path()) == before) << "a file was changed";
}

TEST_F(Executable, NewerSchemaIsRefusedAndLeftAsItWas) {
  auto all = migrations::EmbeddedMigrations();
  ASSERT_TRUE(all.ok() && !all->empty());
  const std::string last = std::to_string(all->back().version);
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    testing::TempDir dir;
    const fs::path p = fs::canonical(dir.path()) / "newer.db";
    MakeDatabase(p, std::string("PRAGMA journal_mode=") + mode +
                        "; CREATE TABLE schema_migrations (version uint64, dirty bool);"
                        "INSERT INTO schema_migrations VALUES (999999, 0); CREATE TABLE from_the_future (x INTEGER);");
    const auto before = Snapshot(dir.path());
    Outcome got = Run({"-db", p.string()});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "migrate " + p.string() + ": schema version 999999 is newer than this " +
                           "hollvane knows (" + last + "): " + migrations::ErrSchemaNewer.Message() + "\n");
    auto after = Snapshot(dir.path());
    after.erase("newer.db.library-lock");  // the refusal is confirmed under the lock
    EXPECT_EQ(Names(after), Names(before));
    EXPECT_TRUE(after == before) << "a file was changed";
    EXPECT_EQ(SchemaVersion(p), "999999,0");
  }
}

// Runs one SQL statement on the database file and answers the first column
// of its first row.
std::string Query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string row = "<none>";
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);  // a writer may be mid-commit
    char* msg = nullptr;
    int rc = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] ? values[0] : "<null>";
          return 0;
        },
        &row, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
    sqlite3_free(msg);
  }
  sqlite3_close(db);
  return row;
}

TEST_F(Executable, NoDisplayIsAClearErrorAndTheDatabaseIsReady) {
  Outcome got = Run({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err.rfind("open window: ", 0), 0u) << got.err;
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  EXPECT_EQ(SchemaVersion(home_.path() / ".hollvane/hollvane.db"), LastSchemaVersion());
}

// A home whose database knows one album: a folder of three generated photos.
class ExecutableWithAlbum : public Executable {
 protected:
  void SetUp() override {
    album_ = home_.path() / "Pictures/Summer";
    fs::create_directories(album_ / "beach");
    for (const char* name : {"a.jpg", "b.jpg", "beach/c.jpg"}) {
      testing::Bytes jpeg = testing::Encode(testing::GradientImage(64, 48), "jpeg");
      std::ofstream(album_ / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    fs::create_directories(db_.parent_path());
    // Migrate it as the program does, then register the album.
    Outcome first = Run({});
    ASSERT_EQ(SchemaVersion(db_), LastSchemaVersion()) << first.err;
    Query(db_, "INSERT INTO albums (path, title, created_at) VALUES ('" + album_.string() +
                   "', 'Summer', '2026-01-02T03:04:05Z')");
  }
  // `n` photos of their own in the folder `rel` of the album.
  void AddPhotos(const std::string& rel, int n) {
    fs::create_directories(album_ / rel);
    for (int i = 0; i < n; ++i) {
      std::ofstream(album_ / rel / (std::to_string(i) + ".jpg"), std::ios::binary) << testing::SeededJpeg(i + 10);
    }
  }
  fs::path db_ = home_.path() / ".hollvane/hollvane.db";
  fs::path album_;
};

TEST_F(ExecutableWithAlbum, ScanAndExitQuitsAfterTheStartUpPreparation) {
  if (!WithDisplay()) return;
  Outcome got = RunWindowed({"-scan-and-exit"});
  ASSERT_FALSE(got.timed_out) << "the window did not close after the preparation";
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(Query(db_, "SELECT title || ' ' || path FROM albums"), "Summer " + album_.string());
  // The start-up rescan recorded the three photos and the album's scan time.
  EXPECT_EQ(Query(db_, "SELECT group_concat(rel_path, ' ') FROM (SELECT rel_path FROM photos ORDER BY rel_path)"),
            "a.jpg b.jpg beach/c.jpg");
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM photos WHERE width = 64 AND height = 48 AND length(file_hash) = 64"),
            "3");
  EXPECT_NE(Query(db_, "SELECT ifnull(scanned_at, '-') FROM albums"), "-");
  std::string log = testing::ReadFile(home_.path() / ".hollvane/logs/hollvane.log");
  EXPECT_EQ(log.find("startup:"), std::string::npos) << log;
}

TEST_F(ExecutableWithAlbum, LibraryHeldByAnotherInstanceIsNotTouched) {
  if (!WithDisplay()) return;
  const std::string scopes = "SELECT generation || ifnull(token, '-') FROM library_write_scope";
  const std::string before = Query(db_, scopes) + " " + Query(db_, "SELECT ifnull(scanned_at, '-') FROM albums");
  testing::DbLockHolderProcess other(db_.string());
  ASSERT_TRUE(other.holding());
  // The preparation cannot start: -scan-and-exit ends with the reason.
  Outcome got = RunWindowed({"-scan-and-exit"}, std::chrono::seconds(60));
  other.Release();
  EXPECT_FALSE(got.timed_out) << "-scan-and-exit did not end";
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "scan-and-exit: the library is in use by another running Hollvane: close it, then try again\n");
  std::string log = testing::ReadFile(home_.path() / ".hollvane/logs/hollvane.log");
  EXPECT_NE(log.find("startup: library in use"), std::string::npos) << log;
  EXPECT_EQ(Query(db_, scopes) + " " + Query(db_, "SELECT ifnull(scanned_at, '-') FROM albums"), before)
      << "nothing was written";
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM photos"), "0");
}

TEST_F(ExecutableWithAlbum, ScanAndExitFailsWhenAnAlbumScanFails) {
  if (!WithDisplay()) return;
  // A move journal that recovery cannot finish blocks the album's scan.
  Query(db_, "INSERT INTO library_moves VALUES ('JJJJ', (SELECT id FROM albums), 1, 'prepared', '{}')");
  Outcome got = RunWindowed({"-scan-and-exit"});
  ASSERT_FALSE(got.timed_out);
  EXPECT_EQ(got.status, 1);
  const std::string start = "scan-and-exit: 1 of 1 album scans failed: " + album_.string() + ": ";
  EXPECT_EQ(got.err.rfind(start, 0), 0u) << got.err;
  EXPECT_GT(got.err.size(), start.size() + 1) << "the cause is named";
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
}

// Damage in the library is found before anything is written into it: the
// run that only scans ends with which file is damaged and what to do, and
// leaves the file exactly as it was (no diagnostics, no write scope, no
// page). A zeroed index root was once passed over in silence, a header the
// engine cannot read once ended the run with "no database" and no window,
// and a changed index key, which only the full check sees, was written into:
// it is found in the same run, after the scan has begun to write.
TEST_F(ExecutableWithAlbum, ADamagedLibraryIsToldAndNotWrittenInto) {
  if (!WithDisplay()) return;
  Outcome first = RunWindowed({"-scan-and-exit"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(Query(db_, "SELECT count(*) FROM photos"), "3");
  const int64_t page_size = std::stoll(Query(db_, "PRAGMA page_size"));
  const fs::path sound = scratch_.path() / "sound.db";
  fs::copy_file(db_, sound);
  auto zero = [&](int64_t at, int64_t bytes) {
    const int fd = ::open(db_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string zeros(static_cast<size_t>(bytes), '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), at), bytes);
    ::close(fd);
  };
  auto zero_page_of = [&](const std::string& root_of) {
    return [&, root_of] {
      const int64_t page = std::stoll(Query(db_, "SELECT rootpage FROM sqlite_schema WHERE name = '" + root_of + "'"));
      ASSERT_GT(page, 1);
      zero((page - 1) * page_size, page_size);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* found = "";  // what the check's words name
    // Found by the full check, which lets writes go on meanwhile: the -wal
    // may hold what came before its verdict.
    bool written_before = false;
  };
  const Case cases[] = {
      {"a zeroed page of the photos table", zero_page_of("photos")},
      {"a zeroed index root", zero_page_of("photos_file_hash")},
      {"a zeroed header", [&] { zero(0, 100); }},
      {"a zeroed first page", [&] { zero(0, page_size); }},
      {"a file cut short", [&] { fs::resize_file(db_, fs::file_size(db_) / 2); }},
      {"a changed index key",
       [&] {
         ASSERT_TRUE(testing::ChangeIndexKey(db_.string(), "photos_file_hash",
                                             Query(db_, "SELECT file_hash FROM photos WHERE rel_path = 'b.jpg'")));
         AddPhotos("more", 40);  // for the scan to write
       },
       "missing from index photos_file_hash", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
    fs::copy_file(sound, db_);
    c.damage();
    if (HasFatalFailure()) return;
    const std::string before = testing::ReadFile(db_);
    Outcome got = RunWindowed({"-scan-and-exit"});
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err.rfind("scan-and-exit: the library database " + db_.string() + " is damaged (", 0), 0u)
        << got.err;
    EXPECT_NE(got.err.find("nothing more is written to it"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("put a backup copy of the library database in its place"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find(c.found), std::string::npos) << got.err;
    EXPECT_TRUE(testing::ReadFile(db_) == before) << "the damaged library was written";
    if (!c.written_before) {
      EXPECT_FALSE(fs::exists(db_.string() + "-wal") && fs::file_size(db_.string() + "-wal") > 0)
          << "writes went into the -wal";
    }
    std::string log = testing::ReadFile(home_.path() / ".hollvane/logs/hollvane.log");
    EXPECT_NE(log.find("library database damaged"), std::string::npos) << log;
  }
}

int64_t PhotoCount(const fs::path& db) {
  const std::string n = Query(db, "SELECT count(*) FROM photos");
  return n.empty() || n[0] == '<' ? -1 : std::stoll(n);
}

// Polls the photo count with outside reads (each one a client that opens and
// closes the database) until it reaches `rows` or `limit` passes.
int64_t PhotosOnceAtLeast(const fs::path& db, int64_t rows, std::chrono::seconds limit, pid_t running) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int64_t n = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    n = PhotoCount(db);
    if (n >= rows) break;
    // An instance that has ended writes no more; it stays unreaped for its waiter.
    siginfo_t info{};
    if (running > 0 && waitid(P_PID, running, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

// A scanning instance that a test must stop, stopped for good whatever the
// test's assertions do.
struct ScanningInstance {
  Started run;
  ~ScanningInstance() {
    if (run.pid <= 0) return;
    ::kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
  }
  // Waits for the end; the wait status, or -1 after `limit` (then killed).
  int Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    while (waitpid(run.pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.pid = -1;
    return wstatus;
  }
};

// While one instance scans, outside clients come and go: a plain reader and
// a second instance. Neither may take the write-ahead log from under the
// scan, and a kill of the scanning instance keeps every committed photo.
TEST_F(ExecutableWithAlbum, OutsideClientsDuringAScanAndAKillLoseNoCommittedPhoto) {
  if (!WithDisplay()) return;
  constexpr int kPhotos = 1200;
  AddPhotos("many", kPhotos);
  const std::string wal = db_.string() + "-wal";
  struct stat st;
  ASSERT_EQ(::stat(db_.c_str(), &st), 0);

  // A failed assertion must not leave the instance running.
  ScanningInstance scanning{
      StartProgram({"-scan-and-exit"}, home_.str(), scratch_.path(), Launch{.display = true}, "-scanning")};
  ASSERT_GT(scanning.run.pid, 0);
  ASSERT_GE(PhotosOnceAtLeast(db_, 30, std::chrono::seconds(60), -1), 30) << "the scan did not start";
  // Hold the scan still, so that the outside clients surely meet it.
  ASSERT_EQ(::kill(scanning.run.pid, SIGSTOP), 0);
  const int64_t committed = PhotoCount(db_);
  EXPECT_TRUE(testing::HoldsPosixLock(scanning.run.pid, st.st_ino))
      << "the scanning instance lost its lock on the database";
  EXPECT_TRUE(fs::exists(wal)) << "an outside reader took the -wal file away";

  Outcome second = RunWindowed({"-scan-and-exit"}, std::chrono::seconds(60));
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "scan-and-exit: the library is in use by another running Hollvane: close it, then try again\n");
  EXPECT_TRUE(fs::exists(wal)) << "the second instance took the -wal file away";
  EXPECT_TRUE(testing::HoldsPosixLock(scanning.run.pid, st.st_ino));

  ASSERT_EQ(::kill(scanning.run.pid, SIGCONT), 0);
  const int64_t later = PhotosOnceAtLeast(db_, committed + 30, std::chrono::seconds(60), scanning.run.pid);
  EXPECT_GE(later, committed + 1) << "the scan's later commits are not seen";
  ::kill(scanning.run.pid, SIGKILL);
  scanning.Wait(std::chrono::seconds(10));
  const int64_t kept = PhotoCount(db_);
  EXPECT_GE(kept, later) << "committed photos were lost";
  EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), "ok");
}

// The database, its -wal and its -shm as they are on disk: each one's bytes,
// or "<none>".
std::map<std::string, std::string> LibraryFiles(const fs::path& db) {
  std::map<std::string, std::string> out;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = db.string() + suffix;
    out[suffix] = fs::exists(file) ? testing::ReadFile(file) : "<none>";
  }
  return out;
}

// A scan of the library at `db` (HOME `home`) killed with SIGKILL once it
// has committed photos; its files are then copied to `image` as the kill
// left them. The photos committed before the kill, as an outside reader saw
// them.
int64_t KilledMidScan(const fs::path& home, const fs::path& db, const fs::path& scratch, const fs::path& image) {
  const int64_t before = PhotoCount(db);
  ScanningInstance scanning{StartProgram({"-db", db.string(), "-scan-and-exit"}, home.string(), scratch,
                                         Launch{.display = true}, "-killed")};
  EXPECT_GT(scanning.run.pid, 0);
  const int64_t seen = PhotosOnceAtLeast(db, before + 30, std::chrono::seconds(60), scanning.run.pid);
  EXPECT_GE(seen, before + 30) << "the scan did not start";
  ::kill(scanning.run.pid, SIGKILL);
  scanning.Wait(std::chrono::seconds(10));
  fs::create_directories(image);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::copy_file(db.string() + suffix, image / ("hollvane.db" + std::string(suffix)));
  }
  EXPECT_GT(fs::file_size(image / "hollvane.db-wal"), 0u) << "the kill left no -wal";
  return seen;
}

// A -wal left by a run that was killed is applied only to the library it
// was written for: this library's own, with or without its -shm, keeps
// every photo committed before the kill; another library's, and this
// library's beside an older copy of its file (a backup put back with the
// -wal left beside it), are refused with which file to move, and the
// database, its -wal and its -shm keep every byte.
TEST_F(ExecutableWithAlbum, ALeftoverWalIsAppliedOnlyToTheLibraryItWasWrittenFor) {
  if (!WithDisplay()) return;
  ASSERT_EQ(RunWindowed({"-scan-and-exit"}).status, 0);
  const fs::path older = scratch_.path() / "older.db";
  fs::copy_file(db_, older);
  AddPhotos("more", 5);
  ASSERT_EQ(RunWindowed({"-scan-and-exit"}).status, 0);
  AddPhotos("many", 1500);
  const fs::path ours = scratch_.path() / "ours";
  const int64_t committed = KilledMidScan(home_.path(), db_, scratch_.path(), ours);

  // Another family's library, killed in its first scan.
  testing::TempDir other_home;
  const fs::path other_db = other_home.path() / ".hollvane/hollvane.db";
  const fs::path other_album = other_home.path() / "Pictures/Winter";
  fs::create_directories(other_album);
  for (int i = 0; i < 800; ++i) {
    std::ofstream(other_album / (std::to_string(i) + ".jpg"), std::ios::binary) << testing::SeededJpeg(i + 5000);
  }
  fs::create_directories(other_db.parent_path());
  RunProgram({}, other_home.str(), scratch_.path());
  ASSERT_EQ(SchemaVersion(other_db), LastSchemaVersion());
  Query(other_db, "INSERT INTO albums (path, title, created_at) VALUES ('" + other_album.string() +
                      "', 'Winter', '2026-01-02T03:04:05Z')");
  const fs::path theirs = scratch_.path() / "theirs";
  KilledMidScan(other_home.path(), other_db, scratch_.path(), theirs);

  const std::string refused = "the file " + db_.string() + "-wal beside the library database " + db_.string() +
                              " does not belong with it or is damaged (";
  struct Case {
    const char* name;
    fs::path db, wal, shm;  // shm empty: none beside the -wal
    bool applied;
  };
  const Case cases[] = {
      {"this library's own -wal", ours / "hollvane.db", ours / "hollvane.db-wal", ours / "hollvane.db-shm", true},
      {"this library's own -wal without its -shm", ours / "hollvane.db", ours / "hollvane.db-wal", {}, true},
      {"another library's -wal", ours / "hollvane.db", theirs / "hollvane.db-wal", theirs / "hollvane.db-shm", false},
      {"another library's -wal without its -shm", ours / "hollvane.db", theirs / "hollvane.db-wal", {}, false},
      {"this library's -wal beside an older copy", older, ours / "hollvane.db-wal", ours / "hollvane.db-shm", false},
      {"this library's -wal without its -shm beside an older copy", older, ours / "hollvane.db-wal", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
    fs::copy_file(c.db, db_);
    fs::copy_file(c.wal, db_.string() + "-wal");
    if (!c.shm.empty()) fs::copy_file(c.shm, db_.string() + "-shm");
    // As files put back by hand may be: a refused library keeps their modes too.
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(db_, readable);
    const auto before = LibraryFiles(db_);
    // Without a display the run opens the library and ends where the
    // window would open: no scan adds back what the -wal held.
    Outcome got = Run({});
    EXPECT_EQ(got.status, 1);
    if (c.applied) {
      EXPECT_EQ(got.err.rfind("open window: ", 0), 0u) << got.err;
      EXPECT_GE(PhotoCount(db_), committed) << "committed photos were lost";
      EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), "ok");
      const std::string log = testing::ReadFile(home_.path() / ".hollvane/logs/hollvane.log");
      EXPECT_NE(log.find("library database checked after an unclean end"), std::string::npos) << log;
    } else {
      EXPECT_EQ(got.err.rfind(refused, 0), 0u) << got.err;
      EXPECT_NE(got.err.find("it was not applied"), std::string::npos) << got.err;
      EXPECT_TRUE(LibraryFiles(db_) == before) << "the library's files were changed";
      EXPECT_EQ(fs::status(db_).permissions() & fs::perms::all, readable) << "the library's mode was changed";
    }
  }
}

// SIGTERM (a logout), SIGINT (Ctrl+C) and SIGHUP (a closed terminal) in the
// middle of a scan take the path of a closed window: the scan stops at its
// next safe point, every committed photo stays, the database closes with its
// -wal copied in, and the log says why; a run that only scans says it did
// not finish. Held still while both come, a second signal ends the instance
// at once.
TEST_F(ExecutableWithAlbum, QuitSignalsCloseAsTheWindowDoesAndASecondEndsAtOnce) {
  if (!WithDisplay()) return;
  constexpr int kPhotos = 2000;
  AddPhotos("many", kPhotos);
  const fs::path log_path = home_.path() / ".hollvane/logs/hollvane.log";
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent while the instance is held still
    bool graceful;
  };
  const Case cases[] = {
      {"SIGINT, then SIGTERM", {SIGINT, SIGTERM}, false},
      {"SIGTERM", {SIGTERM}, true},
      {"SIGINT", {SIGINT}, true},
      {"SIGHUP", {SIGHUP}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = PhotoCount(db_);
    ScanningInstance scanning{StartProgram({"-scan-and-exit"}, home_.str(), scratch_.path(), Launch{.display = true},
                                           "-signal")};
    ASSERT_GT(scanning.run.pid, 0);
    ASSERT_GE(PhotosOnceAtLeast(db_, before + 30, std::chrono::seconds(60), -1), before + 30)
        << "the scan did not start";
    ASSERT_EQ(::kill(scanning.run.pid, SIGSTOP), 0);
    for (int signo : c.signals) ASSERT_EQ(::kill(scanning.run.pid, signo), 0);
    ASSERT_EQ(::kill(scanning.run.pid, SIGCONT), 0);
    const int wstatus = scanning.Wait(std::chrono::seconds(60));
    ASSERT_NE(wstatus, -1) << "the instance did not end";
    const std::string err = testing::ReadFile(scanning.run.err_path);
    const int64_t kept = PhotoCount(db_);
    EXPECT_GT(kept, before) << "committed photos were lost";
    EXPECT_LT(kept, kPhotos + 3) << "the scan was not stopped";
    EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), "ok");
    if (c.graceful) {
      const std::string log = testing::ReadFile(log_path);
      EXPECT_NE(log.find(std::string("quit requested by ") + c.name), std::string::npos) << log;
      ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
      EXPECT_EQ(WEXITSTATUS(wstatus), 1);
      EXPECT_EQ(err, std::string("scan-and-exit: stopped by ") + c.name +
                         " before the start-up scan finished; the next start scans the rest\n");
      EXPECT_FALSE(fs::exists(db_.string() + "-wal") && fs::file_size(db_.string() + "-wal") > 0)
          << "the database was not closed";
    } else {
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited with " << WEXITSTATUS(wstatus) << ": " << err;
      EXPECT_EQ(WTERMSIG(wstatus), c.signals[1]);
      EXPECT_NE(err.find("second quit signal, ending at once"), std::string::npos) << err;
    }
    fs::remove(log_path);
  }
}

// Two first starts on one fresh home (a double click on a slow first start):
// the second comes while the first holds the library's write lock for its
// migrations. The second says the first is starting and takes nothing
// away; the first then sets up its library whole, in the file it made.
TEST_F(Executable, TwoFirstStartsAtOnceLeaveTheFirstOnesLibraryWhole) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    testing::TempDir home;
    const fs::path folder = home.path() / ".hollvane";
    const fs::path db = folder / "hollvane.db";
    ScanningInstance first{StartProgram({}, home.str(), scratch_.path(), {}, "-first")};
    ASSERT_GT(first.run.pid, 0);
    // Held still the moment it holds the write lock, its schema not yet whole.
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      struct stat lock {};
      if (::stat((db.string() + ".library-lock").c_str(), &lock) == 0 &&
          testing::HoldsFlock(first.run.pid, lock.st_ino)) {
        ASSERT_EQ(::kill(first.run.pid, SIGSTOP), 0);
        const std::string version = SchemaVersion(db);
        caught = testing::HoldsFlock(first.run.pid, lock.st_ino) &&
                 (version.empty() || version.substr(version.size() - 2) == ",1");
        if (!caught) ::kill(first.run.pid, SIGCONT);
        break;
      }
      siginfo_t info{};
      if (waitid(P_PID, first.run.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
    }
    if (!caught) continue;  // it was through its migrations already: again on a new home
    struct stat made {};
    ASSERT_EQ(::stat(db.c_str(), &made), 0);

    Outcome second = RunProgram({}, home.str(), scratch_.path());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, migrations::AnotherInstanceStarting(fs::canonical(db).string()).Message() + "\n");
    struct stat now {};
    ASSERT_EQ(::stat(db.c_str(), &now), 0) << "the first start's database was removed";
    EXPECT_EQ(now.st_ino, made.st_ino);

    ASSERT_EQ(::kill(first.run.pid, SIGCONT), 0);
    const int wstatus = first.Wait(std::chrono::seconds(60));
    ASSERT_NE(wstatus, -1) << "the first start did not end";
    const std::string first_err = testing::ReadFile(first.run.err_path);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << first_err;
    EXPECT_EQ(first_err.rfind("open window: ", 0), 0u) << "it got past its migrations: " << first_err;
    ASSERT_EQ(::stat(db.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, made.st_ino);
    EXPECT_EQ(SchemaVersion(db), LastSchemaVersion());
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
    return;
  }
  FAIL() << "no try caught the first start during its migrations";
}

// An outdated schema cannot be migrated while another instance holds the
// library's write lock: the run ends at once with a clear message and no
// file beside the database changes or appears.
TEST_F(Executable, OutdatedLibraryHeldByAnotherInstanceIsLeftAsItIs) {
  testing::TempDir dir;
  const fs::path p = fs::canonical(dir.path()) / "old.db";
  MakeDatabase(p, "CREATE TABLE schema_migrations (version uint64, dirty bool);"
                  "INSERT INTO schema_migrations VALUES (3, 0);");
  testing::DbLockHolderProcess other(p.string());
  ASSERT_TRUE(other.holding());
  const auto before = Snapshot(dir.path());  // the holder has opened it, as a running instance does
  Outcome got = Run({"-db", p.string()});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "migrate " + p.string() +
                         ": the library is in use by another running Hollvane: close it, then try again\n");
  auto after = Snapshot(dir.path());
  EXPECT_TRUE(after["old.db"] == before.at("old.db")) << "the database was changed";
  other.Release();
  EXPECT_EQ(SchemaVersion(p), "3,0");
}

}  // namespace
}  // namespace hollvane::app
