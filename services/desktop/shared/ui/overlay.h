// OverlayStack: the window's stack of overlays (modal dialogs, pop-up menus,
// toasts) drawn above its content, bottom to top.
//
// The topmost modal or menu owns input: the window's content and every
// overlay below it are drawn with input disabled (and scroll wheels caught
// by a modal's backdrop). Toasts float above their place in the stack but
// never take input focus or Escape. Escape is handled once per frame, here
// and nowhere else: one press (key repeat ignored) goes to the topmost
// modal or menu only, even when its handler closes it and uncovers another.
//
// An overlay that sizes itself (ImGuiWindowFlags_AlwaysAutoResize) takes
// the size of what it drew the frame before; when its content changes size
// (a dialog's next step, a result replacing a form) the stack asks for the
// next frame at once, so the overlay fits its content without waiting for
// input and nothing stays where it no longer is.
//
// UI thread only. Overlays may add, remove or raise overlays from inside
// their draw or Escape callbacks; such changes take effect in this frame's
// remaining steps or the next frame, never skipping or repeating a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

struct ImGuiWindow;

namespace hollvane::ui {

enum class OverlayKind { Modal, Menu, Toast };

struct Overlay {
  OverlayKind kind = OverlayKind::Modal;
  // Called before the overlay's window begins (SetNextWindowPos/Size).
  std::function<void()> place;
  // Draws the contents inside the overlay's window.
  std::function<void()> draw;
  // Escape while this overlay owns input; without one, Escape removes it.
  std::function<void()> escape;
  ImGuiWindowFlags window_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
};

using OverlayId = std::uint64_t;

// What one frame's Escape press reached.
enum class EscapeTarget { None, Overlay, Content };

class OverlayStack {
 public:
  // Puts the overlay on top and returns its id (never 0).
  OverlayId Add(Overlay overlay);
  // Removes that overlay only; the others keep their order. False when absent.
  bool Remove(OverlayId id);
  // Brings the overlay to the top, the others keeping their order.
  bool Raise(OverlayId id);

  bool Contains(OverlayId id) const;
  // Bottom to top.
  std::vector<OverlayId> List() const;
  // The topmost modal or menu: the one that owns input and Escape.
  std::optional<OverlayId> Top() const;
  bool IsTop(OverlayId id) const { return Top() == id; }
  // Whether a modal or menu is open, so the window's content gets no input.
  bool BlocksInput() const { return Top().has_value(); }
  size_t Size() const { return entries_.size(); }
  // Modals and menus open: the overlays that take input (toasts do not).
  size_t OpenCount() const;

  // Once per frame, after NewFrame: routes a fresh Escape press to the
  // owner of input, or reports that it is left for the window's content.
  EscapeTarget HandleEscape();
  // A card floating above the content (a toast) covers [min, max] in this
  // frame: a click there is the card's own, and no pop-up menu takes it for
  // a click outside itself. Noted while the content draws; forgotten when
  // the frame's overlays have been drawn.
  void NoteFloating(ImVec2 min, ImVec2 max);
  // Draws every overlay, bottom to top, above the window's content.
  void Draw();

 private:
  struct Entry {
    OverlayId id;
    Overlay overlay;
    int added_frame;  // the click that opened a menu must not close it
    mutable int relayouts = 0;  // frames in a row asked because its size changed
  };
  const Entry* Find(OverlayId id) const;
  void DrawBackdrop(const Entry& e, bool blocked);
  void DrawOne(const Entry& e, bool owner, bool blocked);
  static void AskFrameWhileResizing(const Entry& e, const ImGuiWindow& window);

  bool OverFloating(ImVec2 pos) const;

  std::vector<Entry> entries_;
  std::vector<std::pair<ImVec2, ImVec2>> floating_;  // this frame's floating cards
  OverlayId next_id_ = 1;
  OverlayId focused_ = 0;  // the owner that last received focus
};

// Disables input to everything drawn in its scope without dimming it; the
// window host wraps its content in one while an overlay owns input.
class InputBlock {
 public:
  explicit InputBlock(bool active);
  ~InputBlock();
  InputBlock(const InputBlock&) = delete;
  InputBlock& operator=(const InputBlock&) = delete;

 private:
  bool active_;
};

// Whether Escape went down this frame (a press, not key repeat).
bool EscapePressedThisFrame();

// The canvas being drawn: the overlay stack of the window whose frame is
// running, which widgets on it use for their pop-up menus and tooltip
// layers. The window host sets it for each frame; null outside a frame.
// UI thread only.
OverlayStack* CurrentCanvas();
class ScopedCanvas {
 public:
  explicit ScopedCanvas(OverlayStack* canvas);
  ~ScopedCanvas();
  ScopedCanvas(const ScopedCanvas&) = delete;
  ScopedCanvas& operator=(const ScopedCanvas&) = delete;

 private:
  OverlayStack* previous_;
};

}  // namespace hollvane::ui
