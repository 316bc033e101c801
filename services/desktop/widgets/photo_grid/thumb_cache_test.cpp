/*
 * Drives ThumbCache step by step on one thread, with no GPU: the harness records started tasks and
 * posted results in two queues, so a test decides when a decode runs and when its result reaches
 * the cache. A Get starts or queues a decode, the recorded task decodes and posts, and the
 * delivered post uploads through the fake uploader, whose set of live textures exposes leaks and
 * double releases. The last test leaves the harness aside and decodes real files from a temporary
 * folder.
 */
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::widgets::photo_grid {
namespace {

// Hands out numbered textures and tracks which are alive.
class FakeUploader : public ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image& image) override {
    if (fail) return nullptr;
    last_size = {image.Width, image.Height};
    // Numbering starts at 1, so no handle equals the null that stands for a failed upload.
    live.insert(++next);
    return reinterpret_cast<ImTextureID>(next);
  }
  void Release(ImTextureID texture) override {
    EXPECT_EQ(live.erase(reinterpret_cast<std::uintptr_t>(texture)), 1u) << "released twice or never uploaded";
  }
  std::set<std::uintptr_t> live;
  std::uintptr_t next = 0;
  std::pair<int, int> last_size{0, 0};
  bool fail = false;
};

// Background tasks are recorded and run on demand; their posts land in a
// queue that stands for the UI thread.
struct Harness {
  std::vector<std::function<void()>> tasks;
  std::vector<std::function<void()>> ui;
  std::vector<std::string> decoded;
  std::shared_ptr<FakeUploader> uploader = std::make_shared<FakeUploader>();

  // The functions given to the cache capture this harness, so it must outlive the cache and its
  // tasks; the tests declare it first for that reason.
  std::unique_ptr<ThumbCache> Make(std::size_t budget, int side = 16) {
    return std::make_unique<ThumbCache>(
        [this, side](const std::string& path) -> std::optional<adapters::Image> {
          decoded.push_back(path);
          if (path.find("bad") != std::string::npos) return std::nullopt;
          return adapters::Image(side, side);
        },
        uploader, budget, [this](std::function<void()> t) { tasks.push_back(std::move(t)); },
        [this](std::function<void()> t) {
          ui.push_back(std::move(t));
          return true;
        });
  }
  // Runs every started task and delivers every result, until quiet.
  void Settle() {
    while (!tasks.empty() || !ui.empty()) {
      // Each queue is moved out before it runs, because a task appends to ui and a delivery may
      // start another task; appending to a vector being looped over would invalidate the loop. The
      // clear is needed since a moved-from vector has no guaranteed content.
      auto t = std::move(tasks);
      tasks.clear();
      for (auto& f : t) f();
      auto u = std::move(ui);
      ui.clear();
      for (auto& f : u) f();
    }
  }
};

// One decoded thumbnail is 16 * 16 pixels of 4 bytes, 1024 bytes, so the budgets below count whole
// thumbnails.
constexpr std::size_t kThumbBytes = 16 * 16 * 4;

TEST(ThumbCacheTest, DecodesOffTheUiThreadOnceAndUploadsOnDelivery) {
  Harness h;
  auto cache = h.Make(10 * kThumbBytes);
  EXPECT_FALSE(cache->Get("a.jpg"));
  EXPECT_FALSE(cache->Get("a.jpg"));  // asked again while pending: no second decode
  ASSERT_EQ(h.tasks.size(), 1u);
  EXPECT_TRUE(h.uploader->live.empty()) << "nothing is uploaded before the result reaches the UI thread";
  // Only the decode runs here; its result stays in the harness's ui queue until Settle delivers
  // it.
  h.tasks[0]();
  h.tasks.clear();
  EXPECT_TRUE(h.uploader->live.empty());
  h.Settle();
  auto thumb = cache->Get("a.jpg");
  ASSERT_TRUE(thumb);
  EXPECT_NE(thumb->Texture, nullptr);
  EXPECT_EQ(thumb->Width, 16);
  EXPECT_EQ(h.decoded, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(cache->Bytes(), kThumbBytes);
}

TEST(ThumbCacheTest, StaysWithinTheBudgetByEvictingTheLeastRecentlyUsed) {
  Harness h;
  auto cache = h.Make(3 * kThumbBytes);
  for (const char* p : {"1", "2", "3"}) (void)cache->Get(p);
  h.Settle();
  ASSERT_EQ(cache->Count(), 3u);
  // The order goes from 3, 2, 1 to 1, 3, 2, most recent first, so the arrival of 4 pushes out 2.
  ASSERT_TRUE(cache->Get("1"));  // 1 is now the most recent, 2 the least
  for (int i = 4; i <= 40; ++i) {
    (void)cache->Get(std::to_string(i));
    h.Settle();
    EXPECT_LE(cache->Bytes(), 3 * kThumbBytes);
    EXPECT_EQ(h.uploader->live.size(), cache->Count()) << "evicted textures are released";
    if (i == 4) {
      EXPECT_TRUE(cache->Get("1")) << "recently used survives";
      EXPECT_FALSE(cache->Get("2")) << "least recently used is evicted";
    }
  }
  EXPECT_EQ(cache->Count(), 3u);
  cache.reset();
  EXPECT_TRUE(h.uploader->live.empty()) << "destruction releases every texture";
}

TEST(ThumbCacheTest, AThumbnailLargerThanTheBudgetIsNeverKept) {
  Harness h;
  auto cache = h.Make(kThumbBytes / 2);
  (void)cache->Get("big");
  h.Settle();
  EXPECT_EQ(cache->Count(), 0u);
  EXPECT_EQ(cache->Bytes(), 0u);
}

TEST(ThumbCacheTest, LimitsParallelDecodesAndDropsRequestsNobodyWantsAnyMore) {
  Harness h;
  auto cache = h.Make(100 * kThumbBytes);
  for (int i = 0; i < 20; ++i) (void)cache->Get("row1-" + std::to_string(i));
  // Two of the 20 requests start and 18 wait. The first EndFrame keeps them, as they were asked
  // for in that frame; the second drops them, as only row9 was asked for since. That leaves 2 + 1
  // = 3 decodes.
  EXPECT_EQ(h.tasks.size(), static_cast<std::size_t>(ThumbCache::kMaxDecoding));
  cache->EndFrame();
  // The next frame scrolled elsewhere: only the new row is asked for.
  (void)cache->Get("row9");
  cache->EndFrame();
  h.Settle();
  EXPECT_EQ(h.decoded.size(), static_cast<std::size_t>(ThumbCache::kMaxDecoding) + 1);
  EXPECT_TRUE(cache->Get("row9"));
  EXPECT_EQ(cache->Waiting(), 0u);
}

TEST(ThumbCacheTest, FailuresAreNotRetriedUntilForgotten) {
  Harness h;
  auto cache = h.Make(10 * kThumbBytes);
  (void)cache->Get("bad.jpg");
  h.Settle();
  EXPECT_TRUE(cache->Failed("bad.jpg"));
  EXPECT_FALSE(cache->Get("bad.jpg"));
  EXPECT_TRUE(h.tasks.empty());
  cache->Forget("bad.jpg");
  (void)cache->Get("bad.jpg");
  EXPECT_EQ(h.tasks.size(), 1u);

  h.uploader->fail = true;
  (void)cache->Get("ok.jpg");
  h.Settle();
  EXPECT_TRUE(cache->Failed("ok.jpg")) << "a failed upload is a failure, not a texture";
  EXPECT_EQ(cache->Count(), 0u);
}

TEST(ThumbCacheTest, ResultsArrivingAfterForgetClearOrDestructionAreDropped) {
  Harness h;
  auto cache = h.Make(10 * kThumbBytes);
  (void)cache->Get("a");
  (void)cache->Get("b");
  cache->Forget("a");
  cache->Clear();
  h.Settle();
  EXPECT_EQ(cache->Count(), 0u);
  EXPECT_TRUE(h.uploader->live.empty());

  (void)cache->Get("c");
  // The decode has finished and its post is already queued when the cache goes away, which is the
  // case the weak reference must catch.
  for (auto& t : h.tasks) t();
  cache.reset();
  for (auto& u : h.ui) u();  // must not touch the destroyed cache
  EXPECT_TRUE(h.uploader->live.empty());
}

TEST(ThumbCacheTest, FileDecoderReadsRealThumbnailsAndRejectsBrokenOnes) {
  hollvane::testing::TempDir dir;
  const std::string good = (std::filesystem::path(dir.path()) / "t.jpg").string();
  const std::string junk = (std::filesystem::path(dir.path()) / "junk.jpg").string();
  // Unequal sides let the checks below catch a swapped width and height.
  const auto jpeg = hollvane::testing::Encode(hollvane::testing::GradientImage(40, 30), "jpeg");
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                              static_cast<std::streamsize>(jpeg.size()));
  std::ofstream(junk) << "not an image";
  auto decode = ThumbCache::FileDecoder(std::make_shared<adapters::ImageAdapter>());
  auto img = decode(good);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width, 40);
  EXPECT_EQ(img->Height, 30);
  EXPECT_FALSE(decode(junk));
  EXPECT_FALSE(decode(good + ".gone"));
}

}  // namespace
}  // namespace hollvane::widgets::photo_grid
