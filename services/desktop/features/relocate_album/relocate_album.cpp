/*
 * Takes one album from the folder question to the relocation's outcome. Ask opens the chooser,
 * Relocate runs the presenter in the background, and Relocated receives the result on the UI
 * thread. Success goes to OnRelocated; a content mismatch goes to AskForce, whose button calls
 * Relocate again with force; other errors go to Failed. busy_ is set from Relocate to Relocated,
 * and alive_ tells late callbacks whether the object still exists.
 */
#include "services/desktop/features/relocate_album/relocate_album.h"

#include <dirent.h>

#include <filesystem>
#include <utility>

#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::relocate_album {

std::string StartDirFor(const models::AlbumInfo& album) {
  if (album.Path.empty()) return "";
  const std::string parent = std::filesystem::path(album.Path).parent_path().string();
  if (parent.empty()) return "";
  // Opening the directory tests that it can be read, not merely that it exists. For "/photos/trip"
  // the folder tried is "/photos".
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return "";
  closedir(dir);
  return parent;
}

RelocateAlbum::RelocateAlbum(std::shared_ptr<RelocateAlbumPresenter> presenter, ui::OverlayStack* window,
                             std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), window_(window), log_(std::move(log)) {}

// Clearing the flag also stops a callback that has already locked it, for which the weak pointer
// alone would not expire.
RelocateAlbum::~RelocateAlbum() { *alive_ = false; }

ui::MenuItem RelocateAlbum::MenuItem(bool missing, const models::AlbumInfo& album) {
  return ui::MenuItem{ui::Tr(missing ? "relocate_missing" : "relocate"), [this, album] { Ask(album); },
                      ui::CurrentTheme().Icon("folderOpen").source};
}

ui::ButtonModel RelocateAlbum::Button(const models::AlbumInfo& album) {
  ui::ButtonModel button;
  button.text = ui::Tr("relocate_missing");
  button.importance = ui::Importance::Medium;
  button.on_tapped = [this, album] { Ask(album); };
  return button;
}

void RelocateAlbum::Ask(const models::AlbumInfo& album) {
  if (!ChooseFolder || busy_) return;
  FolderRequest request;
  request.Title = ui::Tr("where_is_album", {{"Title", album.Title}});
  request.StartDir = StartDirFor(album);
  // The chooser may answer long after Ask returned, so the callback checks the flag before it
  // touches any member.
  const std::weak_ptr<bool> alive = alive_;
  ChooseFolder(request, [this, alive, album](Result<std::optional<std::string>> chosen) {
    const std::shared_ptr<bool> live = alive.lock();
    if (!live || !*live) return;
    if (!chosen.ok()) {
      log_->Error("choose album folder", {{"err", chosen.error().Message()}});
      return;
    }
    if (!chosen->has_value()) return;
    Relocate(**chosen, false, album);
  });
}

void RelocateAlbum::Relocate(const std::string& path, bool force, const models::AlbumInfo& album) {
  // Checked again after Ask, since another relocation may have started while the chooser or the
  // question was open.
  if (busy_) return;
  busy_ = true;
  const std::weak_ptr<bool> alive = alive_;
  // The background part uses its own presenter pointer and leaves `this` alone; `this` is used
  // only on the UI thread, after the flag check.
  auto presenter = presenter_;
  lib::StartInBackground([this, alive, presenter, path, force, album] {
    Result<models::AlbumInfo> moved = presenter->Relocate(Context::Background(), path, force, album);
    (void)ui::RunOnUiThread([this, alive, path, force, album, moved = std::move(moved)]() mutable {
      const std::shared_ptr<bool> live = alive.lock();
      if (live && *live) Relocated(path, force, album, std::move(moved));
    });
  });
}

void RelocateAlbum::Relocated(const std::string& path, bool force, const models::AlbumInfo& album,
                              Result<models::AlbumInfo> moved) {
  // Cleared before the outcome is handled, so that a handler can start the next relocation.
  busy_ = false;
  if (!moved.ok()) {
    const auto* mismatch = errors::As<consts::AlbumContentMismatchError>(moved.error());
    // Only an unforced try leads to the question, so a forced one cannot ask again and again.
    if (!force && mismatch != nullptr) return AskForce(path, *mismatch, album);
    return Failed(moved.error(), path);
  }
  OnRelocated(*moved, force);
}

void RelocateAlbum::AskForce(const std::string& path, const consts::AlbumContentMismatchError& mismatch,
                             const models::AlbumInfo& album) {
  const std::string text = i18n::Plural("files_matched", mismatch.Matched, {{"Checked", mismatch.Checked}}) + "\n" +
                           ui::Tr("other_folder_hint");
  ui::ModalAction attach{ui::Tr("attach"), ui::Importance::High, 0, false,
                         [this, path, album] { Relocate(path, true, album); }};
  Show(ui::NewConfirm(ui::Tr("other_folder_title"), [text] { ui::ModalParagraph(text); }, std::move(attach), window_),
       text);
}

void RelocateAlbum::Failed(const Error& err, const std::string& path) {
  std::string text = lib::Explain(err, path);
  Show(ui::NewInformation(ui::Tr("relocate_failed"), text, window_), text);
}

void RelocateAlbum::Show(std::unique_ptr<ui::Modal> dialog, std::string text) {
  // This destroys the dialog shown two calls ago; the one being replaced lives until the next
  // Show.
  retired_ = std::move(dialog_);
  dialog_ = std::move(dialog);
  dialog_text_ = std::move(text);
  dialog_->Show();
}

std::unique_ptr<RelocateAlbum> NewRelocateAlbum(std::shared_ptr<RelocateAlbumPresenter> presenter,
                                                ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_unique<RelocateAlbum>(std::move(presenter), window, std::move(log));
}

}  // namespace hollvane::features::relocate_album
