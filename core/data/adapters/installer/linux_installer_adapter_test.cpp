// The installer over real files: APPIMAGE points at an image in a temp
// folder; restarts are proved by a marker the started image writes.
#include "core/data/adapters/installer/update_installer_adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "testing/fs_privileges.h"
#include "testing/release_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sorted, since a directory iterator gives names in no fixed order.
std::vector<std::string> LiFolder(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Size and digest come from the content argument, not from the file, so a test can describe a file
// that is missing or different.
models::AppUpdateInfo LiUpdate(const fs::path& file, const std::string& content) {
  return models::AppUpdateInfo{{{2, 0, 0}}, file.string(), static_cast<int64_t>(content.size()),
                               testing::Sha256Hex(content)};
}

// Waits up to 200 x 25 ms, about 5 seconds. An empty file does not count: the shell creates the
// marker before echo writes into it.
bool LiWaitFor(const fs::path& p) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(p) && !testing::ReadFile(p).empty()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// Each test gets its own temp folder with an executable "old image" in app/, the folder whose
// listing shows whether copies or probes were left behind.
class LinuxInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.Write("app/hollvane.AppImage", "old image");
    ::chmod(image_.c_str(), 0755);
  }
  // An empty path stands for image_, so a test of the empty path itself has to build the adapter
  // directly.
  LinuxInstallerAdapter Installer(std::string path = "", StartFunc start = StartDetached) {
    return LinuxInstallerAdapter(path.empty() ? image_.string() : path, NewFsAdapter(), std::move(start));
  }
  testing::TempDir dir_;
  fs::path image_;
};

TEST_F(LinuxInstallerTest, AvailableOnlyForAnAbsoluteImageInAWritableFolder) {
  EXPECT_TRUE(Installer().Available());
  EXPECT_FALSE(LinuxInstallerAdapter("", NewFsAdapter(), StartDetached).Available());
  EXPECT_FALSE(Installer("app/hollvane.AppImage").Available());
  fs::create_symlink(image_, dir_.path() / "app" / "link.AppImage");
  EXPECT_FALSE(Installer((dir_.path() / "app" / "link.AppImage").string()).Available());
  // Removed so that the listing at the end can expect the image alone.
  fs::remove(dir_.path() / "app" / "link.AppImage");

  {
    ::chmod((dir_.path() / "app").c_str(), 0555);
    testing::WithoutFileOverride as_a_user;  // root would write there anyway
    // Proves that the folder really refuses new files here; otherwise the next check would say
    // nothing about permissions.
    ASSERT_TRUE(testing::CreateRefused((dir_.path() / "app").string()));
    EXPECT_FALSE(Installer().Available());
  }
  ::chmod((dir_.path() / "app").c_str(), 0755);
  // The probes for a writable folder must leave no file either.
  EXPECT_EQ(LiFolder(dir_.path() / "app"), std::vector<std::string>{"hollvane.AppImage"});
}

TEST_F(LinuxInstallerTest, InstallReplacesTheImageWithMode0755AndLeavesNoCopy) {
  const std::string release = "#!/bin/sh\necho new\n";
  fs::path download = dir_.Write("updates/2.0.0/hollvane.AppImage", release);
  int started = 0;
  // Counts starts instead of running anything; an empty Error means success, which is why good
  // calls are checked with ASSERT_FALSE.
  auto installer = Installer("", [&](const std::string&) {
    ++started;
    return Error();
  });
  ASSERT_FALSE(installer.Install(LiUpdate(download, release), false));
  EXPECT_EQ(testing::ReadFile(image_), release);
  struct stat st{};
  ASSERT_EQ(::stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(LiFolder(dir_.path() / "app"), std::vector<std::string>{"hollvane.AppImage"});
  EXPECT_EQ(started, 0);
}

// The cases fail at different steps: the missing source when it is opened, the folder when it is
// read, and the other two at the digest check after a full copy.
TEST_F(LinuxInstallerTest, ACopyThatDoesNotMatchOrFailsNeverReplacesTheImage) {
  const std::string release = "new image";
  fs::path download = dir_.Write("updates/2.0.0/hollvane.AppImage", release);
  struct Case {
    const char* name;
    models::AppUpdateInfo update;
  };
  models::AppUpdateInfo changed = LiUpdate(download, release);
  // The size still fits, so only the digest can refuse this one.
  changed.SHA256 = testing::Sha256Hex("what was verified");
  models::AppUpdateInfo shorter = LiUpdate(download, release);
  // The content is 9 bytes long and its digest is right, so only the size is wrong.
  shorter.Size = 3;
  models::AppUpdateInfo unreadable = LiUpdate(dir_.path() / "updates", release);  // a folder: reading fails
  models::AppUpdateInfo missing = LiUpdate(dir_.path() / "gone", release);
  for (const Case& c : std::vector<Case>{{"changed since verified", changed}, {"other size", shorter},
                                         {"copy fails", unreadable}, {"source missing", missing}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Installer().Install(c.update, false));
    EXPECT_EQ(testing::ReadFile(image_), "old image");
    // The new copy is created before the source is opened, so even the missing source shows that
    // the copy is removed.
    EXPECT_EQ(LiFolder(dir_.path() / "app"), std::vector<std::string>{"hollvane.AppImage"});
  }
}

TEST_F(LinuxInstallerTest, RestartStartsTheNewImageWithoutArguments) {
  const fs::path marker = dir_.path() / "marker";
  // The script writes its argument count, so "new 0" proves both that the new image ran and that
  // it got no arguments.
  const std::string release = "#!/bin/sh\necho \"new $#\" > '" + marker.string() + "'\n";
  fs::path download = dir_.Write("updates/2.0.0/hollvane.AppImage", release);
  ASSERT_FALSE(Installer().Install(LiUpdate(download, release), true));
  ASSERT_TRUE(LiWaitFor(marker));
  EXPECT_EQ(testing::ReadFile(marker), "new 0\n");

  // Without this, the second wait would be met by the marker of the first start.
  fs::remove(marker);
  // A fresh installer starts whatever lies at the image's path, by now the new release.
  ASSERT_FALSE(Installer().Relaunch());
  ASSERT_TRUE(LiWaitFor(marker));
  EXPECT_EQ(testing::ReadFile(marker), "new 0\n");
}

TEST_F(LinuxInstallerTest, StartDetachedReportsAProgramThatCannotStart) {
  EXPECT_TRUE(StartDetached((dir_.path() / "missing").string()));
  fs::path plain = dir_.Write("plain", "not executable");
  ::chmod(plain.c_str(), 0644);
  // The file exists but has no execute bit, which stops even root from running it.
  EXPECT_TRUE(StartDetached(plain.string()));
}

}  // namespace
}  // namespace hollvane::adapters
