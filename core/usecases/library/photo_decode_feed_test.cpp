#include "core/usecases/library/photo_decode_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace hollvane::usecases {
namespace {

// A photo whose width is its index; index 2 fails.
DecodedPhoto Numbered(std::size_t i) {
  if (i == 2) return DecodedPhoto{std::nullopt, 1, errors::New("cannot decode 2")};
  return DecodedPhoto{adapters::Image(static_cast<int>(i) + 1, 1), static_cast<int>(i % 8) + 1, Error()};
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(PhotoDecodeFeedTest, GivesEveryPhotoInOrderWithItsFailure) {
  PhotoDecodeFeed feed(6, 2, Numbered);
  for (std::size_t i = 0; i < 6; ++i) {
    DecodedPhoto p = feed.Next();
    if (i == 2) {
      EXPECT_EQ(p.err.Message(), "cannot decode 2");
      EXPECT_FALSE(p.image);
      continue;
    }
    ASSERT_TRUE(p.image) << i;
    EXPECT_EQ(p.image->Width, static_cast<int>(i) + 1);
    EXPECT_EQ(p.orientation, static_cast<int>(i % 8) + 1);
  }
}

// The feed decodes ahead only as far as its bound: with 2, the photo the
// caller holds and the next one.
TEST(PhotoDecodeFeedTest, DecodesAheadNoFurtherThanItsBound) {
  std::atomic<int> decoded{0};
  PhotoDecodeFeed feed(10, 2, [&](std::size_t i) {
    ++decoded;
    return Numbered(i);
  });
  EXPECT_TRUE(WaitFor([&] { return decoded == 2; }));  // nobody has asked yet: two ahead
  (void)feed.Next();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(decoded, 2) << "photo 0 is still held";
  (void)feed.Next();  // photo 0 done with: photo 2 may be decoded
  EXPECT_TRUE(WaitFor([&] { return decoded == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(decoded, 3);
}

// Leaving early (a cancelled scan) stops the feed after the photo it is on.
TEST(PhotoDecodeFeedTest, StopsWhenLeftEarly) {
  std::atomic<int> decoded{0};
  {
    PhotoDecodeFeed feed(1000, 2, [&](std::size_t i) {
      ++decoded;
      return Numbered(i);
    });
    (void)feed.Next();
  }
  EXPECT_LE(decoded, 3);
}

}  // namespace
}  // namespace hollvane::usecases
