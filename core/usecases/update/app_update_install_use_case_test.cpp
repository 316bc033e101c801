// Installing at exit: a downloaded release replaces the image that APPIMAGE
// names (a file in a temp folder), counted and checked once more first.
#include "core/usecases/update/app_update_install_use_case.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/update_rig.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
using testing::UpdateRig;

// Matches the "2.0.0" that UiDownloaded announces; attempts are stored per version, so the tests
// read the count back under this key.
const models::AppVersion kUiV2{{2, 0, 0}};

// What the run does at exit once the update is prepared.
Error UiInstallAndRestart(UpdateRig& rig) { return errors::Join(rig.install->Install(), rig.install->Restart()); }

void UiDownloaded(UpdateRig& rig, const std::string& content = "the new image") {
  rig.Announce("2.0.0", content);
  // An Error is true when it holds a failure, so ASSERT_FALSE expects success. A fatal failure
  // here leaves only this helper, not the test that called it.
  ASSERT_FALSE(rig.download->Execute(Context()));
  ASSERT_TRUE(rig.download->Ready(Context()).has_value());
}

TEST(AppUpdateInstallTest, APreparedUpdateIsCountedAndInstalledOverTheImage) {
  UpdateRig rig;
  UiDownloaded(rig);
  ASSERT_TRUE(rig.install->Prepare(Context()));
  EXPECT_EQ(rig.db.updates->Attempts(Context(), kUiV2), 1);
  ASSERT_FALSE(UiInstallAndRestart(rig));
  EXPECT_EQ(testing::ReadFile(rig.image), "the new image");
  // Nothing called RestartAfter, so Restart returns an empty error before it reaches the
  // installer.
  EXPECT_TRUE(rig.started.empty());
}

TEST(AppUpdateInstallTest, RestartNowInstallsAndStartsTheNewImage) {
  UpdateRig rig;
  UiDownloaded(rig);
  rig.install->RestartAfter();
  ASSERT_TRUE(rig.install->Prepare(Context()));
  ASSERT_FALSE(UiInstallAndRestart(rig));
  EXPECT_EQ(testing::ReadFile(rig.image), "the new image");
  EXPECT_EQ(rig.started, std::vector<std::string>{rig.image});
}

// The stored row still agrees with the announcement, so Prepare gets past SameRelease. Both texts
// are 13 bytes long, which leaves the digest as the only thing that tells the files apart.
TEST(AppUpdateInstallTest, AFileChangedAfterItsVerificationIsNeverInstalled) {
  UpdateRig rig;
  UiDownloaded(rig);
  std::ofstream(rig.Final("2.0.0"), std::ios::trunc) << "the bad image";  // same size, other bytes
  rig.install->RestartAfter();
  EXPECT_FALSE(rig.install->Prepare(Context()));
  EXPECT_TRUE(rig.db.log.Find("update: the downloaded file changed").has_value());
  EXPECT_FALSE(fs::exists(rig.Final("2.0.0")));
  EXPECT_FALSE(rig.db.updates->Ready(Context()).has_value());
  // The rejected file costs an attempt too, so a download that keeps changing runs into the same
  // limit as one that keeps being prepared.
  EXPECT_EQ(rig.db.updates->Attempts(Context(), kUiV2), 1);
  // "Restart now" starts the old image again.
  ASSERT_FALSE(UiInstallAndRestart(rig));
  // The refused Prepare left nothing prepared, so Install returns without calling the installer.
  EXPECT_EQ(testing::ReadFile(rig.image), "old image");
  EXPECT_EQ(rig.started, std::vector<std::string>{rig.image});
}

TEST(AppUpdateInstallTest, OnlyTheAnnouncedReleaseReplacesTheImage) {
  struct Case {
    const char* name;
    bool announce;
    std::string version;  // of the written row
    std::string content;  // of the file the row names, its size and digest
  };
  // Each row describes its own file truthfully, so only the comparison with the announcement can
  // refuse it. The second case differs in size and digest (22 bytes against 13), the third in the
  // version alone.
  const Case cases[] = {
      {"a row and a file without any announcement", false, "2.0.0", "a forged image"},
      {"the announced version with another file", true, "2.0.0", "a forged image, longer"},
      {"a newer version than announced", true, "3.0.0", "the new image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    if (c.announce) rig.Announce("2.0.0", "the new image");
    const std::string forged = rig.db.dir.Write("elsewhere/" + c.version, c.content).string();
    const models::AppVersion version = models::ParseAppVersion(c.version).value();
    ASSERT_FALSE(rig.db.updates->SetReady(
        Context(), {version, forged, static_cast<int64_t>(c.content.size()), testing::Sha256Hex(c.content)}));
    rig.install->RestartAfter();
    EXPECT_FALSE(rig.install->Prepare(Context()));
    // The mismatch returns before CountAttempt, so a row that was never announced cannot use up a
    // version's attempts.
    EXPECT_EQ(rig.db.updates->Attempts(Context(), version), 0);
    ASSERT_FALSE(UiInstallAndRestart(rig));
    EXPECT_EQ(testing::ReadFile(rig.image), "old image");
    EXPECT_EQ(rig.started, std::vector<std::string>{rig.image}) << "the old image starts again";
  }
}

TEST(AppUpdateInstallTest, FourPreparationsPerVersionAtMost) {
  UpdateRig rig;
  UiDownloaded(rig);
  // With 3 attempts stored, the first Prepare still passes and makes it 4; the second finds the
  // limit reached and returns before it looks at the file.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(rig.db.updates->CountAttempt(Context(), kUiV2));
  EXPECT_TRUE(rig.install->Prepare(Context()));
  EXPECT_EQ(rig.db.updates->Attempts(Context(), kUiV2), 4);
  EXPECT_FALSE(rig.install->Prepare(Context()));
}

TEST(AppUpdateInstallTest, NothingIsPreparedWithoutANewerReadyUpdateOrAnInstaller) {
  {
    UpdateRig rig(models::AppVersion{{2, 0, 0}});
    // Prepare returns before it compares the announcement or reads the file, so the row's path,
    // size and digest play no part in these cases.
    ASSERT_FALSE(rig.db.updates->SetReady(Context(), {kUiV2, rig.dir + "/2.0.0/x", 1, "00"}));
    EXPECT_FALSE(rig.install->Prepare(Context()));  // the same version as the running one
  }
  {
    // 2.0.0 is newer than 0.0.0, so the version comparison alone would let this through; the IsDev
    // check comes first.
    UpdateRig rig(models::AppVersion{{0, 0, 0}});
    ASSERT_FALSE(rig.db.updates->SetReady(Context(), {kUiV2, rig.dir + "/2.0.0/x", 1, "00"}));
    EXPECT_FALSE(rig.install->Prepare(Context()));  // a development build
  }
  UpdateRig rig(models::AppVersion{{1, 0, 0}}, /*with_installer=*/false);
  ASSERT_FALSE(rig.db.updates->SetReady(Context(), {kUiV2, rig.dir + "/2.0.0/x", 1, "00"}));
  EXPECT_FALSE(rig.install->Prepare(Context()));
  rig.install->RestartAfter();
  // Install adds no error because nothing was prepared, so the joined message is Restart's alone.
  EXPECT_EQ(UiInstallAndRestart(rig).Message(), "update: cannot restart without an initialized installer");
}

TEST(AppUpdateInstallTest, RestartWithoutAnUpdateRelaunchesAndAFailedInstallStartsTheOldImage) {
  {
    // Restart depends only on RestartAfter, not on a successful Prepare.
    UpdateRig rig;
    rig.install->RestartAfter();
    ASSERT_FALSE(UiInstallAndRestart(rig));
    EXPECT_EQ(rig.started, std::vector<std::string>{rig.image});
  }
  UpdateRig rig;
  UiDownloaded(rig);
  rig.install->RestartAfter();
  ASSERT_TRUE(rig.install->Prepare(Context()));
  // Removed only after Prepare, which checks the file itself and would otherwise refuse it, so
  // that the failure arises in Install.
  fs::remove(rig.Final("2.0.0"));  // the copy fails
  // Both calls are arguments of one Join, so a failing Install does not keep Restart from running.
  Error err = UiInstallAndRestart(rig);
  EXPECT_TRUE(err);
  EXPECT_EQ(testing::ReadFile(rig.image), "old image");
  EXPECT_EQ(rig.started, std::vector<std::string>{rig.image});
}

}  // namespace
}  // namespace hollvane::usecases
