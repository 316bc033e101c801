// Segmented: a row of mutually exclusive choices in a capsule, in a plain
// style (filled capsule, bold captions) or a pill style (outlined capsule,
// regular captions). A tap on a segment selects it and runs the change
// action, also when it was selected already; a disabled control ignores
// taps. Set selects without running the action; an index outside the
// labels selects no segment.
//
// UI thread only. Every change of the selection rebuilds the segments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/desktop/shared/ui/clickable.h"

namespace hollvane::ui {

class Segmented {
 public:
  Segmented(std::vector<std::string> labels, int selected, std::function<void(int)> on_change, bool pill);
  Segmented(const Segmented&) = delete;
  Segmented& operator=(const Segmented&) = delete;

  bool Disabled = false;

  int Selected() const { return selected_; }
  void Set(int index);
  // The segment widgets, in order; valid until the selection changes.
  std::vector<Clickable*> Segments() const;
  bool Pill() const { return pill_; }

  // Draws the control at the cursor, sized to its segments.
  void Draw();

 private:
  void Rebuild();
  void OnSegmentTapped(int index);

  std::vector<std::string> labels_;
  int selected_;
  std::function<void(int)> on_change_;
  bool pill_;
  std::vector<std::unique_ptr<Clickable>> segments_;
  bool drawing_ = false;
  int tapped_ = -1;  // a tap that arrived while the segments were drawn
};

std::unique_ptr<Segmented> NewSegmented(std::vector<std::string> labels, int selected,
                                        std::function<void(int)> on_change);
std::unique_ptr<Segmented> NewPillSwitch(std::vector<std::string> labels, int selected,
                                         std::function<void(int)> on_change);

}  // namespace hollvane::ui
