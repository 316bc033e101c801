// Self-update and diagnostics from the settings tab down to the wire: the
// real container (its update and consent slots filled as the program fills
// them, but trusting the test's own release key and running as a release
// version), the real shell and account panel drawn headless, a fake release
// host and a fake diagnostics endpoint on 127.0.0.1, a migrated database and
// an APPIMAGE in a temp folder. The program's exit is the real Run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/repositories/diagnostic_event_repository.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/run.h"
#include "services/desktop/app/shell.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/app/startup_services.h"
#include "testing/album_browser_fixtures.h"
#include "testing/app_container.h"
#include "testing/fake_http_server.h"
#include "testing/fake_release_host.h"
#include "testing/release_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUpdRelease = "1.2.0";
constexpr const char* kUpdImageFile = "/linux/hollvane.AppImage";

// How APPIMAGE names the program's image when the container first asks.
enum class UpdImage { kAbsolute, kRelative, kLink };

// The settings of a release build of version 1.0.0 that trusts `key`,
// fetches from `host`, reports to `service` and logs through the real
// diagnostics hook.
ContainerSettings UpdSettings(const testing::FakeReleaseHost& host, const testing::FakeHttpServer& service,
                              const testing::ReleaseKeyPair& key) {
  ContainerSettings s = DefaultContainerSettings();
  auto capture = s.diagnostic_capture;
  s.new_logger = [capture] {
    return adapters::NewConfiguredLoggerAdapter(false, true, capture->Sink(),
                                                [](std::string_view) { return Error(); });
  };
  s.locate_models = [] { return Result<config::ModelLocation>(errors::New("no face models in this test")); };
  s.release_base_url = host.Base();
  s.account_service_url = service.URL("");
  s.release_public_keys = models::HexLower(key.Public);
  s.release_signature_context = testing::kReleaseTestContext;
  s.app_version = "1.0.0";
  return s;
}

// One program as the window holds it: the container, the shell and its
// background work, which the test runs by hand.
class UpdWorld {
 public:
  UpdWorld(testing::TempDir& dir, const ContainerSettings& settings, UpdImage image = UpdImage::kAbsolute)
      : dir_(dir) {
    image_path = dir_.Write("app/hollvane.AppImage", "old image").string();
    ::chmod(image_path.c_str(), 0755);
    std::string named = image_path;
    if (image == UpdImage::kRelative) named = "app/hollvane.AppImage";
    if (image == UpdImage::kLink) {
      named = (dir_.path() / "app" / "linked.AppImage").string();
      fs::create_symlink(image_path, named);
    }
    ::setenv("APPIMAGE", named.c_str(), 1);
    container = std::make_unique<Container>(Context::Background(), DBPath(), settings);
    db = container->BuildDB();
    EXPECT_NE(db, nullptr);
    if (db) {
      EXPECT_FALSE(migrations::Run(*db, *container->BuildLogger()));
    }
    deps = NewBuildDeps(*container)(Context::Background());
    ::unsetenv("APPIMAGE");
    tasks.clear();  // the keyring clean-up of old versions: no keyring here
  }
  ~UpdWorld() {
    shell.reset();
    tasks.clear();  // the armed timers of the next check: stopped with the shell
    container->CloseDiagnostics();
    if (db) (void)db->Close();
  }

  std::string DBPath() const { return (dir_.path() / "library.db").string(); }

  void MakeShell() {
    ShellHost host;
    host.Window = &h.Canvas();
    auto uploader = std::make_shared<testing::NullTextureUploader>();
    auto no_start = [](std::function<void()>) {};
    auto post = [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); };
    host.Albums.Thumbs = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps.Images), uploader,
        widgets::photo_grid::ThumbCache::kDefaultBudget, no_start, post);
    host.Albums.Viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps.Images);
    host.Albums.Viewer.Uploader = uploader;
    host.Albums.Viewer.Tiles = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps.Images), uploader,
        widgets::photo_grid::ThumbCache::kDefaultBudget, no_start, post);
    host.Updates.post_to_ui = [](std::function<void()> t) { (void)ui::RunOnUiThread(std::move(t)); };
    host.Updates.quit = [this] { ++quits; };
    host.Updates.open_download_page = [this] { ++download_pages; };
    host.TextFocused = [] { return false; };
    host.WindowFocused = [] { return true; };
    shell = NewShell(std::move(host), deps);
    shell->Build();
    h.Content = [this] { shell->Draw(ImVec2(0, 0), ImGui::GetIO().DisplaySize); };
  }

  // Runs the work started so far, not what it starts in turn: a finished
  // check arms a timer task that would sleep until the next check is due.
  void RunStartedTasks() {
    std::vector<std::function<void()>> now = std::move(tasks);
    tasks.clear();
    for (auto& task : now) task();
    h.Loop().Advance(std::chrono::milliseconds(1));  // the posts to the UI thread
    h.Frames(2);
  }

  // The start-up scan has finished: the checker's first run.
  void StartPrepared() {
    shell->StartPrepared("");
    RunStartedTasks();
  }

  // The settings tab's rows as drawn: "check <text> [x]", "text <text>",
  // "button <text>", "diagnostics" for the consent setting's block.
  std::vector<std::string> SettingsRows() {
    shell->ShowAccount();
    h.Frames(2);
    shell->AccountPanel().Select(widgets::account_panel::Tab::kSettings);
    h.Frames(2);
    std::vector<std::string> rows;
    for (const widgets::account_panel::Piece& p : shell->AccountPanel().Shown().Cards.at(0).Pieces) {
      using widgets::account_panel::PieceKind;
      // The backup section's row follows the update entries, past a separator.
      if (p.Kind == PieceKind::kSeparator) break;
      switch (p.Kind) {
        case PieceKind::kCheckBox:
          rows.push_back("check " + p.Text + (p.Checked ? " [x]" : " [ ]"));
          break;
        case PieceKind::kParagraph:
          rows.push_back("text " + p.Text);
          break;
        case PieceKind::kButton:
          rows.push_back(std::string(p.OnTap ? "button " : "inert button ") + p.Text);
          break;
        case PieceKind::kContent:
          rows.push_back("diagnostics");
          break;
        default:
          rows.push_back("other " + p.Text);
      }
    }
    return rows;
  }
  void TapSettingsRow(const std::string& text) {
    for (const widgets::account_panel::Piece& p : shell->AccountPanel().Shown().Cards.at(0).Pieces) {
      if (p.Text == text && p.OnTap) {
        p.OnTap();
        h.Frames(2);
        return;
      }
    }
    ADD_FAILURE() << "no row " << text;
  }
  std::vector<std::string> Notifications() {
    std::vector<std::string> out;
    for (const auto& n : shell->Toolbar().Notifications.Items()) out.push_back(n.Text);
    return out;
  }

  std::string image_path;
  testing::KitHarness h{ImVec2(1200, 800)};
  std::vector<std::function<void()>> tasks;
  testing::BackgroundStarterSwap starter{[this](std::function<void()> t) { tasks.push_back(std::move(t)); }};
  std::unique_ptr<Container> container;
  std::shared_ptr<adapters::SqliteAdapter> db;
  Deps deps;
  std::unique_ptr<Shell> shell;
  int quits = 0;
  int download_pages = 0;

 private:
  testing::TempDir& dir_;
};

// Publishes version 1.2.0 of `content` on `host`, signed by `signer`; the
// file itself only when `with_file`.
void UpdPublish(testing::FakeReleaseHost& host, const testing::ReleaseKeyPair& signer, const std::string& content,
                bool with_file = true) {
  const std::string manifest = testing::ReleaseManifestText(kUpdRelease, content);
  host.PublishManifest("linux", manifest, testing::SignRelease(manifest, {signer}));
  if (with_file) host.PublishFile(kUpdImageFile, content);
}

class UpdatesThroughTheShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  void SetUp() override { service_.Reply("POST", "/diagnostics", testing::CannedReply(202)); }
  void TearDown() override { ::unsetenv("APPIMAGE"); }

  testing::TempDir dir_;
  testing::FakeReleaseHost host_;
  testing::FakeHttpServer service_;
  testing::ReleaseKeyPair key_ = testing::NewReleaseKeyPair();
};

TEST_F(UpdatesThroughTheShell, TheSettingsTabShowsEachStageAndReadyOrManualOnesAreNotified) {
  const testing::ReleaseKeyPair stranger = testing::NewReleaseKeyPair();
  const std::string ready = "Version 1.2.0 will be installed when you quit";
  const std::string manual = "Version 1.2.0 is available. Install it from the download page";
  const std::vector<std::string> none = {"check Check for updates [x]", "diagnostics", "button Download page",
                                         "button What's new"};
  const std::vector<std::string> stage3 = {"check Check for updates [x]", "diagnostics", "button " + manual,
                                           "button Download page", "button What's new"};
  struct Case {
    const char* name;
    std::function<void(testing::FakeReleaseHost&)> publish;
    UpdImage image;
    std::vector<std::string> rows;
    std::vector<std::string> notified;
  };
  const std::vector<Case> cases = {
      {"nothing published", [](testing::FakeReleaseHost&) {}, UpdImage::kAbsolute, none, {}},
      {"signed by a key this build does not trust",
       [&](testing::FakeReleaseHost& h) { UpdPublish(h, stranger, "new image"); }, UpdImage::kAbsolute, none, {}},
      {"announced, its file not there yet",
       [&](testing::FakeReleaseHost& h) { UpdPublish(h, key_, "new image", false); }, UpdImage::kAbsolute,
       {"check Check for updates [x]", "text Downloading version 1.2.0…", "diagnostics", "button Download page",
        "button What's new"},
       {}},
      {"downloaded and verified", [&](testing::FakeReleaseHost& h) { UpdPublish(h, key_, "new image"); },
       UpdImage::kAbsolute,
       {"check Check for updates [x]", "text " + ready, "diagnostics", "button Restart now", "button Download page",
        "button What's new"},
       {ready}},
      {"APPIMAGE relative", [&](testing::FakeReleaseHost& h) { UpdPublish(h, key_, "new image"); },
       UpdImage::kRelative, stage3, {manual}},
      {"APPIMAGE a link", [&](testing::FakeReleaseHost& h) { UpdPublish(h, key_, "new image"); }, UpdImage::kLink,
       stage3, {manual}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::FakeReleaseHost host;  // nothing an earlier case published answers
    c.publish(host);
    UpdWorld world(dir, UpdSettings(host, service_, key_), c.image);
    world.MakeShell();
    world.StartPrepared();
    EXPECT_EQ(world.SettingsRows(), c.rows);
    EXPECT_EQ(world.Notifications(), c.notified);
  }
}


// The whole update road of one program: found and downloaded while the
// window is open, installed over APPIMAGE by the real run once the window
// and the database have closed, and nothing touched before that.
TEST_F(UpdatesThroughTheShell, TheProgramsExitInstallsTheDownloadOverTheImage) {
  const std::string release = "#!/bin/sh\necho new\n";
  UpdPublish(host_, key_, release);
  std::string db_path, image;
  {
    UpdWorld world(dir_, UpdSettings(host_, service_, key_));
    world.MakeShell();
    world.StartPrepared();
    ASSERT_EQ(world.SettingsRows().at(1), "text Version 1.2.0 will be installed when you quit");
    db_path = world.DBPath();
    image = world.image_path;
  }
  ::setenv("APPIMAGE", image.c_str(), 1);
  StartupServices services = DefaultStartupServices(UpdSettings(host_, service_, key_));
  int windows = 0;
  services.RunWindow = [&](const Options&) {
    ++windows;
    EXPECT_EQ(testing::ReadFile(image), "old image") << "nothing is installed while the window is open";
    return Error();
  };
  RunIO io;
  io.args = {"-db", db_path};
  std::ostringstream out, err;
  io.out = &out;
  io.err = &err;
  ASSERT_EQ(Main(io, CurrentBuildStamp(), services), 0) << err.str();
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(testing::ReadFile(image), release);
  struct stat st{};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(fs::path(image).parent_path())) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"hollvane.AppImage"}) << "no copy is left beside the image";

  // The installation was counted before the image was touched.
  Container after(Context::Background(), db_path, UpdSettings(host_, service_, key_));
  auto attempts = after.BuildAppStateRepository()->Get(Context::Background(), "update_attempts");
  ASSERT_TRUE(attempts.ok());
  EXPECT_EQ(nlohmann::json::parse(attempts->value)["count"], 1);
  EXPECT_FALSE(after.BuildDB()->Close());
}

// "Restart now" in the settings tab quits, and the exit installs the update
// and starts the new image, which leaves its marker.
TEST_F(UpdatesThroughTheShell, RestartNowInstallsAtExitAndStartsTheNewImage) {
  const fs::path marker = dir_.path() / "restarted";
  const std::string release = "#!/bin/sh\necho \"restarted $#\" > '" + marker.string() + "'\n";
  UpdPublish(host_, key_, release);
  UpdWorld world(dir_, UpdSettings(host_, service_, key_));
  world.MakeShell();
  world.StartPrepared();
  ASSERT_EQ(world.SettingsRows().at(3), "button Restart now");
  world.TapSettingsRow("Restart now");
  EXPECT_EQ(world.quits, 1);
  EXPECT_EQ(testing::ReadFile(world.image_path), "old image") << "the window is still open";

  // What the run does once the window has closed.
  world.shell.reset();
  ASSERT_TRUE(world.deps.UpdateInstall->Prepare(Context::Background()));
  ASSERT_FALSE(world.deps.UpdateInstall->Install());
  ASSERT_FALSE(world.db->Close());
  world.db = nullptr;
  ASSERT_FALSE(world.deps.UpdateInstall->Restart());
  EXPECT_EQ(testing::ReadFile(world.image_path), release);
  for (int i = 0; i < 200 && testing::ReadFile(marker).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(testing::ReadFile(marker), "restarted 0\n");
}

// Diagnostics through the program's own logger: a warning is kept in the
// outbox whatever the setting says, and reaches the endpoint only while the
// settings tab's switch is on.
TEST_F(UpdatesThroughTheShell, WarningsLeaveTheOutboxOnlyWhileTheSettingIsOn) {
  UpdWorld world(dir_, UpdSettings(host_, service_, key_));
  world.MakeShell();
  auto log = world.container->BuildLogger();
  repositories::DiagnosticEventRepository outbox(world.db);
  auto stored = [&] {
    auto rows = outbox.Pending(Context::Background());
    return rows.ok() ? rows->size() : 0;
  };
  auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(20ms);
    return done();
  };
  // The account reads of the shell ask the same service for other paths.
  auto posted = [&] {
    std::vector<std::string> bodies;
    for (const auto& r : service_.Requests()) {
      if (r.path == "/diagnostics") bodies.push_back(r.body);
    }
    return bodies;
  };
  const std::string planted = "refresh_token=Zx81kPq0-planted";
  log->Warn("close the database", models::LogValue(planted));
  ASSERT_TRUE(eventually([&] { return stored() >= 1; }));
  EXPECT_TRUE(posted().empty()) << "no consent, nothing sent";

  features::diagnostics::DiagnosticSetting& setting = *world.shell->Diagnostics();
  world.shell->DiagnosticsWidget()->Toggle(true);
  world.h.Frames(2);
  ASSERT_TRUE(setting.View().ConfirmShown);
  setting.Confirm();
  world.RunStartedTasks();
  EXPECT_TRUE(setting.View().Checked);
  // Other warnings of the run (the shell's reads of a service that knows
  // only this path) go the same way; ours is among the posts.
  auto ours = [&] {
    for (const std::string& body : posted()) {
      auto sent = nlohmann::json::parse(body);
      if (sent["properties"]["diagnostic_code"] == "database.close_failed") return sent;
    }
    return nlohmann::json();
  };
  ASSERT_TRUE(eventually([&] { return !ours().is_null() && stored() == 0; }))
      << posted().size() << " posted, " << stored() << " stored";
  EXPECT_EQ(ours()["properties"]["$exception_level"], "warning");
  EXPECT_EQ(ours()["properties"]["release"], "1.0.0");
  for (const std::string& body : posted()) EXPECT_EQ(body.find(planted), std::string::npos) << body;

  // Off: sending stops at once; a new error waits in the outbox, also
  // through the exit's closing of the diagnostics.
  world.shell->DiagnosticsWidget()->Toggle(false);
  world.RunStartedTasks();
  EXPECT_FALSE(setting.View().Checked);
  const size_t sent_before = posted().size();
  log->Error("close the database", models::LogValue(std::string("again")));
  ASSERT_TRUE(eventually([&] { return stored() >= 1; }));
  world.container->CloseDiagnostics();
  EXPECT_EQ(posted().size(), sent_before);
  EXPECT_GE(stored(), 1u);
  auto consent = world.container->BuildAppStateRepository()->Get(Context::Background(), "diagnostics_consent");
  ASSERT_TRUE(consent.ok());
  EXPECT_EQ(nlohmann::json::parse(consent->value)["enabled"], false);
}

}  // namespace
}  // namespace hollvane::app
