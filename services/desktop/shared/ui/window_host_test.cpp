#include "services/desktop/shared/ui/window_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/tooltip.h"
#include "testing/scoped_env.h"
#include "testing/ui_xvfb.h"

namespace hollvane::ui {
namespace {

using testing::ScopedEnv;

TEST(WindowHostTest, NoDisplayIsAClearError) {
  ScopedEnv x11("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  auto host = WindowHost::Open({});
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error().Message(), "open window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

TEST(WindowHostTest, UnreachableDisplayIsAClearError) {
  ScopedEnv x11("DISPLAY", ":54321");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  auto host = WindowHost::Open({});
  ASSERT_FALSE(host.ok());
  EXPECT_NE(host.error().Message().find("open window: cannot start GLFW"), std::string::npos)
      << host.error().Message();
}

TEST(WindowHostTest, BadSizeIsRefused) {
  ScopedEnv x11("DISPLAY", ":54321");
  WindowOptions opts;
  opts.width = 0;
  auto host = WindowHost::Open(opts);
  ASSERT_FALSE(host.ok());
  EXPECT_NE(host.error().Message().find("must be positive"), std::string::npos);
}

// ---- The real window under Xvfb --------------------------------------------

using hollvane::testing::RerunUnderXvfb;
using hollvane::testing::UnderXvfb;

struct Pixel {
  int r, g, b;
};

TEST(WindowSmokeTest, DrawsThemeIconAndCyrillicTextAndIdles) {
  if (!UnderXvfb()) {
    RerunUnderXvfb("WindowSmokeTest.DrawsThemeIconAndCyrillicTextAndIdles");
    return;
  }
  auto opened = WindowHost::Open({"hollvane test", 320, 240});
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  std::unique_ptr<WindowHost> host = std::move(opened).value();
  EXPECT_FALSE(WindowHost::Open({}).ok()) << "one window at a time";
  EXPECT_EQ(TipsFor(&host->Overlays()), &host->MainTips()) << "tooltips show in the window's own layer";

  host->OnFrame = [] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    DrawRect(dl, ImVec2(10, 10), ImVec2(60, 60), ColorAccent, 0);
    // The "square" icon fills most of its box: its middle shows the tint.
    DrawIcon(dl, MaterialIcon("square"), ColorSuccess, ImVec2(80, 10), ImVec2(140, 70));
    DrawText(dl, ImVec2(10, 100), "Жёлтый", ColorText, true, 24);
  };
  std::vector<unsigned char> pixels;
  int fb_w = 0, fb_h = 0;
  // The first frame shown: the icon and the glyphs it first needed are
  // baked before it is shown, not in a later one.
  host->OnRendered = [&] {
    if (!pixels.empty()) return;
    glfwGetFramebufferSize(host->Native(), &fb_w, &fb_h);
    pixels.assign(static_cast<size_t>(fb_w) * fb_h * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(host->Turn(false));
  ASSERT_EQ(fb_w, 320);
  auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(fb_h - 1 - y) * fb_w + x) * 4;  // GL rows run bottom up
    return Pixel{pixels[i], pixels[i + 1], pixels[i + 2]};
  };
  auto near = [](Pixel p, Rgba c) { return std::abs(p.r - c.r) <= 3 && std::abs(p.g - c.g) <= 3 && std::abs(p.b - c.b) <= 3; };
  EXPECT_TRUE(near(at(300, 220), ColorBackground)) << "background";
  EXPECT_TRUE(near(at(35, 35), ColorAccent)) << "theme-coloured rectangle";
  EXPECT_TRUE(near(at(110, 40), ColorSuccess)) << "tinted icon";
  int lit = 0;
  for (int y = 100; y < 130; ++y) {
    for (int x = 10; x < 120; ++x) lit += at(x, y).r > 150;
  }
  EXPECT_GT(lit, 60) << "the Cyrillic text is drawn";
  // The icon came from the build's rasters: no SVG was rendered, so libvips
  // (with its loader modules) was never started.
  {
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapped.find("vips-modules"), std::string::npos);
  }
  // Once uploaded, the atlas keeps no copy of its pixels in memory.
  EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsAlpha8, nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsRGBA32, nullptr);
  if (const char* shot = std::getenv("HOLLVANE_SCREENSHOT")) {
    std::ofstream ppm(shot, std::ios::binary);
    ppm << "P6\n" << fb_w << " " << fb_h << "\n255\n";
    for (int y = 0; y < fb_h; ++y) {
      for (int x = 0; x < fb_w; ++x) {
        const Pixel p = at(x, y);
        ppm.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
      }
    }
  }
  host->OnRendered = nullptr;

  // Idle: with nothing happening the loop sleeps until the timer; it must
  // not spin drawing frames meanwhile.
  const long before = host->FramesDrawn();
  bool fired = false;
  Timer close = host->Loop().After(std::chrono::milliseconds(300), [&] {
    fired = true;
    host->RequestClose();
  });
  bool closed_handler = false;
  host->OnClosed = [&] { closed_handler = true; };
  host->Run();
  EXPECT_TRUE(fired);
  EXPECT_TRUE(closed_handler);
  EXPECT_LE(host->FramesDrawn() - before, 8) << "an idle window draws (almost) no frames";
}

TEST(WindowSmokeTest, APostFromAnotherThreadWakesTheWaitingLoop) {
  if (!UnderXvfb()) {
    RerunUnderXvfb("WindowSmokeTest.APostFromAnotherThreadWakesTheWaitingLoop");
    return;
  }
  auto opened = WindowHost::Open({"hollvane test", 200, 120});
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  std::unique_ptr<WindowHost> host = std::move(opened).value();
  for (int i = 0; i < 4; ++i) host->Turn(false);
  bool woke = false;
  WindowHost* h = host.get();
  std::thread worker([&woke, h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No timer is armed and no input comes: only the post's wake-up can end
    // the loop's wait. Were it missing, Run would never return.
    EXPECT_TRUE(RunOnUiThread([&woke, h] {
      woke = true;
      h->RequestClose();
    }));
  });
  host->Run();
  EXPECT_TRUE(woke);
  worker.join();
  host.reset();
  EXPECT_FALSE(RunOnUiThread([] {})) << "posts after the window is gone are dropped";
}

// A key sent by a tool, or tapped faster than a frame, is pressed and
// released before the next frame: the frame must still see it pressed,
// and keys sent together must still read as the shortcuts they were.
TEST(WindowSmokeTest, AKeyPressedAndReleasedBetweenTwoFramesIsSeen) {
  if (!UnderXvfb()) {
    RerunUnderXvfb("WindowSmokeTest.AKeyPressedAndReleasedBetweenTwoFramesIsSeen");
    return;
  }
  auto opened = WindowHost::Open({"hollvane test", 200, 120});
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  std::unique_ptr<WindowHost> host = std::move(opened).value();
  int pressed = 0, down = 0;
  // The letters pressed in each frame that has one, as "ctrl+AV".
  std::vector<std::string> chords;
  host->OnFrame = [&] {
    const int enter = ImGui::GetIO().KeyMap[ImGuiKey_Enter];
    if (ImGui::IsKeyPressed(enter, false)) ++pressed;
    if (ImGui::IsKeyDown(enter)) ++down;
    std::string letters;
    for (int key : {GLFW_KEY_A, GLFW_KEY_V}) {
      if (ImGui::IsKeyPressed(key, false)) letters += static_cast<char>(key);
    }
    if (!letters.empty()) chords.push_back((ImGui::GetIO().KeyCtrl ? "ctrl+" : "") + letters);
  };
  for (int i = 0; i < 3; ++i) host->Turn(false);
  // The callback GLFW calls on a key event: the backend's, which chains to the host's.
  GLFWkeyfun key = glfwSetKeyCallback(host->Native(), nullptr);
  glfwSetKeyCallback(host->Native(), key);
  ASSERT_NE(key, nullptr);
  key(host->Native(), GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
  key(host->Native(), GLFW_KEY_ENTER, 0, GLFW_RELEASE, 0);
  for (int i = 0; i < 3; ++i) host->Turn(false);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(down, 1) << "held for exactly one frame";

  // Two quick taps, as when stepping two photos on: two presses.
  pressed = down = 0;
  for (int i = 0; i < 2; ++i) {
    key(host->Native(), GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    key(host->Native(), GLFW_KEY_ENTER, 0, GLFW_RELEASE, 0);
  }
  for (int i = 0; i < 5; ++i) host->Turn(false);
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(down, 2);

  // Shortcuts as a tool sends them, every event before a frame: each key
  // in a frame of its own, in order, with the modifiers held at its press.
  struct Event {
    int key, action, mods;
    bool frame_after = false;
  };
  constexpr int kCtrl = GLFW_KEY_LEFT_CONTROL, kDown = GLFW_PRESS, kUp = GLFW_RELEASE, kC = GLFW_MOD_CONTROL;
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> chords;
  } cases[] = {
      {"Ctrl+V", {{kCtrl, kDown, 0}, {GLFW_KEY_V, kDown, kC}, {GLFW_KEY_V, kUp, kC}, {kCtrl, kUp, kC}}, {"ctrl+V"}},
      {"Ctrl+A, Ctrl+V",
       {{kCtrl, kDown, 0}, {GLFW_KEY_A, kDown, kC}, {GLFW_KEY_A, kUp, kC}, {kCtrl, kUp, kC},
        {kCtrl, kDown, 0}, {GLFW_KEY_V, kDown, kC}, {GLFW_KEY_V, kUp, kC}, {kCtrl, kUp, kC}},
       {"ctrl+A", "ctrl+V"}},
      {"Ctrl held for A and V",
       {{kCtrl, kDown, 0}, {GLFW_KEY_A, kDown, kC}, {GLFW_KEY_A, kUp, kC}, {GLFW_KEY_V, kDown, kC},
        {GLFW_KEY_V, kUp, kC}, {kCtrl, kUp, kC}},
       {"ctrl+A", "ctrl+V"}},
      {"Ctrl+A, Ctrl let go first, a frame between each",
       {{kCtrl, kDown, 0, true}, {GLFW_KEY_A, kDown, kC}, {kCtrl, kUp, kC, true}, {GLFW_KEY_A, kUp, 0}},
       {"ctrl+A"}},
      {"Ctrl alone, then A", {{kCtrl, kDown, 0}, {kCtrl, kUp, kC}, {GLFW_KEY_A, kDown, 0}, {GLFW_KEY_A, kUp, 0}}, {"A"}},
      {"A, then Ctrl+V",
       {{GLFW_KEY_A, kDown, 0}, {GLFW_KEY_A, kUp, 0}, {kCtrl, kDown, 0}, {GLFW_KEY_V, kDown, kC},
        {GLFW_KEY_V, kUp, kC}, {kCtrl, kUp, kC}},
       {"A", "ctrl+V"}},
  };
  for (const auto& c : cases) {
    chords.clear();
    for (const Event& e : c.events) {
      key(host->Native(), e.key, 0, e.action, e.mods);
      if (e.frame_after) host->Turn(false);
    }
    for (int i = 0; i < 8; ++i) host->Turn(false);
    EXPECT_EQ(chords, c.chords) << c.what;
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << c.what << ": Ctrl is up again";
  }
}

// Something that moves asks for frames without end: without vertical sync
// (as under Xvfb) the loop must still draw no faster than the display's
// rate, and a hidden window must draw nothing at all.
TEST(WindowSmokeTest, AnAnimationIsPacedToTheDisplayAndAHiddenWindowDrawsNothing) {
  if (!UnderXvfb()) {
    RerunUnderXvfb("WindowSmokeTest.AnAnimationIsPacedToTheDisplayAndAHiddenWindowDrawsNothing");
    return;
  }
  auto opened = WindowHost::Open({"hollvane test", 200, 120});
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  std::unique_ptr<WindowHost> host = std::move(opened).value();
  host->OnFrame = [] { RequestAnimationFrame(); };
  EXPECT_GE(host->FrameInterval(), std::chrono::milliseconds(4)) << "no display runs faster than 240 Hz";
  EXPECT_LE(host->FrameInterval(), std::chrono::milliseconds(42));

  // Turns the loop until `frames` more are drawn or `limit` passes; the
  // time that took.
  auto run = [&](long frames, std::chrono::milliseconds limit) {
    bool late = false;
    Timer stop = host->Loop().After(limit, [&] { late = true; });
    const long until = host->FramesDrawn() + frames;
    const auto start = UiClock::now();
    while (!late && host->FramesDrawn() < until && host->Turn(true)) {
    }
    return UiClock::now() - start;
  };
  // Frames are counted, not timed: however slow the machine, 30 frames
  // take at least 29 refreshes.
  const long before = host->FramesDrawn();
  const auto elapsed = run(30, std::chrono::seconds(20));
  const long drawn = host->FramesDrawn() - before;
  ASSERT_EQ(drawn, 30) << "the animation keeps drawing";
  EXPECT_GE(elapsed, 29 * host->FrameInterval())
      << drawn << " frames in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

  glfwHideWindow(host->Native());
  ASSERT_FALSE(host->Visible());
  const long hidden_before = host->FramesDrawn();
  run(1, std::chrono::milliseconds(300));
  EXPECT_EQ(host->FramesDrawn(), hidden_before) << "a hidden window draws nothing";

  glfwShowWindow(host->Native());
  const long shown_before = host->FramesDrawn();
  run(1, std::chrono::seconds(20));
  EXPECT_GT(host->FramesDrawn(), shown_before) << "shown again, it draws again";
}

// An indeterminate bar only shows that work goes on: while it runs the
// window keeps drawing, at a few frames a second rather than the display's
// rate.
TEST(WindowSmokeTest, ARunningLoadingBarDrawsAFewFramesASecond) {
  if (!UnderXvfb()) {
    RerunUnderXvfb("WindowSmokeTest.ARunningLoadingBarDrawsAFewFramesASecond");
    return;
  }
  auto opened = WindowHost::Open({"hollvane test", 200, 120});
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  std::unique_ptr<WindowHost> host = std::move(opened).value();
  LoadingBar bar(120);
  bar.Start();
  host->OnFrame = [&] { bar.Draw(); };
  // The frames right after opening settle input; count from a quiet loop.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(host->Turn(true));

  bool late = false;
  Timer stop = host->Loop().After(std::chrono::seconds(20), [&] { late = true; });
  const long before = host->FramesDrawn();
  const auto start = UiClock::now();
  while (!late && host->FramesDrawn() < before + 5 && host->Turn(true)) {
  }
  const auto elapsed = UiClock::now() - start;
  ASSERT_EQ(host->FramesDrawn(), before + 5) << "the running bar keeps drawing";
  // Frames are counted, not timed: at no more than five frames a second,
  // five frames take at least four fifths of a second, however fast or slow
  // the machine.
  EXPECT_GE(elapsed, 4 * std::chrono::milliseconds(200))
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

}  // namespace
}  // namespace hollvane::ui
