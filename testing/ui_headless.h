// A Dear ImGui context without a window or GPU for UI kit tests: display
// size, the program's real fonts and icons in a CPU atlas, NewFrame/Render,
// and simulated mouse and keys. Header-only; tests that include it link
// the UI layer.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>
#include <imgui.h>

#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/stand_ins.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::testing {

class HeadlessUi {
 public:
  static constexpr int kEscapeKey = 256;
  static constexpr int kEnterKey = 257;
  static constexpr int kSpaceKey = 258;
  static constexpr int kKeypadEnterKey = 259;
  static constexpr int kLeftKey = 260;
  static constexpr int kRightKey = 261;
  static constexpr int kTabKey = 262;
  static constexpr int kBackspaceKey = 263;
  static constexpr int kUpKey = 264;
  static constexpr int kDownKey = 265;

  explicit HeadlessUi(ImVec2 display = ImVec2(800, 600)) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    io.KeyMap[ImGuiKey_Space] = kSpaceKey;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kKeypadEnterKey;
    io.KeyMap[ImGuiKey_LeftArrow] = kLeftKey;
    io.KeyMap[ImGuiKey_RightArrow] = kRightKey;
    io.KeyMap[ImGuiKey_Tab] = kTabKey;
    io.KeyMap[ImGuiKey_Backspace] = kBackspaceKey;
    io.KeyMap[ImGuiKey_UpArrow] = kUpKey;
    io.KeyMap[ImGuiKey_DownArrow] = kDownKey;
    ui::ApplyTheme(ui::AppTheme(), ImGui::GetStyle());
    auto book = ui::FontBook::Build(io.Fonts, 1);
    if (!book.ok()) {
      ADD_FAILURE() << book.error().Message();
      return;
    }
    book_ = std::move(book).value();
    io.FontDefault = book_->Get(13, false);
    ui::SetCurrentFontBook(book_.get());
  }
  ~HeadlessUi() {
    ui::SetCurrentFontBook(nullptr);
    ImGui::DestroyContext(ctx_);
  }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  const ui::FontBook& Fonts() const { return *book_; }

  // One frame: NewFrame, a window covering the display, `draw`, Render. As
  // in the window, a frame that met glyphs or icons not baked yet is laid
  // out again once they are (`draw` then runs again).
  void Frame(const std::function<void()>& draw, const std::function<void()>& after_window = {}) {
    do {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##test-content", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus);
      if (draw) draw();
      ImGui::End();
      if (after_window) after_window();
      ImGui::Render();
    } while (BakeForRedraw());
  }

  // After a frame: bakes what it asked for; true when the frame must then be
  // drawn again (at most twice in a row, as in the window). The frame drawn
  // again takes no time on ImGui's clock.
  bool BakeForRedraw() {
    ImGuiIO& io = ImGui::GetIO();
    if (!book_->Pending() || redraws_ == 2) {
      if (redraws_ > 0) io.DeltaTime = delta_;
      redraws_ = 0;
      return false;
    }
    if (redraws_++ == 0) delta_ = io.DeltaTime;
    Error err = book_->Bake();
    EXPECT_FALSE(err) << err.Message();
    io.DeltaTime = 1e-6f;
    return true;
  }

  void Mouse(ImVec2 pos, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = down;
  }
  void MouseButton(int button, bool down) { ImGui::GetIO().MouseDown[button] = down; }
  void MoveMouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
  void Key(int key, bool down) { ImGui::GetIO().KeysDown[key] = down; }
  // Types the text into the focused entry during the next frame, one
  // character after another as the window's keyboard input does.
  void Type(const char* utf8) {
    const std::string_view text(utf8);
    for (size_t i = 0; i < text.size();) ui::QueueTypedCharacter(ui::NextCodePoint(text, i));
  }

 private:
  ImGuiContext* ctx_ = nullptr;
  std::unique_ptr<ui::FontBook> book_;
  int redraws_ = 0;
  float delta_ = 0;  // ImGui's frame time, kept while frames are drawn again
};

// A UI loop with a hand-moved clock, bound as the main loop: timers armed
// through AfterOnUiThread fire exactly when the test advances past them.
class FakeUiLoop {
 public:
  FakeUiLoop() : loop_({}, [this] { return now_; }) { loop_.BindAsMain(); }
  FakeUiLoop(const FakeUiLoop&) = delete;
  FakeUiLoop& operator=(const FakeUiLoop&) = delete;

  ui::UiLoop& Loop() { return loop_; }
  ui::UiClock::time_point Now() const { return now_; }
  // Moves the clock on and runs what is due; returns how many ran.
  int Advance(ui::UiClock::duration d) {
    now_ += d;
    return loop_.RunPending(now_);
  }

 private:
  ui::UiClock::time_point now_ = ui::UiClock::time_point{} + std::chrono::hours(1);
  ui::UiLoop loop_;
};

}  // namespace hollvane::testing
