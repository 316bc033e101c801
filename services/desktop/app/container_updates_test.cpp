// The container's self-update and diagnostics slots over a real database in
// a temp folder and the real logger hook.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "core/data/repositories/diagnostic_event_repository.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

class ContainerUpdatesTest : public ::testing::Test {
 protected:
  ContainerSettings Settings() {
    ContainerSettings s = DefaultContainerSettings();
    s.new_logger = [this] {
      return adapters::NewConfiguredLoggerAdapter(false, true, s_capture_->Sink(),
                                                  [](std::string_view) { return Error(); });
    };
    s.diagnostic_capture = s_capture_;
    s.locate_models = [] { return Result<config::ModelLocation>(errors::New("no executable path")); };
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
  const Case cases[] = {{"absolute", image.c_str(), true}, {"relative", "app/hollvane.AppImage", false},
                        {"unset", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv("APPIMAGE", c.value, 1);
    } else {
      ::unsetenv("APPIMAGE");
    }
    Container container(Context::Background(), DBPath(), Settings());
    EXPECT_EQ(container.BuildUpdateInstallerAdapter()->Available(), c.available);
  }
  ::unsetenv("APPIMAGE");
}

TEST_F(ContainerUpdatesTest, WarningsReachTheOutboxOnceTheConsentUseCaseIsBuilt) {
  Container c(Context::Background(), DBPath(), Settings());
  ASSERT_FALSE(migrations::Run(*c.BuildDB(), *c.BuildLogger()));
  auto log = c.BuildLogger();
  log->Warn("close the database", "before");  // not captured yet
  ASSERT_NE(c.BuildDiagnosticConsentUseCase(), nullptr);
  log->Error("close the database", "after");
  repositories::DiagnosticEventRepository events(c.BuildDB());
  size_t stored = 0;
  for (int i = 0; i < 100 && stored == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stored = events.Pending(Context())->size();
  }
  EXPECT_EQ(stored, 1u);
  c.CloseDiagnostics();
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerUpdatesTest, CloseDiagnosticsBuildsNothing) {
  Container c(Context::Background(), DBPath(), Settings());
  c.CloseDiagnostics();
  EXPECT_FALSE(std::filesystem::exists(DBPath()));
}

}  // namespace
}  // namespace hollvane::app
