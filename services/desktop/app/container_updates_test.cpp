// The container's self-update and diagnostics slots over a real database in
// a temp folder and the real logger hook.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

#include "core/data/repositories/diagnostic_event_repository.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

// Checks the update and diagnostics slots by building real containers on a database file in a temp
// folder. Settings() supplies the shared setup, and a test changes only the fields it is about.
// The logger and the container share one capture slot, which is how a logged line can travel to
// the diagnostics outbox. Tests that store or read rows run the migrations first, and those that
// open the database close it last.
class ContainerUpdatesTest : public ::testing::Test {
 protected:
  ContainerSettings Settings() {
    ContainerSettings s = DefaultContainerSettings();
    s.new_logger = [this] {
      return adapters::NewConfiguredLoggerAdapter(false, true, s_capture_->Sink(),
                                                  [](std::string_view) { return Error(); });
    };
    // Must be the very slot the logger above writes to; with another one, the callback the
    // container publishes would never see a log line.
    s.diagnostic_capture = s_capture_;
    s.locate_models = [] { return Result<config::ModelLocation>(errors::New("no executable path")); };
    // Both service addresses are on the loopback interface, so a request made by mistake stays on
    // this machine.
    s.release_base_url = "http://127.0.0.1:9";
    s.account_service_url = "http://127.0.0.1:9";
    return s;
  }
  std::string DBPath() const { return (dir_.path() / "lib.db").string(); }

  testing::TempDir dir_;
  std::shared_ptr<adapters::LogSinkSlot> s_capture_ = std::make_shared<adapters::LogSinkSlot>();
};

TEST_F(ContainerUpdatesTest, EachUpdateServiceIsBuiltOnce) {
  Container c(Context::Background(), DBPath(), Settings());
  // Checked for null first, because two null pointers would also pass the equality test below.
  ASSERT_NE(c.BuildAppUpdateCheckUseCase(), nullptr);
  EXPECT_EQ(c.BuildAppUpdateCheckUseCase(), c.BuildAppUpdateCheckUseCase());
  ASSERT_NE(c.BuildAppUpdateDownloadUseCase(), nullptr);
  ASSERT_NE(c.BuildAppUpdateInstallUseCase(), nullptr);
  EXPECT_EQ(c.BuildUpdateDownloadAdapter(), c.BuildUpdateDownloadAdapter());
  EXPECT_EQ(c.BuildReleaseManifestAdapter(), c.BuildReleaseManifestAdapter());
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerUpdatesTest, TheInstallerTakesAPPIMAGEAsItIsWhenFirstBuilt) {
  const std::string image = dir_.Write("app/hollvane.AppImage", "img").string();
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    bool available;
  };
  // The relative value ends like the absolute one but is refused for not being a full path, while
  // the unset case covers the null that getenv returns.
  const Case cases[] = {{"absolute", image.c_str(), true}, {"relative", "app/hollvane.AppImage", false},
                        {"unset", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv("APPIMAGE", c.value, 1);
    } else {
      ::unsetenv("APPIMAGE");
    }
    // A new container for each case, since the installer slot reads the variable once and would
    // keep the first case's answer.
    Container container(Context::Background(), DBPath(), Settings());
    EXPECT_EQ(container.BuildUpdateInstallerAdapter()->Available(), c.available);
  }
  ::unsetenv("APPIMAGE");
}

TEST_F(ContainerUpdatesTest, WarningsReachTheOutboxOnceTheConsentUseCaseIsBuilt) {
  Container c(Context::Background(), DBPath(), Settings());
  ASSERT_FALSE(migrations::Run(*c.BuildDB(), *c.BuildLogger()));
  auto log = c.BuildLogger();
  // Nothing has been published to the capture slot yet, so this line must not be counted below.
  log->Warn("close the database", "before");  // not captured yet
  ASSERT_NE(c.BuildDiagnosticConsentUseCase(), nullptr);
  log->Error("close the database", "after");
  repositories::DiagnosticEventRepository events(c.BuildDB());
  size_t stored = 0;
  // Storing may finish after the log call returns, so this polls up to 100 times at 20 ms, about 2
  // seconds, and stops at the first stored event.
  for (int i = 0; i < 100 && stored == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stored = events.Pending(Context())->size();
  }
  // Exactly one: the "after" line is stored and the "before" line is not.
  EXPECT_EQ(stored, 1u);
  // Comes before the database is closed, because the diagnostics use case holds a repository on
  // it.
  c.CloseDiagnostics();
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerUpdatesTest, ABadReleaseTrustTurnsChecksOffForTheRunAndIsLogged) {
  struct Case {
    const char* name;
    const char* keys;
    const char* context;
  };
  // 64 hex digits make 32 bytes, a well-formed key, so the third case can fail only through its
  // context. The first case has 62 digits, one byte short.
  const std::string good_key(64, 'a');
  const Case cases[] = {{"a key of 31 bytes", "00112233445566778899aabbccddeeff00112233445566778899aabbccddee",
                         "hollvane release manifest v1"},
                        {"a key that is not hex", "zz", "hollvane release manifest v1"},
                        {"an empty context", good_key.c_str(), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the container, so it is destroyed after it; the logger holds a reference to
    // it and may write until then.
    std::vector<std::string> lines;
    ContainerSettings s = Settings();
    s.new_logger = [&lines] {
      return adapters::NewConfiguredLoggerAdapter(false, true, {}, [&lines](std::string_view line) {
        lines.emplace_back(line);
        return Error();
      });
    };
    s.release_public_keys = c.keys;
    s.release_signature_context = c.context;
    // A version that parses, so the checks cannot be off merely because this looks like a
    // development build.
    s.app_version = "1.0.0";
    Container container(Context::Background(), DBPath(), s);
    // The cases share one database file, so from the second case on this also has to succeed on a
    // database that is already migrated.
    ASSERT_FALSE(migrations::Run(*container.BuildDB(), *container.BuildLogger()));
    // Building the use case is what logs the key error; Execute then has to return quietly, with
    // no error of its own.
    auto [delay, err] = container.BuildAppUpdateCheckUseCase()->Execute(Context::Background());
    EXPECT_FALSE(err);
    EXPECT_EQ(delay, usecases::UpdateDelay::zero()) << "checks are off: no request, no timer";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("release signing keys") != std::string::npos; }));
    EXPECT_FALSE(container.BuildDB()->Close());
  }
}

TEST_F(ContainerUpdatesTest, CloseDiagnosticsBuildsNothing) {
  Container c(Context::Background(), DBPath(), Settings());
  // If this asked the slot for its instance, the factory would open the database and leave a file
  // behind, which the next line would find.
  c.CloseDiagnostics();
  EXPECT_FALSE(std::filesystem::exists(DBPath()));
}

}  // namespace
}  // namespace hollvane::app
