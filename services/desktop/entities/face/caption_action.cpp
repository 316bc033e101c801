/*
 * Builds the caption icon buttons and the tap handler that writes a face change. FaceWriteAction
 * wraps the write, its error log and the refresh in one callback and hands it to CaptionAction.
 */
#include "services/desktop/entities/face/caption_action.h"

#include <utility>

#include "services/desktop/shared/ui/theme.h"

namespace hollvane::entities::face {

std::unique_ptr<ui::Clickable> CaptionAction(const ui::Resource* icon, std::string hint,
                                             std::function<void()> on_tap) {
  return ui::IconButton(icon, "foreground", std::move(hint), std::move(on_tap), 14, 20);
}

const ui::Resource* ThemeIcon(std::string_view role) { return ui::CurrentTheme().Icon(role).source; }

std::unique_ptr<ui::Clickable> FaceWriteAction(std::string_view icon_role, std::string hint, std::string message,
                                               int64_t face_id, std::function<Error()> write,
                                               std::shared_ptr<adapters::ILoggerAdapter> log,
                                               std::function<void()> refresh) {
  // The callback owns all it needs, so it outlives this call and can run on every tap. `write` is
  // called unchecked and must hold a function, and `log` must be set for a failed write; only
  // `refresh` may be empty.
  return CaptionAction(ThemeIcon(icon_role), std::move(hint),
                       [message = std::move(message), face_id, write = std::move(write), log = std::move(log),
                        refresh = std::move(refresh)] {
                         if (Error err = write()) log->Error(message, {{"face", face_id}, {"err", err}});
                         if (refresh) refresh();
                       });
}

}  // namespace hollvane::entities::face
