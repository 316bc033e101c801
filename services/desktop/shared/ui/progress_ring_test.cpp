/*
 * Checks the progress ring's raster pixel by pixel and the widget that caches it. The first two
 * tests call RenderProgressRing directly and read single pixels through At, comparing alpha with a
 * coverage formula and colour with the border or accent palette entry. The last one drives a
 * ProgressRing through its setters and then draws it inside a headless frame.
 */
#include "services/desktop/shared/ui/progress_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "services/desktop/shared/ui/palette.h"
#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;


// Pixel colour and alpha at (x, y) of a ring raster.
struct Px {
  Rgba c;
};
Px At(const std::vector<std::uint8_t>& px, int x, int y) {
  // Rows lie one after another with four bytes a pixel, so (17, 5) starts at byte (5 * 32 + 17) *
  // 4 = 708.
  const std::uint8_t* p = &px[(static_cast<size_t>(y) * kRingPixels + x) * 4];
  return Px{Rgba{p[0], p[1], p[2], p[3]}};
}

TEST(ProgressRingTest, PixelsFollowTheRingFormula) {
  const auto empty = RenderProgressRing(false, 0);
  ASSERT_EQ(empty.size(), 32u * 32 * 4);
  // Coverage 2.8 - |d - 10.1| clamped: every pixel checked against it.
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double d = std::hypot(x - 15.5, y - 15.5);
      // Alpha is full for distances from 8.3 to 11.9 and fades to nothing at 7.3 and 12.9,
      // measured from the centre between the four middle pixels.
      const double cov = std::clamp(2.8 - std::abs(d - 10.1), 0.0, 1.0);
      const Px p = At(empty, x, y);
      ASSERT_EQ(p.c.a, static_cast<int>(std::lround(255 * cov))) << x << "," << y;
      if (cov > 0) {
        ASSERT_EQ(p.c.WithAlpha(255), ColorBorder) << "value 0 is all border colour";
      }
    }
  }
  EXPECT_EQ(At(empty, 15, 15).c.a, 0) << "the centre stays transparent";
  EXPECT_EQ(At(empty, 0, 0).c.a, 0);

  const auto full = RenderProgressRing(false, 1);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Px p = At(full, x, y);
      if (p.c.a > 0) {
        ASSERT_EQ(p.c.WithAlpha(255), ColorAccent) << x << "," << y;
      }
    }
  }
}

TEST(ProgressRingTest, PreparingShowsA28DegreeArcFromTheTop) {
  const auto px = RenderProgressRing(true, 0);
  int accent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Px p = At(px, x, y);
      if (p.c.a == 0 || p.c.WithAlpha(255) != ColorAccent) continue;
      ++accent;
      // With y growing downwards, adding a quarter turn puts 0 at the top and counts clockwise.
      // Pixels left of the top come out negative and are wrapped to just under a full turn, so
      // they would fail the sweep limit.
      double angle = std::atan2(y - 15.5, x - 15.5) + std::numbers::pi / 2;
      if (angle < 0) angle += 2 * std::numbers::pi;
      EXPECT_LE(angle, kPreparingSweep + 1e-12) << x << "," << y;
    }
  }
  EXPECT_GT(accent, 5);
  // Just right of the top (clockwise) is accent; just left of it is not.
  EXPECT_EQ(At(px, 17, 5).c.WithAlpha(255), ColorAccent);
  EXPECT_EQ(At(px, 13, 5).c.WithAlpha(255), ColorBorder);
  // NaN and out-of-range values are clamped like the bar's.
  EXPECT_EQ(RenderProgressRing(false, std::numeric_limits<double>::quiet_NaN()), RenderProgressRing(false, 0));
  EXPECT_EQ(RenderProgressRing(false, 3), RenderProgressRing(false, 1));
}

TEST(ProgressRingTest, RedrawsOnlyOnChange) {
  HeadlessUi ui;
  ProgressRing ring(20);
  // Comparing the buffer's address, not its contents, shows that no new raster was made; -1 clamps
  // to the value already held.
  const auto* before = ring.Pixels().data();
  ring.SetPreparing(false);
  ring.SetValue(-1);
  EXPECT_EQ(ring.Pixels().data(), before) << "unchanged flags and values keep the raster";
  ring.SetValue(0.25);
  EXPECT_EQ(ring.Pixels(), RenderProgressRing(false, 0.25));
  ring.SetPreparing(true);
  EXPECT_TRUE(ring.Preparing());
  EXPECT_EQ(ring.Pixels(), RenderProgressRing(true, 0.25));
  // A NaN size becomes 0, and drawing such a ring must still get through a frame.
  ProgressRing bad(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(bad.Size(), 0);
  ui.Frame([&] {
    ring.Draw();
    bad.Draw();
  });
}

}  // namespace
}  // namespace hollvane::ui
