#include "core/data/adapters/imaging/vips_warnings.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/data/adapters/image_adapter.h"
#include "testing/face_log_recorder.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::imaging {
namespace {

// Standard error sent to a file while the object lives.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& path) {
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    kept_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorToFile() {
    std::fflush(stderr);
    ::dup2(kept_, STDERR_FILENO);
    ::close(kept_);
  }

 private:
  int kept_ = -1;
};

long Count(const std::vector<std::string>& messages, const std::string& message) {
  return std::count(messages.begin(), messages.end(), message);
}

// A damaged photo's warnings from libvips (here a PNG chunk that fails its
// check, and the tile that then fails) reach the log, not standard error:
// the first of a kind one by one, as many as a scan logs, and the rest
// counted when the route ends.
TEST(VipsWarningRouteTest, LibvipsWarningsGoToTheLogCappedByKind) {
  hollvane::testing::Bytes png = hollvane::testing::Encode(hollvane::testing::GradientImage(64, 48), "png");
  png[png.size() / 2] ^= 0xFF;
  const ImageAdapter images;
  const hollvane::testing::TempDir dir;
  const std::string err_path = (dir.path() / "stderr").string();
  hollvane::testing::LogRecorder recorder;
  long per_decode = 0;
  constexpr int kDecodes = 25;
  {
    const StandardErrorToFile err(err_path);
    VipsWarningRoute route(recorder.logger());
    EXPECT_FALSE(images.Decode(png).has_value());
    per_decode = Count(recorder.Messages(models::LogLevel::kWarn), "libvips: IDAT: CRC error");
    ASSERT_GE(per_decode, 1) << "libvips gave no warning to route";
    for (int i = 1; i < kDecodes; ++i) EXPECT_FALSE(images.Decode(png).has_value());
  }
  const std::vector<std::string> warnings = recorder.Messages(models::LogLevel::kWarn);
  EXPECT_EQ(Count(warnings, "libvips: IDAT: CRC error"), kVipsWarningsPerKind);
  EXPECT_EQ(Count(warnings, "libvips: IDAT: CRC error: " + std::to_string(kDecodes * per_decode - kVipsWarningsPerKind) +
                                " more not logged one by one"),
            1);
  EXPECT_THAT(warnings, ::testing::Contains(::testing::StartsWith("libvips: error in tile N x N: ")));
  const std::string err = hollvane::testing::ReadFile(err_path);
  EXPECT_EQ(err.find("VIPS"), std::string::npos) << err;
}

}  // namespace
}  // namespace hollvane::adapters::imaging
