#include "services/desktop/shared/ui/window_layers.h"

namespace hollvane::ui {

EscapeTarget WindowLayers::DrawFrame(ImVec2 origin, ImVec2 size, const std::function<void()>& content,
                                     const std::function<void()>& on_escape) {
  ScopedCanvas canvas(&overlays_);
  const EscapeTarget escape = overlays_.HandleEscape();
  if (escape == EscapeTarget::Content && on_escape) on_escape();

  ImGui::SetNextWindowPos(origin);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // No fill of its own: the frame starts cleared to the same background,
  // and a window-sized quad is most of what a software renderer draws.
  ImGui::Begin("##content", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(3);
  {
    InputBlock block(overlays_.BlocksInput());
    if (content) content();
  }
  tips_.Draw(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  ImGui::End();
  overlays_.Draw();
  return escape;
}

}  // namespace hollvane::ui
