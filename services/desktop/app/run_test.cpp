/*
 * Drives the start-up and shutdown through Main with fake services and compares what they
 * recorded. Each fake holds a reference to one Journal: it appends its call there and reads from
 * it the failure it has to return. A test sets those failures first, runs the command line with
 * RunWith, and then checks the status, the two output streams and the order of the calls. HOME
 * points into a temporary folder, so the default database path can be used for real.
 */
#include "services/desktop/app/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "hollvane/build_config.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;

// RunWith passes this stamp to each run; its values come back in the expected -version line and
// "Starting" record.
const BuildStamp kStamp{"0.11.1", "236", "abcdef12", "gcc12.2.0"};

// Records every call the driver makes, in order, so the start-up and
// shutdown sequence can be checked as a whole.
struct Journal {
  std::vector<std::string> calls;
  // Makes BuildDB return null, which Run reports as "no database at" with the path and a reason.
  bool db_missing = false;
  // A default Error means success, so an untouched Journal describes a run in which no step fails.
  Error check_err;
  Error migrate_err;
  Error translations_err;
  Error close_err;
  Error install_err;
  // A copy of what the window received. Its callbacks share ownership of the fake database, which
  // therefore lives on after the run.
  Options window_options;
  Error window_err;
};

// Overrides Close alone, so Damage keeps the base class's answer of none. Run then treats the
// library as sound: a migration error ends the run, and the window's own error is the one
// returned.
class FakeDB : public IStartupDatabase {
 public:
  explicit FakeDB(Journal& j) : j_(j) {}
  Error Close() override {
    j_.calls.push_back("db.Close");
    return j_.close_err;
  }

 private:
  Journal& j_;
};

// The driver ignores Prepare's answer and calls Install regardless; only Install can be made to
// fail.
class FakeInstall : public IStartupUpdateInstall {
 public:
  explicit FakeInstall(Journal& j) : j_(j) {}
  bool Prepare(const Context&) override {
    j_.calls.push_back("install.Prepare");
    return true;
  }
  Error Install(const Context&) override {
    j_.calls.push_back("install.Install");
    return j_.install_err;
  }
  Error Restart(const Context&) override {
    j_.calls.push_back("install.Restart");
    return Error();
  }

 private:
  Journal& j_;
};

// The name tells the two services apart in the shared journal, which makes their closing order
// visible.
class FakeClosable : public IStartupClosable {
 public:
  FakeClosable(Journal& j, std::string name) : j_(j), name_(std::move(name)) {}
  void Close() override { j_.calls.push_back(name_ + ".Close"); }

 private:
  Journal& j_;
  std::string name_;
};

// Builds a new object on each call, which is enough because the driver asks for each service once
// and the fakes keep their state in the Journal.
class FakeContainer : public IStartupContainer {
 public:
  explicit FakeContainer(Journal& j) : j_(j) {}
  void BuildLogger() override { j_.calls.push_back("BuildLogger"); }
  std::shared_ptr<IStartupDatabase> BuildDB() override {
    j_.calls.push_back("BuildDB");
    if (j_.db_missing) return nullptr;
    return std::make_shared<FakeDB>(j_);
  }
  std::shared_ptr<IStartupUpdateInstall> BuildAppUpdateInstallUseCase() override {
    j_.calls.push_back("BuildAppUpdateInstallUseCase");
    return std::make_shared<FakeInstall>(j_);
  }
  std::shared_ptr<IStartupClosable> BuildLibraryAccessReadUseCase() override {
    j_.calls.push_back("BuildLibraryAccessReadUseCase");
    return std::make_shared<FakeClosable>(j_, "libraryRead");
  }
  std::shared_ptr<IStartupClosable> BuildAccountOperationUseCase() override {
    j_.calls.push_back("BuildAccountOperationUseCase");
    return std::make_shared<FakeClosable>(j_, "accountOperation");
  }
  // Recorded on each call, so a run that reaches its window shows it twice: once before the
  // database closes and once from the closings.
  void CloseDiagnostics() override { j_.calls.push_back("CloseDiagnostics"); }

 private:
  Journal& j_;
};

// The lambdas hold the Journal by reference, so it must outlive the returned services. MakePrivate
// stays unset, and Run skips it.
StartupServices Services(Journal& j) {
  StartupServices s;
  s.NewContainer = [&j](const Context&, const std::string& path) -> std::unique_ptr<IStartupContainer> {
    j.calls.push_back("NewContainer " + path);
    return std::make_unique<FakeContainer>(j);
  };
  s.CheckDatabase = [&j](const std::string& path) {
    j.calls.push_back("CheckDatabase " + path);
    return j.check_err;
  };
  s.Migrate = [&j](IStartupDatabase&) {
    j.calls.push_back("Migrate");
    return j.migrate_err;
  };
  s.LoadTranslations = [&j] {
    j.calls.push_back("LoadTranslations");
    return j.translations_err;
  };
  s.LogInfo = [&j](std::string_view msg, const std::vector<std::pair<std::string, std::string>>& attrs) {
    std::string line = "info " + std::string(msg);
    // Attributes are appended in the order given, as in "info Starting version=0.11.1 build=236
    // mode=release".
    for (const auto& [k, v] : attrs) line += " " + k + "=" + v;
    j.calls.push_back(line);
  };
  // With this set, shutdown failures go to the journal and not to the error stream.
  s.LogError = [&j](std::string_view msg, std::string_view err) {
    j.calls.push_back("error " + std::string(msg) + ": " + std::string(err));
  };
  s.RunWindow = [&j](const Options& o) {
    j.calls.push_back("RunWindow");
    j.window_options = o;
    return j.window_err;
  };
  return s;
}

struct RunOutcome {
  int status;
  std::string out, err;
};

// Goes through Main rather than Run, so a test sees the exit status and the printed failure text
// just as the process would give them. `program` keeps its default, which the usage text repeats.
RunOutcome RunWith(std::vector<std::string> args, const StartupServices& services) {
  std::ostringstream out, err;
  RunIO io;
  io.args = std::move(args);
  io.out = &out;
  io.err = &err;
  int status = Main(io, kStamp, services);
  return {status, out.str(), err.str()};
}

class RunTest : public ::testing::Test {
 protected:
  // Runs before each test, so HOME is set again after the test that removes it; the last argument
  // makes setenv overwrite an existing value.
  void SetUp() override { setenv("HOME", home_.str().c_str(), 1); }
  testing::TempDir home_;
  Journal journal_;
};

TEST_F(RunTest, VersionPrintsOneLineAndNothingElseRuns) {
  // -version wins over -environment in either order, because Run looks at it first.
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"}, {"--version", "-environment"},
                                        {"-environment", "-version", "-db", "/x.db"}}) {
    SCOPED_TRACE(args[0]);
    RunOutcome got = RunWith(args, Services(journal_));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "0.11.1 236 abcdef12 gcc12.2.0\n");
    EXPECT_EQ(got.err, "");
  }
  // The answer is given before the container is made and before the default folder is created.
  EXPECT_TRUE(journal_.calls.empty());
  EXPECT_TRUE(fs::is_empty(home_.path()));
  EXPECT_EQ(VersionLine({"0.0.0", "dev", "", "gcc12.2.0"}), "0.0.0 dev  gcc12.2.0\n") << "an empty field stays";
}

TEST_F(RunTest, EnvironmentPrintsSortedJSONAndCreatesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string database;
  };
  const Case cases[] = {
      {{"-environment"}, home_.str() + "/.hollvane/hollvane.db"},
      {{"-environment", "-db", "rel/x.db"}, "rel/x.db"},  // printed unchanged
      {{"-environment", "--db=/tmp/a \"b\"\n$(c)"}, "/tmp/a \"b\"\n$(c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    RunOutcome got = RunWith(c.args, Services(journal_));
    ASSERT_EQ(got.status, 0) << got.err;
    ASSERT_FALSE(got.out.empty());
    EXPECT_EQ(got.out.back(), '\n');
    // The line break inside the third path is escaped by the JSON writer, so the only raw one is
    // at the end.
    EXPECT_EQ(got.out.find('\n'), got.out.size() - 1) << "one line";
    nlohmann::json doc = nlohmann::json::parse(got.out);
    EXPECT_EQ(doc["database"], c.database);
    EXPECT_EQ(doc["api"], build_config::kAccountServiceBaseURL);
    EXPECT_EQ(doc["auth_origin"], build_config::kAccountServiceBaseURL);
    EXPECT_EQ(doc["keyring_service"], "hollvane");
    EXPECT_EQ(doc["mode"], "release");
    EXPECT_EQ(got.out.substr(0, 8), "{\"api\":\"") << "keys in sorted order";
    EXPECT_LT(got.out.find("\"keyring_service\""), got.out.find("\"mode\""));
  }
  EXPECT_TRUE(journal_.calls.empty());
  EXPECT_TRUE(fs::is_empty(home_.path()));
}

TEST_F(RunTest, EnvironmentReplacesBytesThatAreNotText) {
  // The byte 0xFF never occurs in valid UTF-8. The writer puts U+FFFD in its place, the bytes EF
  // BF BD, where its default handling would throw.
  RunOutcome got = RunWith({"-environment", "-db", "/tmp/\xff.db"}, Services(journal_));
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(nlohmann::json::parse(got.out)["database"], "/tmp/\xEF\xBF\xBD.db");
}

TEST_F(RunTest, BadOptionsAndHelp) {
  RunOutcome bad = RunWith({"-nope"}, Services(journal_));
  // The status travels in an ExitStatusError, for which Main prints nothing more; the error stream
  // holds just what Run wrote.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -nope\nUsage of hollvane:\n", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("print the version and exit"), std::string::npos);
  RunOutcome help = RunWith({"--help"}, Services(journal_));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.rfind("Usage of hollvane:\n", 0), 0u);
  EXPECT_TRUE(journal_.calls.empty());
}

TEST_F(RunTest, NoHomeAndNoDatabaseFlagFails) {
  // Without -db the path depends on HOME. The failure is an ordinary error, so Main prints its
  // text and returns 1.
  unsetenv("HOME");
  RunOutcome got = RunWith({}, Services(journal_));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "$HOME is not defined\n");
  EXPECT_TRUE(journal_.calls.empty());
}

TEST_F(RunTest, FullRunKeepsTheStartAndShutdownOrder) {
  std::string db = home_.str() + "/.hollvane/hollvane.db";
  StartupServices s = Services(journal_);
  // Kept before the replacement below, so that the wrapper can still call the journalling factory.
  auto new_container = s.NewContainer;
  s.NewContainer = [&](const Context& ctx, const std::string& path) {
    EXPECT_TRUE(fs::is_directory(home_.path() / ".hollvane")) << "the default folder exists before the database";
    return new_container(ctx, path);
  };
  RunOutcome got = RunWith({"-scan-and-exit"}, s);
  ASSERT_EQ(got.status, 0) << got.err;
  // The closings run in reverse: accountOperation was obtained after libraryRead and closes before
  // it, and the container's diagnostics, arranged first, come last.
  EXPECT_EQ(journal_.calls, (std::vector<std::string>{
                                "NewContainer " + db, "BuildLogger", "CheckDatabase " + db, "BuildDB", "Migrate",
                                "LoadTranslations",
                                "info Starting version=0.11.1 build=236 mode=release", "BuildAppUpdateInstallUseCase",
                                "BuildLibraryAccessReadUseCase", "BuildAccountOperationUseCase", "RunWindow",
                                "install.Prepare", "install.Install", "CloseDiagnostics", "db.Close",
                                "install.Restart", "accountOperation.Close", "libraryRead.Close",
                                "CloseDiagnostics"}));
  EXPECT_TRUE(journal_.window_options.ScanAndExit);
  // The data folder is the user's alone: it holds people's names and faces.
  EXPECT_EQ(fs::status(home_.path() / ".hollvane").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RunTest, ClosingAndInstallFailuresAreLoggedAndTheRunStillSucceeds) {
  journal_.close_err = errors::New("disk gone");
  journal_.install_err = errors::New("no space");
  RunOutcome got = RunWith({"-db", home_.str() + "/given.db"}, Services(journal_));
  // Shutdown failures are only logged; the window's error alone decides the result here, and there
  // is none.
  EXPECT_EQ(got.status, 0);
  auto& c = journal_.calls;
  EXPECT_NE(std::find(c.begin(), c.end(), "error close the database: disk gone"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "error update: install: no space"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "install.Restart"), c.end()) << "restarted even after a failed close";
  // The install failure is logged while diagnostics still keep it, and they
  // write their outbox before the database closes.
  const auto logged = std::find(c.begin(), c.end(), "error update: install: no space");
  // Finds the first of the two calls, the one made before the database closes. The second comes
  // from the closings and would break the order checked below.
  const auto diagnostics = std::find(c.begin(), c.end(), "CloseDiagnostics");
  const auto closed = std::find(c.begin(), c.end(), "db.Close");
  EXPECT_LT(logged, diagnostics);
  EXPECT_LT(diagnostics, closed);
}

TEST_F(RunTest, WindowThatCannotOpenFailsTheRunAfterTheShutdownSteps) {
  journal_.window_err = errors::New("open window: cannot start GLFW: no display");
  RunOutcome got = RunWith({"-db", home_.str() + "/given.db"}, Services(journal_));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "open window: cannot start GLFW: no display\n");
  auto& c = journal_.calls;
  auto window = std::find(c.begin(), c.end(), "RunWindow");
  ASSERT_NE(window, c.end());
  // Stepping past `window` is valid only because the assertion above ruled out the end. The tail
  // equals that of a successful run.
  EXPECT_EQ(std::vector<std::string>(window + 1, c.end()),
            (std::vector<std::string>{"install.Prepare", "install.Install", "CloseDiagnostics", "db.Close",
                                      "install.Restart", "accountOperation.Close", "libraryRead.Close",
                                      "CloseDiagnostics"}))
      << "the database is still closed and the services released";
}

TEST_F(RunTest, EarlyFailuresCloseOnlyWhatExists) {
  struct Case {
    const char* name;
    std::function<void(Journal&)> arrange;
    std::string err;
    std::string last_step;
    std::string db_path = "";  // the -db given; empty: `db`, absent before the run
  };
  std::string db = home_.str() + "/given.db";
  const std::string existing = home_.str() + "/existing.db";
  // Creates an empty file for the migration case. The other path stays absent, which gives the
  // "missing" reason in the no-database case.
  std::ofstream(existing).flush();
  const Case cases[] = {
      // Refused before the database is opened at all.
      {"refused schema", [](Journal& j) { j.check_err = errors::New("migrate x: Dirty database version 3"); },
       "migrate x: Dirty database version 3\n", "CheckDatabase " + db},
      {"no database", [](Journal& j) { j.db_missing = true; }, "no database at " + db + ": missing\n", "BuildDB"},
      // A library already there is left as it is for the user to see to.
      {"migration", [](Journal& j) { j.migrate_err = errors::New("migrate: dirty"); }, "migrate: dirty\n", "Migrate",
       existing},
      // Nor does the run take away one that was not there before it: the
      // migrations' own step does, under the library's write lock, and only
      // files this process made (another copy of the program started at the
      // same moment may have made it).
      {"first migration", [](Journal& j) { j.migrate_err = errors::New("migrate: full"); }, "migrate: full\n",
       "Migrate"},
      {"translations", [](Journal& j) { j.translations_err = errors::New("translations: bad"); },
       "translations: bad\n", "LoadTranslations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Journal for each case keeps the calls and failures of the one before out of it.
    Journal j;
    c.arrange(j);
    RunOutcome got = RunWith({"-db", c.db_path.empty() ? db : c.db_path}, Services(j));
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, c.err);
    // The size is unsigned, so subtracting 2 from a shorter list would wrap around.
    ASSERT_GE(j.calls.size(), 2u);
    // The closings hold only the diagnostics step at each of these failures, so the failing step
    // is the last call but one.
    EXPECT_EQ(j.calls[j.calls.size() - 2], c.last_step);
    EXPECT_EQ(j.calls.back(), "CloseDiagnostics") << "diagnostics close last, nothing else was opened";
  }
  EXPECT_FALSE(fs::exists(home_.path() / ".hollvane")) << "a -db folder is never created";
}

TEST_F(RunTest, RunsWithoutTheServicesThatDoNotExistYet) {
  // Without a factory there is no container and no database, so the steps that depend on them are
  // passed over and the run ends with 0.
  StartupServices none;
  RunOutcome got = RunWith({}, none);
  EXPECT_EQ(got.status, 0) << got.err;
  // Run creates the default folder itself, before it looks at the services.
  EXPECT_TRUE(fs::is_directory(home_.path() / ".hollvane"));
}

}  // namespace
}  // namespace hollvane::app
