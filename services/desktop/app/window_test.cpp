/*
 * Tests the start-up of the desktop window from its first preparation to the first frames of the
 * shell. A plain Steps record scripts what the fake services return and collects the order in
 * which they are called, so a test arranges the record, runs the start-up and compares calls,
 * summary and exit texts. The preparation tests call Prepare directly. The flow tests start the
 * screen with background tasks run inline, then deliver posted results by hand, which makes each
 * order of events repeatable without threads. The last test opens the real window over a fresh
 * library and reads the drawn pixels back.
 */
#include "services/desktop/app/window.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/window_host.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/guest_library_access.h"
#include "testing/temp_dir.h"
#include "testing/ui_headless.h"
#include "testing/ui_xvfb.h"
#include "testing/ui_texts.h"

namespace hollvane::app {
namespace {

// What a preparation did, step by step.
struct Steps {
  // Each faked step adds its name before it looks at its error, so a step that fails is still
  // listed and the list ends with the step that stopped the preparation.
  std::vector<std::string> calls;
  // Returned by the step of the same name; an empty Error lets the preparation go on to the next
  // one.
  Error writable_err, verify_err, rescan_err;
  // Not zero, so that an untouched run has a summary to show: "Changes — new: +4".
  int added = 4;
  int errors = 0;                   // files that could not be scanned or recorded
  int logged = -1;                  // of them, those the log names; -1: all that were read
  int unrecorded = 0;               // of them, those the library could not record
  Error unrecorded_cause, first_error;
  std::vector<std::string> failed;  // titles of albums whose scan failed
  // The fake services never read this or index_damage; the flow tests hand both to the start-up
  // through the callbacks in Options.
  Error damage;                     // what the library's check found
  usecases::LeftOutSummary left_out;  // names and links the scans left out
  Error index_damage;               // what only its full check finds, after the scan
};

// Finds no albums, so a preparation over it goes straight on to the rescan, whose result comes
// from Steps alone.
class FakeVerify final : public usecases::IAlbumVerifyUseCase {
 public:
  explicit FakeVerify(Steps& s) : s_(s) {}
  Result<std::vector<models::AlbumInfo>> Execute(const Context&) override {
    s_.calls.push_back("verify");
    if (s_.verify_err) return s_.verify_err;
    return std::vector<models::AlbumInfo>{};
  }
  bool IsHere(const models::AlbumInfo&) override { return true; }

 private:
  // A reference, not a copy: a test may change the record between two preparations and the next
  // call sees it. The record must therefore outlive the start-up that holds the service.
  Steps& s_;
};

// Fills the record's place for single scans. It notes nothing in Steps, so the call lists in these
// tests tell only of the rescan of all albums.
class FakeScan final : public usecases::IAlbumScanUseCase {
 public:
  usecases::ScanOutcome Execute(const Context&, const models::AlbumInfo&, const usecases::ScanProgressFunc&) override {
    return usecases::ScanOutcome{};
  }
};

// Turns the numbers in Steps into a rescan's outcome without touching a disk.
class FakeRescan final : public usecases::IAlbumRescanAllUseCase {
 public:
  explicit FakeRescan(Steps& s) : s_(s) {}
  usecases::RescanOutcome Execute(const Context&, const usecases::OnAlbumFunc&,
                                  const usecases::ProgressForFunc&) override {
    s_.calls.push_back("rescan");
    usecases::RescanOutcome out{};
    // The summary is filled even when the rescan fails. The failed case expects "Rescan failed:
    // boom", so the +4 given beside the error must not reach the screen.
    out.Err = s_.rescan_err;
    out.Summary.Added = s_.added;
    out.Summary.Errors = s_.errors;
    out.Summary.Unrecorded = s_.unrecorded;
    out.Summary.UnrecordedCause = s_.unrecorded_cause;
    // Unless a case sets `logged`, every file that could not be read counts as named in the log,
    // and photos the library could not record are taken off first: 5 errors with 1 unrecorded give
    // 4.
    out.Summary.ErrorsLogged = s_.logged >= 0 ? s_.logged : s_.errors - s_.unrecorded;
    out.Summary.FirstError = s_.first_error;
    out.Summary.Failed = s_.failed;
    out.Summary.LeftOut = s_.left_out;
    // The line break is there on purpose: the exit text has to stay on one line, so "disk
    // full\nretry later" is expected as "disk full; retry later".
    if (!s_.failed.empty()) out.Summary.FirstFailure = "/photos/" + s_.failed[0] + ": disk full\nretry later";
    return out;
  }

 private:
  Steps& s_;
};

// Makes the build function of a start-up. It holds `steps` by reference and the logger by shared
// pointer, so only the record has to be declared before the start-up and outlive it.
BuildDepsFunc FakeBuild(Steps& steps, std::shared_ptr<adapters::ILoggerAdapter> log) {
  return [&steps, log](const Context&) {
    // Noted on each call, which lets the call list show a second build as well as BuildCount does.
    steps.calls.push_back("build");
    Deps deps;
    deps.Log = log;
    // The write check is part of the built record, so it can only run after the build, and it runs
    // again at each later preparation.
    deps.CheckWritable = [&steps](const Context&) {
      steps.calls.push_back("writable");
      return steps.writable_err;
    };
    deps.Verify = std::make_shared<FakeVerify>(steps);
    deps.Scan = std::make_shared<FakeScan>();
    deps.RescanAll = std::make_shared<FakeRescan>(steps);
    return deps;
  };
}

TEST(DesktopStartupPrepare, BuildsTheServicesOnceAndVerifiesAndRescansEveryTime) {
  testing::UseEnglishTexts();
  Steps steps;
  testing::DbTestLog log;
  DesktopStartup startup(Options{}, std::make_shared<testing::GuestLibraryAccess>(), FakeBuild(steps, log.logger()), {});
  ASSERT_FALSE(startup.Prepare(Context::Background()));
  // Changed between the two runs to tell the summaries apart: the second must read +2, neither the
  // old +4 nor a sum of +6.
  steps.added = 2;
  ASSERT_FALSE(startup.Prepare(Context::Background()));
  // The second round lacks "build" but repeats the other three steps in the same order.
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"build", "writable", "verify", "rescan", "writable", "verify",
                                                   "rescan"}));
  EXPECT_EQ(startup.BuildCount(), 1);
  EXPECT_EQ(startup.Summary(), "Changes — new: +2") << "the latest rescan's summary";
}

class FakeFaceModels final : public usecases::IFaceModelsCheckUseCase {
 public:
  explicit FakeFaceModels(usecases::FaceModelsTrouble trouble) : trouble_(trouble) {}
  bool Execute() override {
    // Counts only this check; reading Trouble() is free, so the test can demand exactly one check
    // for each preparation.
    ++asked;
    return trouble_ == usecases::FaceModelsTrouble::kNone;
  }
  usecases::FaceModelsTrouble Trouble() override { return trouble_; }
  int asked = 0;

 private:
  const usecases::FaceModelsTrouble trouble_;
};

// A preparation whose rescan searched no faces (no photo waited for them,
// as in a library without albums) still asks for the face files, so the
// screens it opens know whether faces are off before any scan.
TEST(DesktopStartupPrepare, TellsTheRunsScreensWhetherFacesAreSearched) {
  testing::UseEnglishTexts();
  for (const usecases::FaceModelsTrouble trouble :
       {usecases::FaceModelsTrouble::kNone, usecases::FaceModelsTrouble::kRecognitionModel,
        usecases::FaceModelsTrouble::kInstallation}) {
    SCOPED_TRACE(static_cast<int>(trouble));
    Steps steps;
    testing::DbTestLog log;
    auto check = std::make_shared<FakeFaceModels>(trouble);
    // Taken out of the record while it is built, because the start-up keeps the record to itself.
    // Both share the notice, so what the preparation writes to it later can be read here.
    std::shared_ptr<entities::face::FaceSearchNotice> faces;
    BuildDepsFunc build = [&](const Context& ctx) {
      // The build function is made anew and called at once with the same context; only the face
      // check is put on top of the usual fakes.
      Deps deps = FakeBuild(steps, log.logger())(ctx);
      deps.FaceModels = check;
      faces = deps.FaceSearch;
      return deps;
    };
    DesktopStartup startup(Options{}, std::make_shared<testing::GuestLibraryAccess>(), build, {});
    ASSERT_FALSE(startup.Prepare(Context::Background()));
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->Trouble(), trouble);
    EXPECT_EQ(check->asked, 1);
    EXPECT_EQ(startup.Summary(), "Changes — new: +4") << "the summary says nothing of faces no scan looked for";
  }
}

TEST(DesktopStartupPrepare, FailuresStopThePreparationWhereTheyHappen) {
  testing::UseEnglishTexts();
  // One error value for all cases: each failure must still contain it after the preparation has
  // wrapped or joined it, which errors::Is checks below.
  const Error boom = errors::New("boom");
  struct Case {
    const char* name;
    std::function<void(Steps&)> arrange;
    bool cancelled;
    std::vector<std::string> calls;
    const char* logged;  // nullptr: nothing logged here
    // Empty for failures before the rescan, since only the rescan has a summary to leave, its own
    // failure included.
    const char* summary = "";
  };
  const Case cases[] = {
      {"cancelled before", [](Steps&) {}, true, {}, nullptr},
      {"library in use",
       [&](Steps& s) {
         // Joined from two errors, each with its use: the first makes the log say "library in use"
         // instead of "library write lock", the second is the cause that the checks below look
         // for.
         s.writable_err = errors::Join(errors::Make(features::unlock_library::LibraryInUseError{}), boom);
       },
       false, {"build", "writable"}, "startup: library in use"},
      // A vanished database is no library "in use".
      {"write lock refused", [&](Steps& s) { s.writable_err = boom; }, false, {"build", "writable"},
       "startup: library write lock"},
      {"verification", [&](Steps& s) { s.verify_err = boom; }, false, {"build", "writable", "verify"},
       "startup: verify albums"},
      {"rescan", [&](Steps& s) { s.rescan_err = boom; }, false, {"build", "writable", "verify", "rescan"},
       "rescan all", "Rescan failed: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    c.arrange(steps);
    testing::DbTestLog log;
    DesktopStartup startup(Options{}, std::make_shared<testing::GuestLibraryAccess>(), FakeBuild(steps, log.logger()), {});
    auto [ctx, cancel] = Context::Background().WithCancel();
    // Cancelled before Prepare is entered, so not even the build may run: the expected call list
    // is empty.
    if (c.cancelled) cancel();
    Error err = startup.Prepare(ctx);
    cancel();
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::Is(err, c.cancelled ? context_errors::ErrCanceled : boom)) << err.Message();
    EXPECT_EQ(steps.calls, c.calls);
    EXPECT_EQ(startup.Summary(), c.summary);
    // A log line that names the step but loses its cause would not help anybody, so the record
    // must contain "boom" too.
    if (c.logged) {
      auto record = log.Find(c.logged);
      ASSERT_TRUE(record);
      EXPECT_NE(record->value.dump().find("boom"), std::string::npos) << record->value.dump();
    }
  }
}

// Runs the start screen's whole flow on the test's own thread: tasks run at once, and their posted
// results wait in the fake loop until Deliver.
class DesktopStartupFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each background task runs inside the call that starts it. A test can thus count on the
    // task's work being done when that call returns, while its result is still undelivered.
    starter_.emplace([](std::function<void()> task) { task(); });
  }
  void TearDown() override { starter_.reset(); }
  // Several rounds, because a delivered result may start the next step, which posts a result of
  // its own. The clock does not move, so no timer comes due through this.
  void Deliver() {
    for (int i = 0; i < 4; ++i) loop_.Advance(std::chrono::milliseconds(0));
  }
  testing::HeadlessUi ui_{ImVec2(1100, 700)};
  testing::FakeUiLoop loop_;
  std::optional<testing::BackgroundStarterSwap> starter_;
};

TEST_F(DesktopStartupFlow, ScanAndExitAlwaysQuitsAndNamesWhatFailed) {
  testing::UseEnglishTexts();
  struct Case {
    const char* name;
    bool scan_and_exit;
    std::function<void(Steps&)> arrange;
    // The exact number of times the loop is asked to end; two frames are drawn, so a run that
    // asked again at each frame would show as 2.
    int quits;
    bool shell;
    std::string failure;  // ExitFailure's text; empty: none
    std::string notice;   // ExitNotice's text; empty: none
  };
  const Case cases[] = {
      {"scan and exit", true, [](Steps&) {}, 1, false, ""},
      {"scan and exit, verification failed", true,
       [](Steps& s) { s.verify_err = errors::New("albums unreadable\nsee the log"); }, 1, false,
       "scan-and-exit: albums unreadable; see the log"},
      {"scan and exit, library in use", true,
       [](Steps& s) { s.writable_err = errors::Make(features::unlock_library::LibraryInUseError{}); }, 1, false,
       "scan-and-exit: the library is in use by another running Hollvane: close it, then try again"},
      {"scan and exit, an album scan failed", true, [](Steps& s) { s.failed = {"Summer"}; }, 1, false,
       "scan-and-exit: 1 of 1 album scans failed: /photos/Summer: disk full; retry later"},
      // Files that could not be scanned do not fail the run (a damaged
      // photo would fail every run), but are told.
      {"scan and exit, files not scanned", true, [](Steps& s) { s.errors = 3; }, 1, false, "",
       "scan-and-exit: 3 files could not be scanned; the log names them"},
      {"scan and exit, one file not scanned", true, [](Steps& s) { s.errors = 1; }, 1, false, "",
       "scan-and-exit: 1 file could not be scanned; the log names them"},
      // The log names the first few of each kind: it promises no more.
      {"scan and exit, more files than the log names", true,
       [](Steps& s) {
         s.errors = 976;
         // Overrides the default count of logged files, which would be 976 here and give "the log
         // names them".
         s.logged = 20;
       },
       1, false, "", "scan-and-exit: 976 files could not be scanned; the log names the first 20"},
      // Photos the library could not record fail the run, the cause first;
      // they are no files that could not be read.
      {"scan and exit, the disk full", true,
       [](Steps& s) {
         // The unrecorded photos are part of the errors, not added to them: 976 less 976 leaves no
         // unreadable file, so this case expects no notice.
         s.errors = 976;
         s.unrecorded = 976;
         // Wrapped as a real failure would arrive. The expected text quotes only the inner
         // database message; the wrapping text with the library's path is left out.
         s.unrecorded_cause = errors::Wrap(errors::Make(adapters::SqliteError{13, 13, "database or disk is full"}),
                                           "library database /home/u/hollvane.db");
       },
       1, false,
       "scan-and-exit: the disk that holds the library is full (database or disk is full): 976 photos could not be "
       "recorded; the next scan tries again"},
      {"scan and exit, the disk full and files unreadable", true,
       [](Steps& s) {
         // Failure and notice share these errors: 1 of the 5 fails the run as unrecorded, the
         // other 4 are told as files that could not be scanned.
         s.errors = 5;
         s.unrecorded = 1;
         s.unrecorded_cause = errors::Make(adapters::SqliteError{13, 13, "database or disk is full"});
       },
       1, false,
       "scan-and-exit: the disk that holds the library is full (database or disk is full): 1 photo could not be "
       "recorded; the next scan tries again",
       "scan-and-exit: 4 files could not be scanned; the log names them"},
      {"scan and exit, an album scan failed for the library", true,
       [](Steps& s) {
         s.failed = {"Summer"};
         // With a library error as the first cause, the text begins with the disk's trouble and
         // the usual line about the failed albums follows it.
         s.first_error = errors::Make(adapters::SqliteError{10, 10, "disk I/O error"});
       },
       1, false,
       "scan-and-exit: the disk that holds the library failed to read or write (disk I/O error): 1 of 1 album scans "
       "failed: /photos/Summer: disk full; retry later"},
      // Names and links the scans left out are told by reason, the first
      // few named, as the window's summary tells them; they fail nothing.
      {"scan and exit, names left out", true,
       [](Steps& s) {
         s.left_out.ByReason[adapters::SkippedName::kBackslash] = {2, {"a\\b.jpg", "Trip/c\\d.jpg"}};
         // The count may exceed the names kept: 5 with three names gives "and 2 more", while the 2
         // above have both names and no such ending. The total told is 2 + 5 = 7.
         s.left_out.ByReason[adapters::SkippedName::kLinkDangling] = {5, {"x.jpg", "y.jpg", "z.jpg"}};
       },
       1, false, "",
       "scan-and-exit: 7 names left out: 2 (name contains a backslash): a\\b.jpg, Trip/c\\d.jpg; 5 (symbolic link "
       "leads to nothing): x.jpg, y.jpg, z.jpg and 2 more"},
      {"scan and exit, files not scanned and one name left out", true,
       [](Steps& s) {
         // Both kinds of news in one run: the files come first, the names after them, each on its
         // own line with its own prefix.
         s.errors = 2;
         s.left_out.ByReason[adapters::SkippedName::kInvalidUtf8] = {1, {"\xEF\xBF\xBD.jpg"}};
       },
       1, false, "",
       "scan-and-exit: 2 files could not be scanned; the log names them\n"
       "scan-and-exit: 1 name left out: 1 (name is not valid UTF-8): \xEF\xBF\xBD.jpg"},
      {"plain run, files not scanned", false, [](Steps& s) { s.errors = 3; }, 0, true, ""},
      {"plain run, names left out", false,
       [](Steps& s) {
         s.left_out.ByReason[adapters::SkippedName::kAmbiguous] = {2, {"é.jpg", "e\xCC\x81.jpg"}};
       },
       0, true, ""},
      {"plain run", false, [](Steps&) {}, 0, true, ""},
      // A damaged library takes the whole window, and a run that only scans
      // ends with its words.
      {"scan and exit, library damaged", true,
       [](Steps& s) {
         // The expected advice derives the names of the two companion files from this path by
         // adding -wal and -shm.
         s.damage = errors::Make(adapters::DatabaseDamageError{"/l/h.db", "/l/h.db", "Page 3: invalid page", {}});
       },
       1, false,
       "scan-and-exit: the library database /l/h.db is damaged (Page 3: invalid page); nothing more is written to "
       "it and it is left as it is: move it out of its folder together with /l/h.db-wal and /l/h.db-shm if they "
       "are there, keeping all of them; then put a backup copy of the library database in its place, under the "
       "same name and with no -wal or -shm beside it"},
      // Index damage is found after the scan has written: the run ends only
      // once the whole check has its verdict, with the damage's words.
      {"scan and exit, index damage found by the whole check", true,
       [](Steps& s) {
         // Only the wait for the whole check returns this one. The first wait finds nothing, so
         // the preparation runs through its rescan before the damage ends the run.
         s.index_damage = errors::Make(
             adapters::DatabaseDamageError{"/l/h.db", "/l/h.db", "row 7 missing from index photos_file_hash", {}});
       },
       1, false,
       "scan-and-exit: the library database /l/h.db is damaged (row 7 missing from index photos_file_hash); nothing "
       "more is written to it and it is left as it is: move it out of its folder together with /l/h.db-wal and "
       "/l/h.db-shm if they are there, keeping all of them; then put a backup copy of the library database in its "
       "place, under the same name and with no -wal or -shm beside it"},
      {"plain run, library damaged", false,
       [](Steps& s) {
         // Without -scan-and-exit the damage neither quits nor fills the exit failure; it only
         // keeps the shell from being shown.
         s.damage = errors::Make(adapters::DatabaseDamageError{"/l/h.db", "/l/h.db-wal", "Rowid out of order", {}});
       },
       0, false, ""},
      {"plain run, verification failed", false, [](Steps& s) { s.verify_err = errors::New("albums unreadable"); }, 0,
       false, ""},
      {"plain run, an album scan failed", false, [](Steps& s) { s.failed = {"Summer"}; }, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    c.arrange(steps);
    testing::DbTestLog log;
    int quits = 0;
    Options options;
    options.ScanAndExit = c.scan_and_exit;
    // These callbacks read `steps` when they are called, not when they are set. The last one
    // prefers the early damage, so a library found damaged at first keeps the same words after the
    // whole check.
    options.LibraryDamage = [&steps] { return steps.damage; };
    options.AwaitLibraryChecked = [&steps](const Context&) { return steps.damage; };
    options.AwaitLibraryVerified = [&steps](const Context&) { return steps.damage ? steps.damage : steps.index_damage; };
    // No overlay stack is passed, so the prepared library opens on the plain start-up summary and
    // no real shell is built over the fakes. ShellShown is still set.
    DesktopStartup startup(options, std::make_shared<testing::GuestLibraryAccess>(), FakeBuild(steps, log.logger()), [&] { ++quits; });
    startup.Screen().Start();
    Deliver();
    // Drawing is part of the flow: the damage card, for one, ends a scan-only run from within a
    // frame. The second frame shows that the end is asked for once.
    for (int i = 0; i < 2; ++i) ui_.Frame([&] { startup.Draw(); });
    EXPECT_EQ(quits, c.quits);
    EXPECT_EQ(startup.ShellShown(), c.shell);
    // An Error without content has an empty message, so cases that expect no failure compare with
    // "".
    EXPECT_EQ(startup.ExitFailure().Message(), c.failure);
    EXPECT_EQ(startup.ExitNotice(), c.notice);
    startup.Finish();
  }
}

// While the start waits for the library's check, the start screen says so;
// a start whose check has already let writes go says only that it prepares.
TEST_F(DesktopStartupFlow, TheStartScreenSaysWhenItWaitsForTheLibrarysCheck) {
  testing::UseEnglishTexts();
  for (const bool checking : {true, false}) {
    SCOPED_TRACE(checking ? "checking" : "checked");
    Steps steps;
    testing::DbTestLog log;
    Options options;
    std::string during;
    // The options go into the constructor, so their callback is written before the start-up
    // exists. The pointer is set before Start, which is the first call that can lead to the
    // callback.
    DesktopStartup* started = nullptr;
    options.LibraryChecking = [checking] { return checking; };
    options.AwaitLibraryChecked = [&](const Context&) {
      // Called from inside the preparation, which runs inline here. What the preparation has
      // posted for the screen is still waiting, so it must be delivered before the detail text is
      // read.
      Deliver();
      during = started->Screen().Detail();
      return Error();
    };
    DesktopStartup startup(options, std::make_shared<testing::GuestLibraryAccess>(), FakeBuild(steps, log.logger()),
                           {});
    started = &startup;
    startup.Screen().Start();
    Deliver();
    EXPECT_EQ(during, ui::Tr(checking ? "library_checking_detail" : "library_preparing_detail"));
    EXPECT_TRUE(startup.ShellShown());
    startup.Finish();
  }
}

TEST_F(DesktopStartupFlow, ClosingTheWindowClosesTheStartScreen) {
  Steps steps;
  testing::DbTestLog log;
  auto read = std::make_shared<testing::GuestLibraryAccess>();
  DesktopStartup startup(Options{}, read, FakeBuild(steps, log.logger()), {});
  startup.Screen().Start();
  // Between Start and Deliver: the access read has already run inline, but its result is still
  // waiting in the loop. It must find the screen closed and grant nothing.
  startup.WindowClosed();
  Deliver();
  EXPECT_TRUE(startup.Screen().Closed());
  EXPECT_FALSE(startup.ShellShown()) << "a result that arrives after the close is dropped";
  EXPECT_FALSE(read->Granted());
  startup.Finish();  // a second close does nothing
}

// A password recovery that takes every phrase and counts its runs.
class CountingRecovery final : public usecases::IAccountPasswordRecoverUseCase {
 public:
  // Any phrase passes, so whether the dialog goes on depends on the two password fields and on the
  // real strength check the test gives it.
  Error CheckPhrase(std::string_view) const override { return Error(); }
  std::vector<int> UnknownWords(std::string_view) const override { return {}; }
  Error Execute(const Context&, int64_t, const std::string&, const std::string&, const std::string&) override {
    ++runs;
    return Error();
  }
  int runs = 0;
};

TEST_F(DesktopStartupFlow, TheStartScreenOffersItsOwnRestoreAccessDialog) {
  testing::UseEnglishTexts();
  Steps steps;
  testing::DbTestLog log;
  // Declared before both start-ups, which keep a bare pointer to it and so must be gone first.
  ui::OverlayStack overlays;
  auto read = std::make_shared<testing::GuestLibraryAccess>();
  auto recovery = std::make_shared<CountingRecovery>();
  LibraryUnlockers unlockers;
  unlockers.password_recover = recovery;
  // The real rating, not a fake: the password typed below has to be strong enough for it, or the
  // recovery would not run.
  unlockers.password_check = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
      std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
  unlockers.log = log.logger();

  // Without a recovery the card's "Set a new password" stays disabled.
  DesktopStartup plain(Options{}, read, FakeBuild(steps, log.logger()), {}, &overlays);
  EXPECT_FALSE(plain.Screen().OnNewPassword);
  EXPECT_EQ(plain.RecoverDialog(), nullptr);
  plain.Finish();

  // A run that only scans ends where the shell would open: no shell is
  // built over the fake services.
  Options scan_only;
  scan_only.ScanAndExit = true;
  int opened = 0;
  // Here `opened` counts calls to quit, which a scan-only run makes at the point where a plain run
  // would open its shell.
  DesktopStartup startup(scan_only, read, FakeBuild(steps, log.logger()), [&] { ++opened; }, &overlays, unlockers);
  features::recover_password::RecoverPassword* dialog = startup.RecoverDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(startup.Screen().OnNewPassword);
  auto open = [&] {
    startup.Screen().OnNewPassword();
    ASSERT_NE(dialog->Dialog(), nullptr);
    EXPECT_TRUE(dialog->Dialog()->Visible());
    EXPECT_EQ(dialog->HandleEntry()->Text(), "") << "no particular handle";
  };
  // Escape over the screen goes to the dialog.
  open();
  startup.Screen().OnDismissRecovery();
  EXPECT_EQ(dialog->Dialog(), nullptr);

  // A recovery that succeeded starts the screen again, which finds the
  // library open and goes on to the preparation.
  open();
  dialog->PhraseEntry()->SetText("any words the double takes");
  dialog->NewPasswordEntry()->SetText("Tulip-orbit-7-quartz-meadow-ferry");
  dialog->RepeatEntry()->SetText("Tulip-orbit-7-quartz-meadow-ferry");
  // Called directly in place of a click. The single Deliver after it carries the whole chain:
  // recovery, restart of the screen, preparation and end of the run. No frame is drawn in this
  // test, so the end does not depend on one.
  dialog->RestoreButton()->on_tapped();
  Deliver();
  EXPECT_EQ(recovery->runs, 1);
  EXPECT_EQ(dialog->Dialog(), nullptr);
  EXPECT_TRUE(read->Granted());
  EXPECT_EQ(startup.BuildCount(), 1);
  EXPECT_EQ(opened, 1);

  // Closing the screen closes the dialog with it.
  open();
  // The dialog is open again at this point, so the test sees it closed by the window and not by
  // its own success.
  startup.WindowClosed();
  EXPECT_EQ(dialog->Dialog(), nullptr);
  EXPECT_TRUE(dialog->Cancelled());
  startup.Finish();
}

// The real window under Xvfb: the start screen gives way to the shell, and
// a frame of the shell is drawn on the theme's background colour.
TEST(MainWindow, OpensAtItsSizeAndShowsTheAlbumBrowserOnTheBackgroundColour) {
  if (!testing::UnderXvfb() && std::getenv("DISPLAY") == nullptr) {
    // Names this very test, so renaming the test means changing the string as well. The outer run
    // returns at once and leaves the checks to the rerun.
    testing::RerunUnderXvfb("MainWindow.OpensAtItsSizeAndShowsTheAlbumBrowserOnTheBackgroundColour");
    return;
  }
  // The real services over a fresh library.
  testing::TempDir dir;
  testing::DbTestLog log;
  testing::MigratedContainer app = testing::NewMigratedContainer(dir.path() / "lib.db", log);
  ASSERT_NE(app.db, nullptr);
  Container& container = *app.container;

  std::vector<std::uint8_t> pixels;
  int fb_w = 0, fb_h = 0, win_w = 0, win_h = 0;
  int shell_frames = 0;
  bool welcome = false;
  // Blocks until the window has closed. The watch function returns before the loop runs, so the
  // frame callback it sets may refer to the host, the start-up and the test's variables, but not
  // to locals of the watch function.
  Error err = RunWindow(
      Options{}, std::make_shared<testing::GuestLibraryAccess>(), NewBuildDeps(container),
      [&](ui::WindowHost& host, DesktopStartup& startup) {
        glfwGetWindowSize(host.Native(), &win_w, &win_h);
        host.OnRendered = [&] {
          // Frames of the start screen are passed over; counting begins with the first frame that
          // has an album browser.
          if (!startup.ShellShown() || startup.Albums() == nullptr) return;
          welcome = startup.Albums()->Shown() == pages::album_browser::AlbumBrowser::Centre::Welcome;
          // Frames 1 and 2 only ask for another, and the third is read, which gives the shell's
          // layout time to settle.
          if (++shell_frames < 3) {
            host.Loop().Post([] {});  // draw another frame
            return;
          }
          // Asked for separately from the window size, since on a scaled screen the framebuffer
          // has more pixels than the window has units.
          glfwGetFramebufferSize(host.Native(), &fb_w, &fb_h);
          // The cast comes first so that the product is computed as size_t. At 1280 by 800 the
          // buffer takes 4,096,000 bytes. Four bytes a pixel also keep each row a multiple of
          // four, so OpenGL's default row alignment adds no padding.
          pixels.resize(static_cast<size_t>(fb_w) * fb_h * 4);
          glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
          // Ends the event loop; without it RunWindow would not return and the test would hang.
          host.RequestClose();
        };
      });
  ASSERT_FALSE(err) << err.Message();
  // Everything the window started has been joined, and nothing new starts.
  EXPECT_FALSE(lib::ProcessTasks().Start([] {}));
  EXPECT_EQ(win_w, kWindowWidth);
  EXPECT_EQ(win_h, kWindowHeight);
  // Must stop the test, not just note a failure: with no pixels the map below stays empty and its
  // largest entry could not be read.
  ASSERT_GT(fb_w * fb_h, 0) << "no frame of the shell was drawn";
  EXPECT_TRUE(welcome) << "a library without albums opens on the welcome screen";

  std::map<std::uint32_t, size_t> counts;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    // Packs a pixel into one number with red highest and drops the alpha: red 1, green 2, blue 3
    // give 65536 + 512 + 3 = 66051. The expected background colour is packed the same way.
    counts[(pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]]++;
  }
  // A frame that was only cleared has a single colour; text and controls bring in more.
  EXPECT_GT(counts.size(), 2u) << "the frame is blank";
  auto most = std::max_element(counts.begin(), counts.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  const ui::Rgba bg = ui::ColorBackground;
  EXPECT_EQ(most->first, (std::uint32_t(bg.r) << 16) | (bg.g << 8) | bg.b)
      << "the background is the theme's background colour";
  // The commonest colour must also cover more than half of the frame. Dividing by 4 turns bytes
  // into pixels: at 1280 by 800 that is more than 512,000 of 1,024,000.
  EXPECT_GT(most->second, pixels.size() / 4 / 2);
}

}  // namespace
}  // namespace hollvane::app
