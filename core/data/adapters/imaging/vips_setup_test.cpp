#include "core/data/adapters/imaging/vips_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// This test program's path, for running one of its tests in a child.
std::string ThisTestProgram() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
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
  const std::string self = ThisTestProgram();
  ASSERT_FALSE(self.empty());
  testing::ProcessOptions options;
  options.env = {{"HOLLVANE_TEST_FULL_DISK", full}, {"HOME", full}, {"XDG_RUNTIME_DIR", full}, {"TMPDIR", full}};
  options.timeout = std::chrono::minutes(2);
  testing::ProcessResult r = testing::RunProcess({self, "--gtest_filter=VipsSetupChild.ThumbnailsOnAFullDisk"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The child half of WorkersFollowTheAffinityMask: started under taskset,
// with the worker count it must find.
TEST(VipsSetupChild, WorkerCount) {
  const char* want = std::getenv("HOLLVANE_TEST_VIPS_WORKERS");
  if (want == nullptr) GTEST_SKIP() << "run by WorkersFollowTheAffinityMask";
  const Vips* vips = StartVips();
  ASSERT_TRUE(vips);
  EXPECT_EQ(vips->vips_concurrency_get(), std::atoi(want));
}

TEST(VipsSetupTest, WorkersFollowTheAffinityMask) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  const std::string self = ThisTestProgram();
  ASSERT_FALSE(self.empty());
  struct Case {
    const char* name;
    int cpus;                // the first this many of the test's own CPUs
    const char* vips_env;    // VIPS_CONCURRENCY, or null for none
    const char* legacy_env;  // IM_CONCURRENCY, or null for none
    int want;
  };
  const Case cases[] = {
      {"one CPU", 1, nullptr, nullptr, 1},
      {"two CPUs", 2, nullptr, nullptr, 2},
      {"every CPU of the test", static_cast<int>(allowed.size()), nullptr, nullptr,
       static_cast<int>(allowed.size())},
      {"the user's count stands", 1, "3", nullptr, 3},
      {"the old name of the setting too", 1, nullptr, "5", 5},
      // libvips reads the first variable set, and takes no number as none.
      {"a count that is no number is not a choice", 2, "many", "3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cpus > static_cast<int>(allowed.size())) {
      std::printf("skipped \"%s\": the test may run on %zu CPU(s)\n", c.name, allowed.size());
      continue;
    }
    std::string list;
    for (int i = 0; i < c.cpus; ++i) list += (i > 0 ? "," : "") + std::to_string(allowed[i]);
    testing::ProcessOptions options;
    options.env = {{"HOLLVANE_TEST_VIPS_WORKERS", std::to_string(c.want)}, {"VIPS_CONCURRENCY", std::nullopt},
                   {"IM_CONCURRENCY", std::nullopt}};
    if (c.vips_env != nullptr) options.env["VIPS_CONCURRENCY"] = c.vips_env;
    if (c.legacy_env != nullptr) options.env["IM_CONCURRENCY"] = c.legacy_env;
    options.timeout = std::chrono::minutes(1);
    testing::ProcessResult r =
        testing::RunProcess({"taskset", "-c", list, self, "--gtest_filter=VipsSetupChild.WorkerCount"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace hollvane::adapters::imaging
