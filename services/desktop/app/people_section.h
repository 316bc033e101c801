// The People section as the shell drives it. The people page implements it
// (or an adapter over the page does); the shell only builds, enters,
// leaves, steps and stops it, and hands it the callbacks below.
//
// UI thread only. Stop runs before the database closes and is final.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "core/data/models/library.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::app {

struct Deps;

// What the People section may ask of the shell; each is set before Build.
struct PeopleSectionCallbacks {
  std::function<void(const std::string&)> Notify;
  // The user asked for the Albums section.
  std::function<void()> OnAlbums;
  // A person was saved or a person's photo changed.
  std::function<void()> OnPersonSaved;
  // Open the folder of this photo in the Albums section, the photo marked.
  std::function<void(const models::PhotoInfo&)> OnOpenFolder;
};

class IPeopleSection {
 public:
  virtual ~IPeopleSection() = default;

  // Once, before the first Draw.
  virtual void Build(PeopleSectionCallbacks callbacks) = 0;
  // Draws the page filling `size` at the cursor.
  virtual void Draw(ImVec2 size) = 0;
  // The section is shown / is no longer shown.
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  // Leave, then drop every late result for good.
  virtual void Stop() = 0;
  // While a photo is shown: the previous (-1) or next (+1) of the sequence.
  virtual void Step(int delta) = 0;
  // While a photo is shown: back to the person's detail.
  virtual void Back() = 0;
  virtual bool PhotoShown() const = 0;
  // Escape for the page's delete-person dialog; it acts only when that
  // dialog is the top overlay.
  virtual void EscapeDialogs() = 0;
};

// Makes the People section over the window's overlays and the start-up
// record; none while the page does not exist (the section stays empty).
using NewPeopleSectionFunc = std::function<std::shared_ptr<IPeopleSection>(ui::OverlayStack* window, const Deps& deps)>;

}  // namespace hollvane::app
