/*
 * Draws a row of choices as Clickable widgets and keeps one selected index. The look of each
 * segment is fixed when it is built, so every selection change goes through Rebuild, which
 * replaces all of them. A tap that arrives while Draw is walking the row is parked in tapped_ and
 * carried out once the row is finished.
 */
#include "services/desktop/shared/ui/segmented.h"

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::ui {
namespace {
constexpr float kCaptionSize = 12;
}  // namespace

Segmented::Segmented(std::vector<std::string> labels, int selected, std::function<void(int)> on_change, bool pill)
    : labels_(std::move(labels)), selected_(selected), on_change_(std::move(on_change)), pill_(pill) {
  Rebuild();
}

std::unique_ptr<Segmented> NewSegmented(std::vector<std::string> labels, int selected,
                                        std::function<void(int)> on_change) {
  return std::make_unique<Segmented>(std::move(labels), selected, std::move(on_change), false);
}

std::unique_ptr<Segmented> NewPillSwitch(std::vector<std::string> labels, int selected,
                                         std::function<void(int)> on_change) {
  return std::make_unique<Segmented>(std::move(labels), selected, std::move(on_change), true);
}

// Leaves on_change_ alone, and pointers handed out earlier by Segments() are dead afterwards.
void Segmented::Set(int index) {
  selected_ = index;
  Rebuild();
}

std::vector<Clickable*> Segmented::Segments() const {
  std::vector<Clickable*> out;
  for (const auto& s : segments_) out.push_back(s.get());
  return out;
}

void Segmented::Rebuild() {
  segments_.clear();
  const float pad_y = pill_ ? 7 : 5;
  for (size_t i = 0; i < labels_.size(); ++i) {
    // The comparison is signed, so a selected index of -1 or one past the labels matches nothing
    // and every segment is built unselected.
    const bool on = static_cast<int>(i) == selected_;
    const std::string label = labels_[i];
    const bool bold = !pill_;
    // The captures are copies, so the drawing code depends on neither the loop's locals nor
    // labels_.
    auto content = [label, on, bold, pad_y] {
      Pad(pad_y, pad_y, 12, 12, [&] { Text(label, on ? ColorText : ColorTextMuted, bold, kCaptionSize); });
    };
    const int index = static_cast<int>(i);
    auto seg = std::make_unique<Clickable>(std::move(content), [this, index] { OnSegmentTapped(index); });
    seg->Normal = on ? ColorRaised : ColorTransparent;
    seg->Hover = ColorRaised;
    seg->Radius = 999;
    segments_.push_back(std::move(seg));
  }
}

void Segmented::OnSegmentTapped(int index) {
  if (Disabled) return;
  if (drawing_) {
    // Rebuilding now would destroy the segment being drawn: finish the row first.
    tapped_ = index;
    return;
  }
  selected_ = index;
  Rebuild();
  // The action runs from a local copy after the new selection is in place, so it sees the new
  // index and may even replace or destroy this control.
  std::function<void(int)> change = on_change_;
  if (change) change(index);
}

void Segmented::Draw() {
  const float gap = pill_ ? 2 : 0;
  const float pad = pill_ ? 4 : 2;
  drawing_ = true;
  // Clears what an earlier pass may have left, so only a tap from this pass is replayed.
  tapped_ = -1;
  Surface(
      [&] {
        Pad(pad, pad, pad, pad, [&] {
          ImGui::BeginGroup();
          for (size_t i = 0; i < segments_.size(); ++i) {
            if (i > 0) ImGui::SameLine(0, gap);
            segments_[i]->Draw();
          }
          ImGui::EndGroup();
        });
      },
      pill_ ? ColorTransparent : ColorInput, 999, ColorBorder);
  // Must be cleared before the replay, or OnSegmentTapped would park the tap again instead of
  // selecting.
  drawing_ = false;
  if (tapped_ >= 0) {
    const int index = tapped_;
    tapped_ = -1;
    OnSegmentTapped(index);
  }
}

}  // namespace hollvane::ui
