// The update download against a fake release host over 127.0.0.1, into real
// files in a temp folder.
#include "core/data/adapters/update/update_download_adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"
#include "testing/fake_release_host.h"
#include "testing/release_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds n bytes of lowercase letters that repeat every 26: indexes 0 to 4 give a, h, o, v, c. A
// tail joined at the wrong offset shows in a comparison unless the shift is a multiple of 26.
// Resuming at 400 is such a visible case, as 400 % 26 is 10.
std::string UdContent(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Each test gets its own temp folder and fake host, so partial files and recorded requests don't
// carry over. The folder of Part() doesn't exist at first; either Download or SeedPart makes it.
class UpdateDownloadAdapterTest : public ::testing::Test {
 protected:
  // The default of 0 ms makes the constructor choose its 60 s idle time, so only tests that pass a
  // value can stall out quickly.
  UpdateDownloadAdapter Adapter(std::chrono::milliseconds idle = 0ms) {
    return UpdateDownloadAdapter(NewCurlHttpClient(http_settings::UpdateDownload()), NewFsAdapter(), idle);
  }
  std::string Url() { return host_.Base() + "/linux/hollvane.AppImage"; }
  std::string Part() { return (dir_.path() / "updates" / "1.2.0" / "hollvane.AppImage.part").string(); }
  void Publish(testing::ReleaseFileBehaviour b = {}) { host_.PublishFile("/linux/hollvane.AppImage", content_, b); }
  // Leaves a partial file of n bytes, as an earlier run would. Beyond the content's length it pads
  // with 'z': 1200 gives the 1000 real bytes plus 200 wrong ones, which must not survive the
  // download.
  void SeedPart(size_t n) {
    std::string head = content_.substr(0, std::min(n, content_.size()));
    if (n > content_.size()) head += std::string(n - content_.size(), 'z');
    fs::create_directories(fs::path(Part()).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the adapter opens the file.
    std::ofstream(Part(), std::ios::binary) << head;
  }

  testing::TempDir dir_;
  testing::FakeReleaseHost host_;
  std::string content_ = UdContent(1000);
};

TEST_F(UpdateDownloadAdapterTest, AFreshDownloadWritesTheWholeFileWithItsModes) {
  Publish();
  ASSERT_FALSE(Adapter().Download(Context(), Url(), Part(), 1000));
  EXPECT_EQ(testing::ReadFile(Part()), content_);
  struct stat st{};
  ASSERT_EQ(::stat(Part().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(fs::path(Part()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto asked = host_.RangesAsked("/linux/hollvane.AppImage");
  ASSERT_EQ(asked.size(), 1u);
  // One entry with an empty range means a single request that asked for the whole file.
  EXPECT_EQ(asked[0], "");
  EXPECT_EQ(host_.Server().Requests()[0].Header("User-Agent"), "hollvane");
}

TEST_F(UpdateDownloadAdapterTest, ResumesFromThePartialFileOrStartsAgain) {
  struct Case {
    const char* name;
    size_t seeded;
    testing::ReleaseFileBehaviour behaviour;
    std::string want_range;  // "-" = no request at all
    std::string error;
    bool part_is_whole;
  };
  // With ignore_range the host answers 200 with the full body; with wrong_range_start 0 it answers
  // 206 from byte 0 although byte 400 was asked for.
  testing::ReleaseFileBehaviour ignore;
  ignore.ignore_range = true;
  testing::ReleaseFileBehaviour from_zero;
  from_zero.wrong_range_start = 0;
  const std::vector<Case> cases = {
      {"206 at the partial length is appended", 400, {}, "bytes=400-", "", true},
      {"200 rewrites from the start", 400, ignore, "bytes=400-", "", true},
      {"206 from another offset is refused", 400, from_zero, "bytes=400-", "update download: HTTP 206", false},
      {"a complete partial file needs no request", 1000, {}, "-", "", true},
      {"a longer partial file starts again", 1200, {}, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case keeps the list of asked ranges down to this case's requests.
    testing::FakeReleaseHost host;
    host.PublishFile("/linux/hollvane.AppImage", content_, c.behaviour);
    SeedPart(c.seeded);
    Error err = Adapter().Download(Context(), host.Base() + "/linux/hollvane.AppImage", Part(), 1000);
    auto asked = host.RangesAsked("/linux/hollvane.AppImage");
    if (c.want_range == "-") {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0], c.want_range);
    }
    EXPECT_EQ(err.Message(), c.error);
    if (c.part_is_whole) {
      EXPECT_EQ(testing::ReadFile(Part()), content_);
    } else {
      // A refused answer must leave the 400 seeded bytes as they were, so that a later attempt can
      // still resume from them.
      EXPECT_EQ(testing::ReadFile(Part()), content_.substr(0, c.seeded));
    }
    fs::remove(Part());
  }
}

TEST_F(UpdateDownloadAdapterTest, OneByteMoreThanTheManifestDeletesTheFile) {
  testing::ReleaseFileBehaviour extra;
  // The body is 1001 bytes for a size of 1000. With n = 0 the read limit is 1000 - 0 + 1 = 1001,
  // so the one extra byte is just enough to be noticed.
  extra.extra = "!";
  Publish(extra);
  Error err = Adapter().Download(Context(), Url(), Part(), 1000);
  EXPECT_TRUE(errors::Is(err, consts::ErrUpdateOverSize)) << err.Message();
  EXPECT_FALSE(fs::exists(Part()));
}

TEST_F(UpdateDownloadAdapterTest, AStalledBodyFailsAfterTheIdleTimeAndKeepsWhatArrived) {
  testing::ReleaseFileBehaviour stall;
  stall.stall_after = 300;
  Publish(stall);
  Error err = Adapter(300ms).Download(Context(), Url(), Part(), 1000);
  EXPECT_TRUE(errors::Is(err, consts::ErrUpdateStalled)) << err.Message();
  // The prefix appears twice because the sentinel's own text already starts with it and Download
  // wraps it once more.
  EXPECT_EQ(err.Message(), "update download: update download: stalled (no bytes received)");
  EXPECT_EQ(testing::ReadFile(Part()), content_.substr(0, 300));

  // The next run resumes where the stall left the file.
  testing::FakeReleaseHost healthy;
  healthy.PublishFile("/linux/hollvane.AppImage", content_);
  ASSERT_FALSE(Adapter(300ms).Download(Context(), healthy.Base() + "/linux/hollvane.AppImage", Part(), 1000));
  // The 300 bytes kept on disk become the range start, so this request fetches only the last 700.
  EXPECT_EQ(healthy.RangesAsked("/linux/hollvane.AppImage")[0], "bytes=300-");
  EXPECT_EQ(testing::ReadFile(Part()), content_);
}

// Ten chunks of 100 bytes with 150 ms pauses take well over a second, longer than the 400 ms idle
// time. The download passes only if the idle time restarts whenever data arrives instead of
// limiting the whole transfer.
TEST_F(UpdateDownloadAdapterTest, SlowButSteadyDataNeverTripsTheIdleTime) {
  testing::ReleaseFileBehaviour slow;
  slow.chunk = 100;
  slow.pause = 150ms;  // each gap well inside the 400 ms idle time
  Publish(slow);
  Error err = Adapter(400ms).Download(Context(), Url(), Part(), 1000);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(testing::ReadFile(Part()), content_);
}

TEST_F(UpdateDownloadAdapterTest, ShortBodiesStatusesAndCancellation) {
  Publish();
  // The host has 1000 bytes but 1500 are expected: a body that ends early is an error, yet what
  // arrived stays on disk.
  Error early = Adapter().Download(Context(), Url(), Part(), 1500);
  EXPECT_EQ(early.Message(), "update download: 1000 of 1500 bytes");
  EXPECT_EQ(testing::ReadFile(Part()), content_);
  // Without this removal the leftover file would spoil the check below that an HTTP 500 creates no
  // partial file.
  fs::remove(Part());

  host_.Server().Reply("GET", "/linux/other", testing::CannedReply(500, "no"));
  EXPECT_EQ(Adapter().Download(Context(), host_.Base() + "/linux/other", Part(), 10).Message(),
            "update download: HTTP 500");
  EXPECT_FALSE(fs::exists(Part()));

  testing::ReleaseFileBehaviour stall;
  stall.stall_after = 10;
  host_.PublishFile("/linux/stall", content_, stall);
  // The body stops after 10 bytes. The context ends after 200 ms, long before the 60 s idle time,
  // so the error must carry the deadline and not the stall.
  auto [ctx, cancel] = Context().WithTimeout(200ms);
  Error cancelled = Adapter().Download(ctx, host_.Base() + "/linux/stall", Part(), 1000);
  cancel();
  EXPECT_TRUE(errors::Is(cancelled, context_errors::ErrDeadlineExceeded)) << cancelled.Message();
  EXPECT_FALSE(errors::Is(cancelled, consts::ErrUpdateStalled));
}

TEST_F(UpdateDownloadAdapterTest, MatchesRenameRemoveAndPrune) {
  const std::string file = dir_.Write("u/1.0.0/f", "hello").string();
  const std::string sha = testing::Sha256Hex("hello");
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  auto a = Adapter();
  EXPECT_TRUE(a.Matches(file, 5, sha));
  EXPECT_TRUE(a.Matches(file, 5, upper));
  // Size and hash must both fit: here the hash is right and the size wrong, and next the size is
  // right and the hash wrong. A missing file and a folder give false too.
  EXPECT_FALSE(a.Matches(file, 4, sha));
  EXPECT_FALSE(a.Matches(file, 5, testing::Sha256Hex("hellO")));
  EXPECT_FALSE(a.Matches(file + "x", 5, sha));
  EXPECT_FALSE(a.Matches((dir_.path() / "u").string(), 5, sha));

  dir_.Write("u/install.log", "log");
  dir_.Write("u/2.0.0/g.part", "p");
  dir_.Write("u/stray", "s");
  // Prune has to remove both a folder with content (2.0.0) and a loose file (stray). The kept
  // names are entries directly under the folder, and 1.0.0 must survive because the rename below
  // uses the file in it.
  EXPECT_FALSE(a.Prune((dir_.path() / "u").string(), {"install.log", "1.0.0"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path() / "u")) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1.0.0", "install.log"}));
  EXPECT_FALSE(a.Prune((dir_.path() / "missing").string(), {}));

  ASSERT_FALSE(a.Rename(file, file + ".moved"));
  EXPECT_EQ(testing::ReadFile(file + ".moved"), "hello");
  EXPECT_FALSE(a.Remove((dir_.path() / "u").string()));
  EXPECT_FALSE(fs::exists(dir_.path() / "u"));
  // The tree is already gone, so this second call covers the missing path.
  EXPECT_FALSE(a.Remove((dir_.path() / "u").string()));
}

}  // namespace
}  // namespace hollvane::adapters
