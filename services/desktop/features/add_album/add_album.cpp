/*
 * Draws the album button and carries a chosen folder through to a registered album. A tap leads to
 * Ask, whose chooser callback hands the path to Add; Add registers it on a background task and
 * posts the outcome back to Added on the UI thread. registering_ is set in Add and cleared in
 * Added, and together with scanning_ it decides between the idle button and the busy pill.
 * Callbacks hold the object weakly, so a result that arrives after it is gone is dropped.
 */
#include "services/desktop/features/add_album/add_album.h"

#include <imgui.h>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::add_album {

// Changes two sizes and leaves the others to the base theme. DrawBusy uses the same 12 and 999, so
// the pill matches the button.
float AlbumButtonTheme::Size(std::string_view name) const {
  if (name == "text") return 12;
  if (name == "buttonRadius") return 999;
  return ui::Theme::Size(name);
}

AddAlbum::AddAlbum(std::shared_ptr<AddAlbumPresenter> presenter, ui::OverlayStack* window,
                   std::shared_ptr<IFolderChooser> chooser, std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), window_(window), chooser_(std::move(chooser)), log_(std::move(log)) {
  ring_.SetPreparing(true);
}

std::shared_ptr<AddAlbum> NewAddAlbum(std::shared_ptr<AddAlbumPresenter> presenter, ui::OverlayStack* window,
                                      std::shared_ptr<IFolderChooser> chooser,
                                      std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<AddAlbum>(std::move(presenter), window, std::move(chooser), std::move(log));
}

void AddAlbum::SetScanProgress(bool scanning, double fraction) {
  scanning_ = scanning;
  SyncButton(fraction);
}

void AddAlbum::SyncButton(double fraction) {
  // The fraction sent with the end of a scan is ignored. During a scan 0 shows the ring as
  // preparing, while 0.4 shows it at 0.4.
  if (!scanning_) return;
  const bool preparing = fraction <= 0;
  if (ring_.Preparing() != preparing) ring_.SetPreparing(preparing);
  ring_.SetValue(fraction);
}

void AddAlbum::Button() {
  if (Busy()) return DrawBusy();
  static const AlbumButtonTheme kTheme;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The tap is only noted inside the block and acted on after it, so the chooser is not opened
  // under the button's own theme.
  bool tapped = false;
  {
    ui::ScopedTheme theme(kTheme);
    // "+ Album", as the empty library's text calls it.
    const ui::ThemedResource plus = ui::CurrentTheme().Icon("contentAdd");
    tapped = plus.empty() ? ui::Button(ui::Tr("add_album"), ui::Importance::High)
                          : ui::Button(ui::Tr("add_album"), *plus.source, ui::Importance::High);
  }
  if (tapped) Ask();
  // The busy pill keeps at least this size so the navigator's head does
  // not jump when a scan starts.
  idle_size_ = ImVec2(ImGui::GetItemRectMax().x - start.x, ImGui::GetItemRectMax().y - start.y);
}

void AddAlbum::DrawBusy() {
  const std::string label = ui::Tr("add_album");
  ui::Surface(
      [&] {
        // Until the idle button has been drawn once this size is zero, and the pill takes the size
        // of its content.
        ui::MinSized(idle_size_, [&] {
          ui::Pad(0, 0, 12, 12, [&] {
            ui::Row(4, {[&] { ring_.Draw(); }, [&] { (void)ui::Text(label, ui::ColorTextMuted, false, 12); }});
          });
        });
      },
      ui::ColorRaised, 999, ui::ColorBorder);
}

void AddAlbum::Ask() {
  if (Busy()) return;
  std::weak_ptr<AddAlbum> weak = weak_from_this();
  // Three outcomes: an error is logged, a success without a path means the chooser was dismissed
  // and does nothing, and a path goes on to Add.
  chooser_->Open(ui::Tr("choose_album_folder"), 800, 560, [weak](Result<std::optional<std::string>> chosen) {
    auto self = weak.lock();
    if (!self) return;
    if (!chosen.ok()) {
      // The logger may be null.
      if (self->log_) {
        self->log_->Error("choose album folder",
                          models::LogValue(models::LogFields{{"err", models::LogValue(chosen.error().Message())}}));
      }
      return;
    }
    if (chosen.value()) self->Add(*chosen.value());
  });
}

void AddAlbum::Add(const std::string& path) {
  if (registering_) return;
  registering_ = true;
  std::weak_ptr<AddAlbum> weak = weak_from_this();
  // The task holds the presenter itself, so a registration already started can finish even if this
  // object goes away.
  auto presenter = presenter_;
  lib::StartInBackground([weak, presenter, path] {
    auto album = presenter->Register(Context::Background(), path);
    (void)ui::RunOnUiThread([weak, path, album = std::move(album)]() mutable {
      if (auto self = weak.lock()) self->Added(path, std::move(album));
    });
  });
}

void AddAlbum::Added(const std::string& path, Result<models::AlbumInfo> album) {
  // Cleared before either outcome is handled, so OnAdded already finds the button free.
  registering_ = false;
  if (album.ok()) {
    OnAdded(album.value());
    return;
  }
  refusal_ = ui::NewInformation(RefusalTitle(album.error()), RefusalText(album.error(), path), window_);
  refusal_->Show();
}

}  // namespace hollvane::features::add_album
