// The People page as the shell's People section: the page made over the
// start-up record with the window's textures, and its operations under the
// section's names.
#pragma once

#include <memory>

#include "services/desktop/app/people_section.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/pages/people_browser/people_browser.h"

namespace hollvane::app {

// The page's share of the start-up record.
[[nodiscard]] pages::people_browser::Deps PeopleBrowserDepsOf(const Deps& deps);

// Adapts a made page to the section the shell drives.
[[nodiscard]] std::shared_ptr<IPeopleSection> PeopleSectionOf(std::shared_ptr<pages::people_browser::PeopleBrowser> page);

// The program's People section: OpenGL textures, the filmstrip's own cache.
[[nodiscard]] std::shared_ptr<IPeopleSection> NewPeoplePage(ui::OverlayStack* window, const Deps& deps);

}  // namespace hollvane::app
