// The kit gallery: one screen with every widget of the UI kit and the main
// toolbar, for tests (the program never shows it). Its checked parts stand
// at fixed places so a screenshot can be checked pixel by pixel:
//
//   kAccentBar   a progress bar at half, its fill in ColorAccent
//   kIconBox     the "square" icon tinted ColorSuccess
//   kCyrillicAt  "Жёлтый" in Manrope Bold 24, ColorText
//
// The toolbar runs across the top and its toast host covers the page
// below it. Header-only; include it from tests that link the widgets layer.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "services/desktop/shared/ui/action_row.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/drag_source.h"
#include "services/desktop/shared/ui/float_panel.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/progress_bar.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/segmented.h"
#include "services/desktop/shared/ui/slider.h"
#include "services/desktop/shared/ui/split.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/tooltip.h"
#include "services/desktop/widgets/toolbar/toolbar.h"

namespace hollvane::testing {

class KitGallery {
 public:
  static inline const ImVec2 kAccentBarAt{420, 380};
  static inline const ImVec2 kAccentBarSize{300, 20};
  static inline const ImVec2 kIconBoxMin{600, 420}, kIconBoxMax{660, 480};
  static inline const ImVec2 kCyrillicAt{420, 500};
  static constexpr const char* kCyrillic = "\xD0\x96\xD1\x91\xD0\xBB\xD1\x82\xD1\x8B\xD0\xB9";  // Жёлтый

  explicit KitGallery(ui::OverlayStack* canvas) : canvas_(canvas) {
    sections_ = ui::NewSegmented({"Albums", "People"}, 0, nullptr);
    toolbar_ = std::make_unique<widgets::Toolbar>(std::vector<ui::Body>{[this] { sections_->Draw(); }},
                                                  std::vector<ui::Body>{}, nullptr);
    toolbar_->Account.SetAccount("@anna");
    filter_ = ui::NewPillSwitch({"All", "Unnamed", "Faceless"}, 1, nullptr);
    slider_ = std::make_unique<ui::Slider>(0, 4, "Tile size");
    slider_->SetValue(2);
    ring_ = std::make_unique<ui::ProgressRing>(32);
    ring_->SetValue(0.3);
    preparing_ = std::make_unique<ui::ProgressRing>(32);
    preparing_->SetPreparing(true);
    bar_.SetValue(0.5);
    row_ = std::make_unique<ui::ActionRow>("backup", "Backup", "Last run: today", std::nullopt, nullptr);
    more_ = ui::MenuButton(ui::AppTheme().Icon("moreVertical").source, "More", [] {
      return std::vector<ui::MenuItem>{{"Rename", nullptr}, {"Remove", nullptr}};
    }, 20);
    ui::Clickable tile([] { ImGui::Dummy(ImVec2(120, 40)); }, nullptr);
    tile.Normal = ui::ColorSurface;
    tile.Hint.Text = "Drag to move";
    drag_ = std::make_unique<ui::DragSource>(tile);
    ui::FloatPanelOptions panel;
    panel.Title = "Zoom";
    float_ = std::make_unique<ui::FloatPanel>([] { ui::Text("100%", ui::ColorText, true, 13); }, panel);
    split_ = std::make_unique<ui::Split>([this] { DrawLeading(); }, [this] { DrawTrailing(); },
                                         ui::SplitOptions{200, 200, 420});
  }

  widgets::Toolbar& Toolbar() { return *toolbar_; }
  ui::ProgressBar& Bar() { return bar_; }

  // Opens a dialog over the gallery (a re-authentication step).
  ui::Modal& OpenDialog() {
    if (!modal_) modal_ = std::make_unique<ui::Modal>("Account", canvas_);
    ui::Reauth r;
    r.Action = "Delete account";
    r.Summary = std::string(40, 'x') + " " + kCyrillic;
    r.Handle = "anna";
    r.Confirm = "Delete";
    r.Danger = true;
    modal_->ShowReauth(r);
    modal_->Show();
    return *modal_;
  }

  // The window's content, each frame.
  void Draw() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    toolbar_->Draw();
    const float top = 60;
    ImGui::SetCursorScreenPos(ImVec2(0, top));
    split_->Draw(ImVec2(display.x, std::max(display.y - top, 1.0f)));
    toolbar_->Toast.Draw(ImVec2(0, top), display);
  }

 private:
  void DrawLeading() {
    ui::Col(12, {[this] { filter_->Draw(); },
                 [this] {
                   ui::ScopedTheme theme(ui::SliderThemeInstance());
                   slider_->Draw(ImVec2(140, 34));
                 },
                 [this] { ui::Row(12, {[this] { ring_->Draw(); }, [this] { preparing_->Draw(); },
                                       [this] { more_->Draw(); }}); },
                 [this] { row_->Draw(260); },
                 [this] { drag_->Draw(); },
                 [] { ui::WarningBanner("Folder missing", "The album folder is not where it was.", false); }});
  }
  void DrawTrailing() {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    // The fixed checkpoints lie in this pane (the window is 800 wide).
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(kAccentBarAt);
    bar_.Draw(kAccentBarSize);
    ui::DrawIcon(dl, ui::MaterialIcon("square"), ui::ColorSuccess, kIconBoxMin, kIconBoxMax);
    ui::DrawText(dl, kCyrillicAt, kCyrillic, ui::ColorText, true, 24);
    float_->SetBounds(area.x, area.y);
    float_->Draw(origin);
  }

  ui::OverlayStack* canvas_;
  std::unique_ptr<ui::Segmented> sections_, filter_;
  std::unique_ptr<widgets::Toolbar> toolbar_;
  std::unique_ptr<ui::Slider> slider_;
  std::unique_ptr<ui::ProgressRing> ring_, preparing_;
  ui::ProgressBar bar_;
  std::unique_ptr<ui::ActionRow> row_;
  std::unique_ptr<ui::Clickable> more_;
  std::unique_ptr<ui::DragSource> drag_;
  std::unique_ptr<ui::FloatPanel> float_;
  std::unique_ptr<ui::Split> split_;
  std::unique_ptr<ui::Modal> modal_;
};

}  // namespace hollvane::testing
