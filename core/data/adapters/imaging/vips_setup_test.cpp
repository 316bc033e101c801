#include "core/data/adapters/imaging/vips_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/image_adapter.h"
#include "testing/fs_mounts.h"
#include "testing/image_fixtures.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::imaging {
namespace {

using testing::Bytes;

// Thumbnails and decodes of every kind the scan and the grid make, enough
// to run each of libvips' vector paths that the adapter reaches.
bool MakeEveryKindOfImage() {
  const ImageAdapter images;
  bool ok = true;
  for (const char* format : {"jpeg", "png", "tiff", "webp", "bmp"}) {
    const Bytes data = testing::Encode(testing::GradientImage(1290, 970), format);
    ok = ok && images.ThumbnailJPEG(data, 256).has_value();
    ok = ok && images.Decode(data).has_value();
  }
  return ok;
}

bool MapsAnyFileNamed(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(VipsSetupTest, VectorCodeIsOffAndMapsNoFile) {
  const Vips* vips = StartVips();
  ASSERT_TRUE(vips);
  EXPECT_FALSE(vips->vips_vector_isenabled());
  ASSERT_TRUE(MakeEveryKindOfImage());
  // liborc names its code buffers "orcexec.XXXXXX" and keeps them mapped.
  EXPECT_FALSE(MapsAnyFileNamed("orcexec"));
}

// ImageMagick reads BMP and ICO only: an icon whose image is a PNG would
// make it call its PNG reader, which the policy refuses.
TEST(VipsSetupTest, ImageMagickReadsNothingButBitmapsAndIcons) {
  const ImageAdapter images;
  const Bytes bitmap_icon = testing::IcoOf({testing::IcoBitmap(testing::GradientImage(48, 48))});
  EXPECT_TRUE(images.Decode(bitmap_icon).has_value());
  const Bytes png_icon =
      testing::IcoOf({testing::IcoImage{48, 48, testing::Encode(testing::GradientImage(48, 48), "png")}});
  EXPECT_FALSE(images.Decode(png_icon).has_value());
  EXPECT_FALSE(images.ThumbnailJPEG(png_icon, 256).has_value());
}

// The child half of FullDiskNeverCrashes: run in a process of its own whose
// home, runtime and temporary folders lie on a full disk.
TEST(VipsSetupChild, ThumbnailsOnAFullDisk) {
  const char* dir = std::getenv("HOLLVANE_TEST_FULL_DISK");
  if (dir == nullptr) GTEST_SKIP() << "run by FullDiskNeverCrashes";
  ASSERT_TRUE(MakeEveryKindOfImage());
  // Storing a thumbnail there fails with the disk's own reason.
  std::shared_ptr<IFsAdapter> fs = NewFsAdapter();
  Error err = fs->WriteBytes(std::string(dir) + "/ab/thumb_256.jpg", Bytes(64 * 1024, 1));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no space left on device"), std::string::npos) << err.Message();
}

TEST(VipsSetupTest, FullDiskNeverCrashes) {
  testing::TempDir tmp;
  const std::string full = tmp.str() + "/full";
  std::filesystem::create_directories(full);
  testing::PrivateMounts mounts;
  if (!mounts.ok() || !mounts.Tmpfs(full)) GTEST_SKIP() << "needs a mount namespace of its own";
  {
    int fd = ::open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const Bytes block(1 << 16, 7);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  testing::ProcessOptions options;
  options.env = {{"HOLLVANE_TEST_FULL_DISK", full}, {"HOME", full}, {"XDG_RUNTIME_DIR", full}, {"TMPDIR", full}};
  options.timeout = std::chrono::minutes(2);
  testing::ProcessResult r = testing::RunProcess(
      {std::string(self, static_cast<size_t>(n)), "--gtest_filter=VipsSetupChild.ThumbnailsOnAFullDisk"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace hollvane::adapters::imaging
