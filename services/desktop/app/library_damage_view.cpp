/*
 * Lays out a centred card from a list of row callbacks and reports whether its button was pressed
 * in this frame. The wording depends on whether the damage lies in the write-ahead log, and the
 * texts are handed the paths of the database and its companion files.
 */
#include "services/desktop/app/library_damage_view.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::app {

bool DrawLibraryDamage(const adapters::DatabaseDamageError& damage) {
  constexpr float kWidth = 560;
  constexpr float kPad = 28;
  constexpr float kGap = 12;
  constexpr float kInner = kWidth - 2 * kPad;
  const ImVec2 size = ImGui::GetWindowSize();
  // In a window of 1280 by 800 the card starts at (360, 200); a window too small for it gives 0,
  // not a negative position.
  ImGui::SetCursorPos(ImVec2(std::max(0.0f, (size.x - kWidth) / 2), std::max(0.0f, size.y / 2 - 200)));
  const ui::TemplateValues file = {
      {"File", damage.Damaged}, {"Db", damage.Path}, {"Wal", damage.Path + "-wal"}, {"Shm", damage.Path + "-shm"}};
  const std::string text = ui::Tr(damage.InWal() ? "library_damaged_wal_text" : "library_damaged_text", file);
  const std::string help = ui::Tr(damage.InWal() ? "library_damaged_wal_help" : "library_damaged_help", file);
  bool quit = false;
  // The rows capture text, help and quit by reference, so these must stay alive until Surface has
  // drawn them.
  std::vector<ui::Body> rows = {
      [] { ui::ModalHeading(ui::Tr("library_damaged_title")); },
      [&] { ui::ModalParagraph(text); },
      [&] { ui::ModalParagraph(help); },
  };
  if (!damage.Detail.empty()) {
    rows.push_back([&] { ui::ModalProblem(ui::Tr("library_damaged_detail", {{"Detail", damage.Detail}})); });
  }
  rows.push_back([&] { quit = ui::Primary(ui::Tr("library_damaged_quit")); });
  ui::Surface([&] { ui::Pad(kPad, kPad, kPad, kPad, [&] { ui::Bounded(kInner, [&] { ui::Col(kGap, rows); }); }); },
              ui::ColorSurface, 12, ui::ColorSeparator);
  return quit;
}

}  // namespace hollvane::app
