// WindowHost: one GLFW window with an OpenGL 3.3 core context, the Dear ImGui
// context and backends, the kit's fonts, icons and theme, and a frame loop
// that sleeps until something happens.
//
// The loop draws a frame when input arrives, a posted task or timer is due,
// or a widget asks for animation frames (RequestAnimationFrame, or
// RequestFrameWithin for a few frames a second); after input
// it draws a couple more frames so hover and press states settle, then it
// waits again: an idle window draws nothing. Frames are never closer than
// one refresh of the display (60 a second when the display does not say),
// whether or not buffer swaps wait for vertical sync: an animation or a
// stream of pointer motion costs at most the display's frame rate. A window
// that is hidden or minimised draws nothing; its tasks and timers still run.
//
// One host at a time, created, driven and destroyed on the process's main
// thread (GLFW's rule). Destroying the host closes its UI loop (queued tasks
// and timers are dropped), then releases ImGui, the window and GLFW.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/result.h"
#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/shared/ui/window_layers.h"

struct GLFWwindow;

namespace hollvane::ui {

struct WindowOptions {
  std::string title = "hollvane";
  int width = 1200;
  int height = 800;
  // The X11 class and instance names and the Wayland application id, by
  // which desktops group the window and find its launcher.
  std::string app_id = "hollvane";
};

class WindowHost {
 public:
  // Errors: no display to open a window on, GLFW or OpenGL 3.3 core not
  // available, another host already open, the fonts or icons not buildable.
  static Result<std::unique_ptr<WindowHost>> Open(const WindowOptions& options);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  UiLoop& Loop() { return loop_; }
  OverlayStack& Overlays() { return layers_.Overlays(); }
  // The window's own tooltip layer, laid over its content.
  Tips& MainTips() { return layers_.MainTips(); }
  const FontBook& Fonts() const { return *fonts_; }
  GLFWwindow* Native() const { return window_; }

  // Draws the window's content each frame, inside a window-filling ImGui
  // window; input to it is blocked while an overlay owns input.
  std::function<void()> OnFrame;
  // An Escape press that no overlay took.
  std::function<void()> OnEscape;
  // Runs once when the window closes (by the user or RequestClose).
  std::function<void()> OnClosed;
  // After each frame is rendered, before it is shown (the GL context is
  // current and the frame is in the back buffer).
  std::function<void()> OnRendered;

  // Frames until the window closes.
  void Run();
  // One turn of the loop: waits when `wait` (for input, tasks, timers, the
  // next frame time), runs posted tasks and due timers, draws one frame
  // unless the window is hidden or minimised. False once closed.
  bool Turn(bool wait = true);
  void RequestClose();
  bool Closed() const { return closed_; }
  long FramesDrawn() const { return frames_; }
  // The shortest time between two frames.
  UiClock::duration FrameInterval() const { return frame_interval_; }
  // Whether the window is on screen: shown and not minimised.
  bool Visible() const;

 private:
  WindowHost() = default;
  [[nodiscard]] Error Init(const WindowOptions& options);
  void Wait();
  void WaitForFrameTime();
  void WaitForWork(std::optional<UiClock::time_point> frame_due);
  void DrawFrame();
  void UploadAtlas();
  void FinishClose();
  static void NoteInput(GLFWwindow* window);
  static void NoteKey(GLFWwindow* window, int key, int action, int mods);
  static void WakeLoop();

  GLFWwindow* window_ = nullptr;
  bool glfw_ready_ = false;
  bool imgui_ready_ = false;
  bool backends_ready_ = false;
  std::unique_ptr<FontBook> fonts_;
  unsigned atlas_texture_ = 0;  // the GL texture of the font atlas
  UiLoop loop_{&WakeLoop};  // wakes glfwWaitEvents from any thread
  WindowLayers layers_;
  bool closed_ = false;
  bool input_seen_ = false;
  // The next frame asked for by the last one, counted from its start.
  std::optional<UiClock::duration> frame_request_;
  int settle_frames_ = 0;
  long frames_ = 0;
  UiClock::duration frame_interval_ = std::chrono::microseconds(16667);
  UiClock::time_point last_frame_{};  // when the last frame began
  // Dear ImGui 1.86 reads keys as held or not at each frame, so a key pressed
  // and released between two frames (a quick tap, a paste's Return, a key
  // sent by a tool) would never be seen: such a key is held for one frame.
  // A key tapped twice between two frames is held in two frames with one
  // between them up, as two taps a frame apart would be. Taps keep their
  // order and each has a frame of its own (modifier keys go along), with
  // the modifiers held when it was pressed: Ctrl+A then Ctrl+V sent at once
  // select everything and then paste.
  struct Tap {
    int key = 0;
    int mods = 0;  // GLFW_MOD_* at the press
  };
  std::vector<Tap> pressed_since_frame_;
  std::vector<Tap> tapped_;        // in the order tapped, waiting for frames
  std::vector<int> held_for_tap_;  // the keys the last frame held for taps
};

}  // namespace hollvane::ui
