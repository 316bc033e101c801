// The window's answer to a damaged library database: in place of whatever it
// showed, a card that says which file is damaged, that nothing more is
// written to it, and what the user can do, with a button to quit. Drawn on
// the UI thread inside the window's ImGui window.
#pragma once

#include "core/data/adapters/db/db_adapter.h"

namespace hollvane::app {

// Draws the card for one frame; true when the user asked to quit.
[[nodiscard]] bool DrawLibraryDamage(const adapters::DatabaseDamageError& damage);

}  // namespace hollvane::app
