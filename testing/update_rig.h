// The self-update pieces wired as the container wires them, over real
// components: a fake release host on 127.0.0.1, a migrated database in a
// temp folder, the updates folder beside it and an application image at
// "<temp>/app/hollvane.AppImage" standing for APPIMAGE.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/installer/update_installer_adapter.h"
#include "core/data/adapters/update/update_download_adapter.h"
#include "core/usecases/update/app_update_check_use_case.h"
#include "core/usecases/update/app_update_download_use_case.h"
#include "core/usecases/update/app_update_install_use_case.h"
#include "testing/fake_release_host.h"
#include "testing/release_fixtures.h"
#include "testing/update_fixtures.h"

namespace hollvane::testing {

// Builds the check, download and install use cases around one shared check object, one download
// adapter and one optional installer, so state left by one step is what the next step sees. A test
// calls Announce first, which publishes a release and runs the check, and then drives download and
// install itself. Starting the new program is replaced by a callback that records the path and
// returns a result the test chooses. That callback holds the rig's address, so the rig must not be
// moved or copied while the installer is in use.
class UpdateRig {
 public:
  explicit UpdateRig(models::AppVersion running = {{1, 0, 0}}, bool with_installer = true) : running_(running) {
    // Written before the installer is built, because the installer is given this path.
    image = db.dir.Write("app/hollvane.AppImage", "old image").string();
    ::chmod(image.c_str(), 0755);
    usecases::AppUpdateCheckDeps c;
    c.releases = std::make_shared<adapters::ReleaseManifestAdapter>(
        host.Base(), adapters::NewCurlHttpClient(adapters::http_settings::ReleaseManifest()));
    c.signature = ReleaseVerifier({key.Public});
    c.state = db.state;
    c.clock = db.clock;
    c.log = db.log.logger();
    c.version = running;
    c.platform = "linux";
    check = std::make_shared<usecases::AppUpdateCheckUseCase>(c);
    downloads = std::make_shared<adapters::UpdateDownloadAdapter>(
        adapters::NewCurlHttpClient(adapters::http_settings::UpdateDownload()), db.fs, std::chrono::milliseconds(500));
    // Without an installer the pointer stays null, and both use cases below receive that null.
    if (with_installer) {
      installer = std::make_shared<adapters::LinuxInstallerAdapter>(image, db.fs, [this](const std::string& p) {
        started.push_back(p);
        // Read at call time, so a test can set start_error after construction.
        return start_error;
      });
    }
    dir = (db.dir.path() / "updates").string();
    usecases::AppUpdateDownloadDeps d{check, downloads, installer, db.updates, db.log.logger(), host.Base(), dir};
    download = std::make_shared<usecases::AppUpdateDownloadUseCase>(d);
    usecases::AppUpdateInstallDeps i{check, downloads, installer, db.updates, db.log.logger(), running};
    install = std::make_shared<usecases::AppUpdateInstallUseCase>(i);
  }

  // Publishes a signed release of `content` and runs one check, so that it
  // is announced.
  void Announce(const std::string& version, const std::string& content, ReleaseFileBehaviour b = {}) {
    manifest = ReleaseManifestText(version, content);
    // The signature covers the same string that is published; altering manifest between the two
    // would break the match.
    host.PublishManifest("linux", manifest, SignRelease(manifest, {key}));
    host.PublishFile("/linux/hollvane.AppImage", content, b);
    db.Set("update_checked_at", "");
    auto [delay, err] = check->Execute(Context());
    EXPECT_FALSE(err) << err.Message();
    // These expectations are non-fatal: after a failure Announce still returns and the test goes
    // on.
    EXPECT_TRUE(check->Release(Context()).has_value());
  }
  // Only builds the path, for example "1.1.0" gives "<temp>/updates/1.1.0/hollvane.AppImage"; the
  // file need not exist.
  std::string Final(const std::string& version) const { return dir + "/" + version + "/hollvane.AppImage"; }
  // The path must stay equal to the one Announce publishes under.
  size_t FileRequests() const { return host.RangesAsked("/linux/hollvane.AppImage").size(); }

  // Declared first, so it is destroyed last: the database closes after the rig's own use cases and
  // adapters are gone.
  UpdateDb db;
  FakeReleaseHost host;
  // The verifier gets the public half in the constructor, so replacing the key later would make
  // Announce sign with one the check was not given.
  ReleaseKeyPair key = NewReleaseKeyPair();
  std::string image;
  std::string dir;
  std::string manifest;
  // Paths in call order, including starts that returned start_error.
  std::vector<std::string> started;
  Error start_error;
  std::shared_ptr<usecases::AppUpdateCheckUseCase> check;
  std::shared_ptr<adapters::UpdateDownloadAdapter> downloads;
  std::shared_ptr<adapters::LinuxInstallerAdapter> installer;
  std::shared_ptr<usecases::AppUpdateDownloadUseCase> download;
  std::shared_ptr<usecases::AppUpdateInstallUseCase> install;

 private:
  models::AppVersion running_;
};

}  // namespace hollvane::testing
