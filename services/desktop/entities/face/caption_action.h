// The small round icon buttons of face captions and inspector rows, and the
// one way their taps write: a face action is a function from a face to zero
// or one such button.
//
// UI thread only. The tap helper runs its write synchronously on the UI
// thread, as the naming actions are single-row writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/error.h"
#include "services/desktop/shared/ui/clickable.h"

namespace hollvane::entities::face {

using FaceActions = std::vector<std::unique_ptr<ui::Clickable>>;

// The icon tinted in the theme's foreground, 14 x 14 centred in a 20 x 20
// round button with the hint; a null icon draws no glyph.
std::unique_ptr<ui::Clickable> CaptionAction(const ui::Resource* icon, std::string hint, std::function<void()> on_tap);

// The icon of a theme icon role, or null when the theme has none.
const ui::Resource* ThemeIcon(std::string_view role);

// A caption button (the theme icon of `icon_role`, with the hint) whose tap
// runs `write` for the face; a failure is logged as `message` with the face
// and the error. `refresh` runs afterwards whatever the outcome, so the
// photo is reloaded and shows what the database now holds.
std::unique_ptr<ui::Clickable> FaceWriteAction(std::string_view icon_role, std::string hint, std::string message,
                                               int64_t face_id, std::function<Error()> write,
                                               std::shared_ptr<adapters::ILoggerAdapter> log,
                                               std::function<void()> refresh);

}  // namespace hollvane::entities::face
