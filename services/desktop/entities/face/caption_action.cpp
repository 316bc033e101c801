#include "services/desktop/entities/face/caption_action.h"

#include <utility>

#include "services/desktop/shared/ui/theme.h"

namespace hollvane::entities::face {

std::unique_ptr<ui::Clickable> CaptionAction(const ui::Resource* icon, std::string hint,
                                             std::function<void()> on_tap) {
  return ui::IconButton(icon, "foreground", std::move(hint), std::move(on_tap), 14, 20);
}

const ui::Resource* ThemeIcon(std::string_view role) { return ui::CurrentTheme().Icon(role).source; }

void TapFaceWrite(adapters::ILoggerAdapter& log, std::string_view message, int64_t face_id,
                  const std::function<Error()>& write, const std::function<void()>& refresh) {
  if (Error err = write()) log.Error(message, {{"face", face_id}, {"err", err}});
  if (refresh) refresh();
}

}  // namespace hollvane::entities::face
