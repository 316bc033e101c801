// A headless window for UI kit widget tests: a Dear ImGui context with the
// program's fonts, an overlay stack as the window's canvas with its main
// tooltip layer, a UI loop on a hand-moved clock, and frames drawn the way
// the window host draws them (Escape routing, content, tooltips, overlays).
// Mouse and keys are simulated through ImGuiIO. Header-only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/tooltip.h"
#include "testing/ui_headless.h"

namespace hollvane::testing {

class KitHarness {
 public:
  explicit KitHarness(ImVec2 display = ImVec2(800, 600), bool main_tips = true) : ui_(display) {
    if (main_tips) tips_ = std::make_unique<ui::Tips>(&canvas_);
  }

  HeadlessUi& Ui() { return ui_; }
  FakeUiLoop& Loop() { return loop_; }
  ui::OverlayStack& Canvas() { return canvas_; }
  ui::Tips* MainTips() { return tips_.get(); }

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
    ui::ScopedCanvas canvas(&canvas_);
    const ui::EscapeTarget escape = canvas_.HandleEscape();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##content", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    {
      ui::InputBlock block(canvas_.BlocksInput());
      if (Content) Content();
    }
    if (tips_) tips_->Draw(ImVec2(0, 0), display);
    ImGui::End();
    canvas_.Draw();
    ImGui::Render();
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
  ui::OverlayStack canvas_;
  std::unique_ptr<ui::Tips> tips_;
  bool warm_ = false;
};

}  // namespace hollvane::testing
