// A headless window for UI kit widget tests: a Dear ImGui context with the
// program's fonts, the window's layers (its overlay stack as the canvas, with
// the window's tooltip layer), a UI loop on a hand-moved clock, and frames
// drawn by the window host's own frame code (WindowLayers). Mouse and keys
// are simulated through ImGuiIO. Header-only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/tooltip.h"
#include "services/desktop/shared/ui/window_layers.h"
#include "testing/ui_headless.h"

namespace hollvane::testing {

class KitHarness {
 public:
  explicit KitHarness(ImVec2 display = ImVec2(800, 600)) : ui_(display) {}

  HeadlessUi& Ui() { return ui_; }
  FakeUiLoop& Loop() { return loop_; }
  ui::OverlayStack& Canvas() { return layers_.Overlays(); }
  ui::Tips* MainTips() { return &layers_.MainTips(); }

  // What the content draws each frame.
  std::function<void()> Content;

  // One frame as the window host draws it; returns what Escape reached.
  ui::EscapeTarget Frame() {
    // A window is hoverable from its second frame on (Dear ImGui finds the
    // hovered window among the last frame's): draw the first one twice.
    if (!warm_) {
      warm_ = true;
      Frame();
    }
    ImGui::NewFrame();
    const ui::EscapeTarget escape = layers_.DrawFrame(ImVec2(0, 0), ImGui::GetIO().DisplaySize, Content);
    ImGui::Render();
    // Drawn again, as the window does, when it met glyphs or icons not baked yet.
    while (ui_.BakeForRedraw()) {
      ImGui::NewFrame();
      (void)layers_.DrawFrame(ImVec2(0, 0), ImGui::GetIO().DisplaySize, Content);
      ImGui::Render();
    }
    return escape;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // Pointer and keys; each helper draws the frames the events need.
  void MoveTo(ImVec2 pos) {
    ui_.MoveMouse(pos);
    Frame();
  }
  void Press(ImVec2 pos, int button = 0) {
    ui_.MoveMouse(pos);
    ui_.MouseButton(button, true);
    Frame();
  }
  void Release(ImVec2 pos, int button = 0) {
    ui_.MoveMouse(pos);
    ui_.MouseButton(button, false);
    Frame();
  }
  void Click(ImVec2 pos, int button = 0) {
    MoveTo(pos);
    Press(pos, button);
    Release(pos, button);
  }
  void Tap(int key) {
    ui_.Key(key, true);
    Frame();
    ui_.Key(key, false);
    Frame();
  }
  void Escape() { Tap(HeadlessUi::kEscapeKey); }
  // Moves the clock on and draws a frame, as a woken window would.
  void Wait(std::chrono::milliseconds d) {
    loop_.Advance(d);
    Frame();
  }

 private:
  HeadlessUi ui_;
  FakeUiLoop loop_;
  ui::WindowLayers layers_;
  bool warm_ = false;
};

}  // namespace hollvane::testing
