// The update menu's model over the real update use cases: a fake release
// host on 127.0.0.1, a database and an APPIMAGE in a temp folder.
#include "services/desktop/features/check_updates/model/update_checker.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/lib/background.h"
#include "testing/ui_texts.h"
#include "testing/update_rig.h"

namespace hollvane::features::check_updates {
namespace {

using namespace std::chrono_literals;

// Runs the checker's background work in a group of its own, joined by the
// test, and UI posts in a list the test runs.
class UpdateCheckerTest : public ::testing::Test {
 protected:
  // The tests compare whole menu texts, so the language has to be fixed.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  void SetUp() override {
    // The background starter is global, so the old one is kept and put back in TearDown for the
    // tests that follow.
    saved_ = lib::RunInBackground;
    lib::RunInBackground = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
  }
  void TearDown() override {
    // The checker goes first: its destructor calls Stop, which wakes an armed timer before the
    // task group is closed. The global starter is restored last, once nothing of this test uses
    // it.
    checker_.reset();
    tasks_.Close();
    lib::RunInBackground = saved_;
  }
  UpdateChecker& Make(testing::UpdateRig& rig) {
    presenter_ = std::make_shared<CheckUpdatesPresenter>(rig.check, rig.download, rig.install, rig.db.log.logger());
    UpdateCheckerHost host;
    // Runs post from background threads, so the list is guarded by mu_; the callbacks themselves
    // wait for RunPosted on the test's thread.
    host.post_to_ui = [this](std::function<void()> f) {
      std::lock_guard<std::mutex> lock(mu_);
      posted_.push_back(std::move(f));
    };
    host.quit = [this] { ++quits_; };
    host.open_download_page = [this] { ++download_pages_; };
    host.open_changelog = [this](const models::AppVersion& v) { changelogs_.push_back(v.String()); };
    checker_ = std::make_unique<UpdateChecker>(presenter_, host);
    checker_->OnFound = [this](const std::string& text) { found_.push_back(text); };
    return *checker_;
  }
  void RunPosted() {
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Taken out under the lock and run without it, because a callback that posted again would
      // otherwise block on mu_.
      posted.swap(posted_);
    }
    for (auto& f : posted) f();
  }
  bool WaitFor(const std::function<bool()>& done) {
    // Waits at most 250 times 20 ms, about 5 seconds; the last call of done decides the result.
    for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(20ms);
    return done();
  }
  size_t Posted() {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_.size();
  }
  std::vector<std::string> Texts(const std::vector<UpdateMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.Text);
    return out;
  }

  lib::BackgroundStarter saved_;
  lib::BackgroundTasks tasks_;
  std::shared_ptr<CheckUpdatesPresenter> presenter_;
  std::unique_ptr<UpdateChecker> checker_;
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::string> found_, changelogs_;
  int quits_ = 0, download_pages_ = 0;
};

TEST_F(UpdateCheckerTest, AReadyUpdateIsNotifiedOnceAndOffersRestart) {
  testing::UpdateRig rig;
  std::string m = testing::ReleaseManifestText("1.2.0", "new");
  rig.host.PublishManifest("linux", m, testing::SignRelease(m, {rig.key}));
  rig.host.PublishFile("/linux/hollvane.AppImage", "new");
  UpdateChecker& checker = Make(rig);
  checker.Start();
  checker.Start();  // only the first call runs
  ASSERT_TRUE(WaitFor([&] { return Posted() == 1; }));
  RunPosted();
  ASSERT_EQ(found_, std::vector<std::string>{"Version 1.2.0 will be installed when you quit"});
  // A single request for the file shows that the second Start did not begin another download.
  EXPECT_EQ(rig.host.RangesAsked("/linux/hollvane.AppImage").size(), 1u);

  // The positions used below are 0 the switch, 1 the status line, 2 the restart, 3 the download
  // page and 4 the changelog.
  auto items = checker.MenuItems();
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"Check for updates", "Version 1.2.0 will be installed when you quit",
                                                    "Restart now", "Download page", "What's new"}));
  EXPECT_TRUE(items[0].IsSwitch && items[0].Checked);
  EXPECT_FALSE(items[1].Enabled);
  EXPECT_FALSE(items[1].Action);
  items[2].Action();
  EXPECT_EQ(quits_, 1);
  items[4].Action();
  // The changelog opens at the announced version, not at that of the running build.
  EXPECT_EQ(changelogs_, std::vector<std::string>{"1.2.0"});

  // Off and on again: a new run finds the same ready version and posts
  // nothing; the ready download survives switching off.
  items[0].Action();
  ASSERT_TRUE(WaitFor([&] { return rig.db.Get("check_updates") == "0"; }));
  // Built anew because the old switch action remembers "on" and would switch off a second time.
  auto again = checker.MenuItems();
  EXPECT_EQ(Texts(again)[1], "Version 1.2.0 will be installed when you quit");
  again[0].Action();
  ASSERT_TRUE(WaitFor([&] { return rig.db.Get("check_updates") == "1"; }));
  // That nothing is posted cannot be waited for, so a fixed pause gives the new run time to
  // finish. RunPosted emptied the list earlier, so a count of 0 means no second notice.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Posted(), 0u);
  EXPECT_TRUE(std::filesystem::exists(rig.Final("1.2.0")));
}

TEST_F(UpdateCheckerTest, ADevelopmentBuildShowsOnlyTheSwitchAndThePages) {
  // Version 0.0.0 marks the development build; the check then sends no request and the task group
  // runs empty.
  testing::UpdateRig rig(models::AppVersion{{0, 0, 0}});
  UpdateChecker& checker = Make(rig);
  checker.Start();
  ASSERT_TRUE(WaitFor([&] { return tasks_.Running() == 0; }));  // a day-off check arms no timer
  EXPECT_EQ(rig.host.Server().RequestCount(), 0u);
  auto items = checker.MenuItems();
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"Check for updates", "Download page", "What's new"}));
  // With no status line the changelog moves up to position 2, and with no newer release it opens
  // at the build's own 0.0.0.
  items[2].Action();
  EXPECT_EQ(changelogs_, std::vector<std::string>{"0.0.0"});
}

TEST_F(UpdateCheckerTest, WithoutAnInstallerTheStatusLineOpensTheDownloadPage) {
  // Without an installer the announced release ends in the manual stage, so only the manifest is
  // published and no file.
  testing::UpdateRig rig(models::AppVersion{{1, 0, 0}}, /*with_installer=*/false);
  std::string m = testing::ReleaseManifestText("1.3.0", "new");
  rig.host.PublishManifest("linux", m, testing::SignRelease(m, {rig.key}));
  UpdateChecker& checker = Make(rig);
  checker.Start();
  ASSERT_TRUE(WaitFor([&] { return Posted() == 1; }));
  RunPosted();
  EXPECT_EQ(found_, std::vector<std::string>{"Version 1.3.0 is available. Install it from the download page"});
  auto items = checker.MenuItems();
  // The switch, the status line, the download page and the changelog; "Restart now" belongs to the
  // ready stage alone.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[1].Enabled);
  // Unlike the inert lines of the other stages, this one carries the host's download-page action.
  items[1].Action();
  EXPECT_EQ(download_pages_, 1);
}

TEST_F(UpdateCheckerTest, SwitchingOffStoresTheChoiceAndStopsTheDownload) {
  testing::UpdateRig rig;
  rig.Announce("1.2.0", "partial", [] {
    testing::ReleaseFileBehaviour b;
    b.stall_after = 2;
    return b;
  }());
  rig.db.dir.Write("updates/install.log", "x");
  UpdateChecker& checker = Make(rig);
  auto items = checker.MenuItems();
  // The announced release shows as downloading although no run has been started.
  EXPECT_EQ(Texts(items)[1], "Downloading version 1.2.0…");
  items[0].Action();  // off, before Start: no run is started
  // Waits for the task that stops the download, so that the folder is looked at after its work is
  // done.
  ASSERT_TRUE(WaitFor([&] { return tasks_.Running() == 0; }));
  EXPECT_EQ(rig.db.Get("check_updates"), "0");
  EXPECT_EQ(rig.host.RangesAsked("/linux/hollvane.AppImage").size(), 0u);
  // Switching off also removes the folder of the unfinished version, whereas a ready download
  // stays, as the first test shows.
  EXPECT_FALSE(std::filesystem::exists(rig.dir + "/1.2.0"));
  EXPECT_FALSE(checker.MenuItems()[0].Checked);
  // Each MenuItems call reads the stored setting again, so this action sees "off" and switches on.
  checker.MenuItems()[0].Action();  // on again, still before Start: nothing runs
  ASSERT_TRUE(WaitFor([&] { return tasks_.Running() == 0; }));
  EXPECT_EQ(rig.db.Get("check_updates"), "1");
  EXPECT_EQ(rig.host.RangesAsked("/linux/hollvane.AppImage").size(), 0u);
}

TEST_F(UpdateCheckerTest, StopEndsTheArmedTimer) {
  testing::UpdateRig rig;
  UpdateChecker& checker = Make(rig);
  checker.Start();
  // The stored check time proves that the first check got through before the test looks for its
  // timer.
  ASSERT_TRUE(WaitFor([&] { return rig.db.Get("update_checked_at") != "<none>"; }));
  ASSERT_TRUE(WaitFor([&] { return tasks_.Running() == 1; }));  // the timer of the next check
  checker.Stop();
  // Allows 100 times 10 ms, about a second, for the cancelled timer to wake; one that slept out
  // its delay would still count as running.
  for (int i = 0; i < 100 && tasks_.Running() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(tasks_.Running(), 0);
}

}  // namespace
}  // namespace hollvane::features::check_updates
