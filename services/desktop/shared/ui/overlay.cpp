#include "services/desktop/shared/ui/overlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {

InputBlock::InputBlock(bool active) : active_(active) {
  if (!active_) return;
  // Full alpha: the modal backdrop does the dimming, not the disabled look.
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  ImGui::BeginDisabled(true);
}

InputBlock::~InputBlock() {
  if (!active_) return;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
}

bool EscapePressedThisFrame() {
  const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
  return key >= 0 && ImGui::IsKeyPressed(key, /*repeat=*/false);
}

namespace {
OverlayStack* g_canvas = nullptr;  // UI thread only
}  // namespace

OverlayStack* CurrentCanvas() { return g_canvas; }
ScopedCanvas::ScopedCanvas(OverlayStack* canvas) : previous_(g_canvas) { g_canvas = canvas; }
ScopedCanvas::~ScopedCanvas() { g_canvas = previous_; }

size_t OverlayStack::OpenCount() const {
  size_t n = 0;
  for (const Entry& e : entries_) n += e.overlay.kind != OverlayKind::Toast ? 1 : 0;
  return n;
}

OverlayId OverlayStack::Add(Overlay overlay) {
  const OverlayId id = next_id_++;
  const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : -1;
  entries_.push_back(Entry{id, std::move(overlay), frame});
  return id;
}

bool OverlayStack::Remove(OverlayId id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool OverlayStack::Raise(OverlayId id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  std::rotate(it, it + 1, entries_.end());
  return true;
}

const OverlayStack::Entry* OverlayStack::Find(OverlayId id) const {
  for (const Entry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool OverlayStack::Contains(OverlayId id) const { return Find(id) != nullptr; }

std::vector<OverlayId> OverlayStack::List() const {
  std::vector<OverlayId> ids;
  for (const Entry& e : entries_) ids.push_back(e.id);
  return ids;
}

std::optional<OverlayId> OverlayStack::Top() const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->overlay.kind != OverlayKind::Toast) return it->id;
  }
  return std::nullopt;
}

EscapeTarget OverlayStack::HandleEscape() {
  if (!EscapePressedThisFrame()) return EscapeTarget::None;
  // The owner is chosen once, before any handler runs: a handler that closes
  // its overlay uncovers the next one, which must wait for the next press.
  const std::optional<OverlayId> top = Top();
  if (!top) return EscapeTarget::Content;
  const Entry* e = Find(*top);
  std::function<void()> escape = e->overlay.escape;
  if (escape) {
    escape();
  } else {
    Remove(*top);
  }
  return EscapeTarget::Overlay;
}

void OverlayStack::DrawBackdrop(const Entry& e, bool blocked) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ThemeColor("shadow").Vec4());
  const std::string name = "##overlay-backdrop-" + std::to_string(e.id);
  // The backdrop takes the hover of everything below, so no scroll wheel or
  // click reaches the content; it is never focused itself.
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  (void)blocked;
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

void OverlayStack::AskFrameWhileResizing(const Entry& e, const ImGuiWindow& window) {
  // This frame's window was sized to the content of the frame before (as
  // ImGui measures it at Begin); the next frame sizes it to what was drawn now.
  const ImVec2 start = window.DC.CursorStartPos, end = window.DC.CursorMaxPos;
  const ImVec2 ideal(std::max(end.x, window.DC.IdealMaxPos.x), std::max(end.y, window.DC.IdealMaxPos.y));
  const bool changed = std::floor(ideal.x - start.x) != window.ContentSizeIdeal.x ||
                       std::floor(ideal.y - start.y) != window.ContentSizeIdeal.y;
  // A content whose size never settles (a scroll bar that comes and goes)
  // gets a few frames, not an endless animation.
  constexpr int kMaxRelayouts = 4;
  e.relayouts = changed ? e.relayouts + 1 : 0;
  if (changed && e.relayouts <= kMaxRelayouts) RequestAnimationFrame();
}

void OverlayStack::DrawOne(const Entry& e, bool owner, bool blocked) {
  if (e.overlay.kind == OverlayKind::Modal) DrawBackdrop(e, blocked);
  if (e.overlay.place) e.overlay.place();
  const std::string name = "##overlay-" + std::to_string(e.id);
  ImGuiWindowFlags flags = e.overlay.window_flags | ImGuiWindowFlags_NoSavedSettings;
  if (!owner) flags |= ImGuiWindowFlags_NoFocusOnAppearing;
  if (blocked) flags |= ImGuiWindowFlags_NoNav;
  ImGui::Begin(name.c_str(), nullptr, flags);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(window);
  // A window that sizes itself stays hidden in the frame it first appears;
  // without another frame an idle window would show only the backdrop
  // until the next input.
  if (window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesCanSkipItems > 0) RequestAnimationFrame();
  if (owner && focused_ != e.id) {
    ImGui::FocusWindow(window);
    focused_ = e.id;
  }
  {
    InputBlock block(blocked);
    if (e.overlay.draw) e.overlay.draw();
  }
  if (flags & ImGuiWindowFlags_AlwaysAutoResize) AskFrameWhileResizing(e, *ImGui::GetCurrentWindow());
  const bool menu_clicked_outside =
      owner && e.overlay.kind == OverlayKind::Menu && e.added_frame != ImGui::GetFrameCount() &&
      (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) &&
      !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      !OverFloating(ImGui::GetIO().MousePos);
  ImGui::End();
  // A click outside a pop-up menu dismisses it, as Escape would.
  if (menu_clicked_outside && Contains(e.id)) {
    std::function<void()> escape = e.overlay.escape;
    if (escape) {
      escape();
    } else {
      Remove(e.id);
    }
  }
}

void OverlayStack::NoteFloating(ImVec2 min, ImVec2 max) { floating_.emplace_back(min, max); }

bool OverlayStack::OverFloating(ImVec2 pos) const {
  return std::any_of(floating_.begin(), floating_.end(), [&](const auto& r) {
    return pos.x >= r.first.x && pos.x < r.second.x && pos.y >= r.first.y && pos.y < r.second.y;
  });
}

void OverlayStack::Draw() {
  const std::optional<OverlayId> top = Top();
  if (!top) focused_ = 0;
  // Work on a snapshot: callbacks may change the stack while it is drawn.
  const std::vector<OverlayId> ids = List();
  for (size_t i = 0; i < ids.size(); ++i) {
    const Entry* e = Find(ids[i]);
    if (e == nullptr) continue;
    // Blocked when a modal or menu stands above it.
    bool blocked = false;
    for (size_t j = i + 1; j < ids.size(); ++j) {
      const Entry* above = Find(ids[j]);
      if (above && above->overlay.kind != OverlayKind::Toast) blocked = true;
    }
    const Entry copy = *e;  // the entry may be removed by its own callbacks
    DrawOne(copy, copy.id == top, blocked);
  }
  floating_.clear();
}

}  // namespace hollvane::ui
