// The update download step and start-up reconciliation over real files, a
// real database and a fake release host on 127.0.0.1.
#include "core/usecases/update/app_update_download_use_case.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data/consts/errors.h"
#include "testing/update_rig.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
using testing::UpdateRig;

const models::AppVersion kUdV120{{1, 2, 0}};

// Lists only the top level. The names are sorted because directory_iterator gives no fixed order,
// and a missing folder reads like an empty one, so tests can expect {} for both.
std::vector<std::string> UdNames(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AppUpdateDownloadTest, AnAnnouncedReleaseIsDownloadedVerifiedAndRecordedReady) {
  UpdateRig rig;
  rig.Announce("1.2.0", "the new image");
  ASSERT_FALSE(rig.download->Execute(Context()));
  EXPECT_EQ(testing::ReadFile(rig.Final("1.2.0")), "the new image");
  // The partial file was renamed and not copied, so nothing is left under its old name.
  EXPECT_FALSE(fs::exists(rig.Final("1.2.0") + ".part"));
  auto ready = rig.db.updates->Ready(Context());
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->Version, kUdV120);
  EXPECT_EQ(ready->Path, rig.Final("1.2.0"));
  EXPECT_EQ(ready->SHA256, testing::Sha256Hex("the new image"));
  EXPECT_EQ(rig.download->Ready(Context()), kUdV120);
  EXPECT_FALSE(rig.download->Manual(Context()).has_value());

  // Ready for the announced version: nothing more to do.
  size_t before = rig.FileRequests();
  // The ready record already names 1.2.0, so Run returns before it prunes or downloads.
  ASSERT_FALSE(rig.download->Execute(Context()));
  EXPECT_EQ(rig.FileRequests(), before);
}

TEST(AppUpdateDownloadTest, AnUpperCaseManifestDigestMatches) {
  UpdateRig rig;
  std::string content = "content";
  std::string m = testing::ReleaseManifestText("1.2.0", content);
  std::string sha = testing::Sha256Hex(content), upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The digest is changed before signing, so the signature covers the upper-case text and the
  // check accepts the manifest. Only the comparison of the file with its digest is put to the
  // test.
  m.replace(m.find(sha), sha.size(), upper);
  rig.host.PublishManifest("linux", m, testing::SignRelease(m, {rig.key}));
  rig.host.PublishFile("/linux/hollvane.AppImage", content);
  ASSERT_FALSE(rig.check->Execute(Context()).second);
  ASSERT_FALSE(rig.download->Execute(Context()));
  EXPECT_TRUE(rig.download->Ready(Context()).has_value());
}

TEST(AppUpdateDownloadTest, FailedVerificationsCountUntilTheManualStage) {
  UpdateRig rig;
  rig.Announce("1.2.0", "announced bytes");
  rig.host.PublishFile("/linux/hollvane.AppImage", "tampered bytes!");  // same size, other digest
  // 4 is kUpdateAttemptLimit. Each mismatch removes the partial file, so every round downloads
  // from the start and adds one to the count.
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    Error err = rig.download->Execute(Context());
    EXPECT_EQ(err.Message(), "update download: linux/hollvane.AppImage does not match its manifest");
    EXPECT_FALSE(fs::exists(rig.Final("1.2.0") + ".part"));
    EXPECT_EQ(rig.db.updates->Attempts(Context(), kUdV120), i);
  }
  size_t before = rig.FileRequests();
  // The fifth run finds 4 attempts, which reaches the limit, and returns without an error or a
  // request for the file.
  EXPECT_FALSE(rig.download->Execute(Context()));
  EXPECT_EQ(rig.FileRequests(), before);
  EXPECT_EQ(rig.download->Manual(Context()), kUdV120);
  EXPECT_FALSE(rig.download->Ready(Context()).has_value());

  // A newer version counts from the start again.
  rig.Announce("1.3.0", "fine");
  ASSERT_FALSE(rig.download->Execute(Context()));
  EXPECT_EQ(rig.download->Ready(Context()), (models::AppVersion{{1, 3, 0}}));
  // Attempts are kept per version, so 1.3.0 had its own count. Run prunes before it downloads and
  // keeps just the folder of the announced version.
  EXPECT_FALSE(fs::exists(rig.dir + "/1.2.0"));
}

TEST(AppUpdateDownloadTest, NetworkFailuresKeepThePartialFileAndCountNothing) {
  UpdateRig rig;
  testing::ReleaseFileBehaviour stall;
  // The host falls silent after 5 of the 10 bytes, which must end as a stall and leave "01234" on
  // disk.
  stall.stall_after = 5;
  rig.Announce("1.2.0", "0123456789", stall);
  Error err = rig.download->Execute(Context());
  EXPECT_TRUE(errors::Is(err, consts::ErrUpdateStalled)) << err.Message();
  EXPECT_EQ(testing::ReadFile(rig.Final("1.2.0") + ".part"), "01234");
  EXPECT_EQ(rig.db.updates->Attempts(Context(), kUdV120), 0);

  // Published again without the stall, so that the second run can finish.
  rig.host.PublishFile("/linux/hollvane.AppImage", "0123456789");
  ASSERT_FALSE(rig.download->Execute(Context()));
  // The partial file holds bytes 0 to 4, so the resumed request asks from offset 5 and the two
  // parts join to the full content.
  EXPECT_EQ(rig.host.RangesAsked("/linux/hollvane.AppImage").back(), "bytes=5-");
  EXPECT_EQ(testing::ReadFile(rig.Final("1.2.0")), "0123456789");
}

TEST(AppUpdateDownloadTest, ABodyOverTheManifestSizeCountsAnAttempt) {
  UpdateRig rig;
  testing::ReleaseFileBehaviour extra;
  // One byte more than the 5 of "exact", so the body runs over the size in the manifest.
  extra.extra = "X";
  rig.Announce("1.2.0", "exact", extra);
  Error err = rig.download->Execute(Context());
  EXPECT_TRUE(errors::Is(err, consts::ErrUpdateOverSize));
  EXPECT_EQ(rig.db.updates->Attempts(Context(), kUdV120), 1);
  // Run does not remove the partial file on this path, so the download adapter must not leave one
  // behind. Resuming from it could never give the right size.
  EXPECT_FALSE(fs::exists(rig.Final("1.2.0") + ".part"));
}

TEST(AppUpdateDownloadTest, WithoutAnUsableInstallerNothingIsDownloadedAndTheStageIsManual) {
  UpdateRig rig(models::AppVersion{{1, 0, 0}}, /*with_installer=*/false);
  rig.Announce("1.2.0", "x");
  ASSERT_FALSE(rig.download->Execute(Context()));
  EXPECT_EQ(rig.FileRequests(), 0u);
  EXPECT_EQ(rig.download->Manual(Context()), kUdV120);

  // The second half has an installer, but one with the relative path "app/x", which must report
  // itself as not available. The outcome has to match that of having none.
  UpdateRig relative;
  usecases::AppUpdateDownloadDeps d{relative.check, relative.downloads,
                                    std::make_shared<adapters::LinuxInstallerAdapter>("app/x", relative.db.fs, nullptr),
                                    relative.db.updates, relative.db.log.logger(), relative.host.Base(), relative.dir};
  // Built by hand from the rig's parts because the rig's own use case has a different installer.
  AppUpdateDownloadUseCase download(d);
  relative.Announce("1.2.0", "x");
  ASSERT_FALSE(download.Execute(Context()));
  EXPECT_EQ(relative.FileRequests(), 0u);
  EXPECT_EQ(download.Manual(Context()), kUdV120);
}

TEST(AppUpdateDownloadTest, ReconcileAtStartUp) {
  struct Case {
    const char* name;
    std::function<void(UpdateRig&)> setup;
    // The sorted top level of the updates folder after Reconcile.
    std::vector<std::string> left;
    bool ready_after;
    // Read for version 1.2.0 in every case, also where the setup counts an attempt for another
    // version.
    int attempts_after;
  };
  const std::vector<Case> cases = {
      {"installed: the running version caught up", [](UpdateRig& r) {
         r.db.dir.Write("updates/1.0.0/hollvane.AppImage", "x");
         // The ready version equals the running 1.0.0, so Reconcile takes the update as installed
         // and removes the folder and the record.
         ASSERT_FALSE(r.db.updates->SetReady(Context(), {{{1, 0, 0}}, r.Final("1.0.0"), 1, testing::Sha256Hex("x")}));
         ASSERT_FALSE(r.db.updates->CountAttempt(Context(), {{1, 0, 0}}));
       }, {}, false, 0},
      {"a ready file that changed", [](UpdateRig& r) {
         r.db.dir.Write("updates/1.2.0/hollvane.AppImage", "changed");
         // "changed" and "verifid" both have 7 bytes, so the size agrees and only the digest gives
         // the change away. The file is removed but its folder stays, and the attempt is counted.
         ASSERT_FALSE(r.db.updates->SetReady(Context(), {kUdV120, r.Final("1.2.0"), 7, testing::Sha256Hex("verifid")}));
       }, {"1.2.0"}, false, 1},
      {"a ready file as verified", [](UpdateRig& r) {
         r.db.dir.Write("updates/1.2.0/hollvane.AppImage", "good");
         // Size 4 and the digest both match "good", so the record and the file must survive the
         // start.
         ASSERT_FALSE(r.db.updates->SetReady(Context(), {kUdV120, r.Final("1.2.0"), 4, testing::Sha256Hex("good")}));
       }, {"1.2.0"}, true, 0},
      {"nothing ready or announced", [](UpdateRig& r) {
         r.db.dir.Write("updates/0.9.0/old", "x");
         // install.log is kept only while pruning to a version. With no announcement Prune removes
         // the folder itself, so nothing is left.
         r.db.dir.Write("updates/install.log", "x");
       }, {}, false, 0},
      {"announced: its folder and the log stay", [](UpdateRig& r) {
         r.Announce("1.2.0", "x");
         // An empty partial file is enough to give 1.2.0 a folder, which must stay for a later
         // resume while 0.9.0 goes.
         r.db.dir.Write("updates/1.2.0/hollvane.AppImage.part", "");
         r.db.dir.Write("updates/0.9.0/old", "x");
         r.db.dir.Write("updates/install.log", "x");
       }, {"1.2.0", "install.log"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so that files, records and attempts do not carry over.
    UpdateRig rig;
    c.setup(rig);
    Error err = rig.download->Reconcile(Context());
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(UdNames(rig.dir), c.left);
    EXPECT_EQ(rig.db.updates->Ready(Context()).has_value(), c.ready_after);
    EXPECT_EQ(rig.db.updates->Attempts(Context(), kUdV120), c.attempts_after);
  }
  UpdateRig rig;
  ASSERT_FALSE(rig.db.updates->CountAttempt(Context(), {{1, 0, 0}}));
  ASSERT_FALSE(rig.download->Reconcile(Context()));
  EXPECT_EQ(rig.db.updates->Attempts(Context(), {{1, 0, 0}}), 0);  // behind the running version: cleared
}

TEST(AppUpdateDownloadTest, StopCancelsARunningDownloadAndPrunes) {
  UpdateRig rig;
  testing::ReleaseFileBehaviour stall;
  // The host stops after 3 bytes, so the download is still running when Stop is called.
  stall.stall_after = 3;
  rig.Announce("1.2.0", "0123456789", stall);
  rig.db.dir.Write("updates/install.log", "x");
  Error result;
  std::thread running([&] { result = rig.download->Execute(Context()); });
  // Announcing takes two requests, the manifest and its signature, so the third is the file
  // itself.
  ASSERT_TRUE(rig.host.Server().WaitForRequests(3, std::chrono::seconds(5)));
  // The request reaching the host does not mean that the client has written anything yet; the
  // pause gives it time to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(rig.check->SetEnabled(Context(), false));
  // Stop returns only once Execute has let go of mu_, so its pruning cannot run while the download
  // is still writing.
  ASSERT_FALSE(rig.download->Stop(Context()));
  running.join();
  // result is written by the other thread and may be read only after the join. Cancellation comes
  // back as an error, not as success.
  EXPECT_TRUE(errors::Is(result, context_errors::ErrCanceled)) << result.Message();
  // No download was ready, so the folder of 1.2.0 goes together with its partial file.
  EXPECT_EQ(UdNames(rig.dir), std::vector<std::string>{"install.log"});
}

}  // namespace
}  // namespace hollvane::usecases
