#include "services/desktop/shared/ui/tooltip.h"

#include <algorithm>
#include <map>
#include <vector>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::ui {
namespace {

constexpr float kTipTextSize = 12;
constexpr float kTipPadX = 8;
constexpr float kTipPadY = 4;
constexpr float kTipRadius = 4;
constexpr float kTipMargin = 8;   // kept from the layer's left and right edges
constexpr float kTipOffset = 4;   // between the target and its tooltip
constexpr float kTipFitSlack = 32;

// Per canvas, its layers in registration order. UI thread only.
std::map<const OverlayStack*, std::vector<Tips*>>& Registry() {
  static auto* registry = new std::map<const OverlayStack*, std::vector<Tips*>>();
  return *registry;
}

bool Registered(const Tips* tips) {
  if (tips == nullptr) return false;
  for (const auto& [canvas, layers] : Registry()) {
    if (std::find(layers.begin(), layers.end(), tips) != layers.end()) return true;
  }
  return false;
}

}  // namespace

AfterDelayFunc AfterDelay = [](UiClock::duration delay, UiTask step) {
  return AfterOnUiThread(delay, std::move(step));
};

ImVec2 TooltipSize(const std::string& text) {
  const ImVec2 t = MeasureText(text, kTipTextSize, false);
  return ImVec2(t.x + 2 * kTipPadX, t.y + 2 * kTipPadY);
}

// ---- Hint ---------------------------------------------------------------------

Hint::~Hint() {
  ++shown_;
  timer_.Cancel();
  if (Registered(layer_) && layer_->owner_ == this) layer_->Clear();
}

void Hint::Enter(TargetRect target, OverlayStack* canvas) {
  if (Text.empty()) return;
  const std::uint64_t token = ++shown_;
  canvas_ = canvas != nullptr ? canvas : CurrentCanvas();
  target_ = target;
  timer_ = AfterDelay(kTooltipDelay, [this, token] { Fire(token); });
}

void Hint::Fire(std::uint64_t token) {
  // A later Enter or Leave made this step stale: an earlier hover never shows.
  if (shown_ != token) return;
  layer_ = TipsFor(canvas_);
  if (layer_ != nullptr) layer_->Show(this, target_);
}

void Hint::Track(TargetRect target) {
  target_ = target;
  tracked_frame_ = ImGui::GetFrameCount();
}

void Hint::Leave() {
  ++shown_;
  timer_.Cancel();
  if (layer_ == nullptr) return;
  // A layer closed meanwhile is gone; one that shows another hint's tooltip
  // is left alone.
  if (Registered(layer_) && layer_->owner_ == this) layer_->Clear();
  layer_ = nullptr;
}

bool Hint::Showing() const { return Registered(layer_) && layer_->owner_ == this; }

// ---- Tips -----------------------------------------------------------------------

Tips::Tips(OverlayStack* canvas) : canvas_(canvas) {
  Registry()[canvas_].push_back(this);
  registered_ = true;
}

Tips::~Tips() { Close(); }

void Tips::Close() {
  if (!registered_) return;
  registered_ = false;
  Clear();
  auto& registry = Registry();
  auto it = registry.find(canvas_);
  if (it == registry.end()) return;
  auto& layers = it->second;
  layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
  if (layers.empty()) registry.erase(it);
}

Tips* TipsFor(const OverlayStack* canvas) {
  if (canvas == nullptr) return nullptr;
  auto& registry = Registry();
  auto it = registry.find(canvas);
  if (it == registry.end() || it->second.empty()) return nullptr;
  if (it->second.size() != canvas->OpenCount() + 1) return nullptr;
  return it->second.back();
}

void Tips::Clear() {
  if (owner_ != nullptr && owner_->layer_ == this) owner_->layer_ = nullptr;
  owner_ = nullptr;
  text_.clear();
  size_ = ImVec2(0, 0);
}

void Tips::Show(Hint* hint, TargetRect target) {
  const float w_layer = area_size_.x, h_layer = area_size_.y;
  text_ = Fit(hint->Text, kTipTextSize, false, w_layer - kTipFitSlack);
  size_ = TooltipSize(text_);
  const float w = size_.x, h = size_.y;
  // Centred under the target, kept 8 from the layer's sides where it can be.
  const ImVec2 t0(target.min.x - area_min_.x, target.min.y - area_min_.y);
  float x = t0.x + (target.Width() - w) / 2;
  x = std::max(x, kTipMargin);
  x = std::min(x, w_layer - w - kTipMargin);
  x = std::max(x, 0.0f);
  // Below the target, or above it when it would pass the layer's bottom.
  float y = t0.y + target.Height() + kTipOffset;
  if (y + h > h_layer) y = t0.y - h - kTipOffset;
  y = std::max(y, 0.0f);
  pos_ = ImVec2(x, y);
  // One layer shows one tooltip: a new one replaces the old.
  if (owner_ != nullptr && owner_ != hint && owner_->layer_ == this) owner_->layer_ = nullptr;
  owner_ = hint;
}

void Tips::Draw(ImVec2 min, ImVec2 max) {
  area_min_ = min;
  area_size_ = ImVec2(std::max(0.0f, max.x - min.x), std::max(0.0f, max.y - min.y));
  // The layer draws after the content it covers: a tracking widget that was
  // drawn this frame has tracked already.
  if (owner_ != nullptr && owner_->tracked_frame_ >= 0 && owner_->tracked_frame_ < ImGui::GetFrameCount()) Clear();
  if (owner_ == nullptr) return;
  // A window of its own, so the tooltip lies above child windows of the
  // content it covers; it never takes input.
  const ImVec2 at(area_min_.x + pos_.x, area_min_.y + pos_.y);
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(size_);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  // Named by the layer's place on its canvas, so dialogs opened again and
  // again reuse the toolkit's few tooltip windows instead of adding new ones.
  const auto& layers = Registry()[canvas_];
  const size_t index = static_cast<size_t>(std::find(layers.begin(), layers.end(), this) - layers.begin());
  char name[64];
  std::snprintf(name, sizeof name, "##tips-%p-%zu", static_cast<const void*>(canvas_), index);
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  DrawRect(dl, at, ImVec2(at.x + size_.x, at.y + size_.y), ColorSurface, kTipRadius, ColorSeparator);
  DrawText(dl, ImVec2(at.x + kTipPadX, at.y + kTipPadY), text_, ColorText, false, kTipTextSize);
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace hollvane::ui
