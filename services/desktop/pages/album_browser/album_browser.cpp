/*
 * Joins the album navigator, the photo grid, the photo viewer and the library features into one
 * page and keeps them in step. The constructor makes the presenters and features; Build then
 * creates the navigator and grid and connects the callbacks, and until it has run Draw does
 * nothing. centre_ decides what fills the middle, and selected_pic_ remembers the photo to mark
 * when the viewer closes. A feature reports a change through its callback, which corrects these
 * two where needed and reloads the views. Stop ends the work once and for all.
 */
#include "services/desktop/pages/album_browser/album_browser.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/data/adapters/image_adapter.h"
#include "core/data/models/rel_path.h"
#include "core/lib/context.h"
#include "services/desktop/features/add_album/model/add_album_presenter.h"
#include "services/desktop/features/delete_library_items/model/delete_library_items_presenter.h"
#include "services/desktop/features/delete_missing/model/delete_missing_presenter.h"
#include "services/desktop/features/relocate_album/model/relocate_album_presenter.h"
#include "services/desktop/features/rename_album/rename_album.h"
#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::pages::album_browser {

using widgets::album_navigator::AlbumRowData;

namespace {

// HOME may be unset, and building a std::string from a null pointer is undefined, so that case
// gives an empty path.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

// The page has to live in a shared_ptr: Build takes weak_from_this, which is empty for an object
// made any other way, and the callbacks would then silently do nothing. Build is a separate call
// because that pointer does not exist yet inside the constructor.
std::shared_ptr<AlbumBrowser> New(AlbumBrowserDeps deps, AlbumBrowserHost host) {
  return std::make_shared<AlbumBrowser>(std::move(deps), std::move(host));
}

// Makes what does not need the page's own pointer. navigator_ and grid_ stay null until Build,
// which is why many methods test them, while photo_view_ and the features exist from here on.
AlbumBrowser::AlbumBrowser(AlbumBrowserDeps deps, AlbumBrowserHost host)
    : deps_(std::move(deps)), window_(host.Window), chooser_(std::move(host.Chooser)), log_(deps_.Log) {
  // The default chooser captures the file system and the window, not the page, so a copy of it
  // does not depend on the page's lifetime; the window is a raw pointer and has to outlive it. An
  // empty start folder means the home folder.
  if (!chooser_) {
    auto fs = deps_.Fs;
    ui::OverlayStack* window = window_;
    chooser_ = [fs, window](const std::string& start) -> std::shared_ptr<features::add_album::IFolderChooser> {
      return features::add_album::NewFolderChooser(fs, window, start.empty() ? HomeFolder() : start);
    };
  }
  albums_ = widgets::album_navigator::NewAlbumsPresenter(deps_.Albums, deps_.Folders, deps_.Photos, deps_.State,
                                                         deps_.Verify);
  grid_p_ = widgets::photo_grid::NewGridPresenter(deps_.Albums, deps_.Photos, deps_.Faces, deps_.State,
                                                  deps_.ReadThumb, deps_.EnsureThumb);
  // Parked here until Build moves it into the grid.
  thumbs_ = std::move(host.Thumbs);
  widgets::photo_panel::PhotoViewHost viewer = std::move(host.Viewer);
  // Taken out before `viewer` is moved away below. Both lambdas share ownership of the uploader,
  // so a face texture is released through the same object that made it, for as long as face_crops_
  // needs it. Without an uploader face_crops_ keeps its default state.
  if (std::shared_ptr<widgets::photo_grid::ITextureUploader> up = viewer.Uploader) {
    face_crops_ = entities::face::FaceCrops{std::make_shared<adapters::ImageAdapter>(),
                                            [up](const adapters::Image& image) { return up->Upload(image); },
                                            [up](ImTextureID texture) { up->Release(texture); }};
  }
  // Has to be settled before `viewer` is moved into the photo view. A decoder given by the host is
  // kept.
  if (!viewer.Decoder) viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(
                           std::make_shared<adapters::ImageAdapter>());
  photo_view_ = std::make_unique<widgets::photo_panel::PhotoView>(
      widgets::photo_panel::NewPhotoPresenter(deps_.Photos, deps_.Albums, deps_.Faces, deps_.People, deps_.Suggest,
                                              deps_.ReadThumb, deps_.EnsureThumb, deps_.Fs),
      log_, std::move(viewer));
  photo_view_->FaceSearch = deps_.FaceSearch;
  rename_ = features::rename_album::NewRenameAlbumPresenter(deps_.Albums);
  person_card_ = features::person_card::NewPersonCardPresenter(deps_.People, deps_.Faces, deps_.Photos, deps_.Suggest,
                                                               deps_.FaceAssign, deps_.PersonCreate,
                                                               deps_.PersonUpdate);
  confirm_guess_ = features::confirm_guess::NewConfirmGuessPresenter(deps_.Faces);
  reject_guess_ = features::reject_guess::NewRejectGuessPresenter(deps_.RejectGuess);
  clear_face_name_ = features::clear_face_name::NewClearFaceNamePresenter(deps_.Faces);
  forget_face_ = features::forget_face::NewForgetFacePresenter(deps_.Faces);
  delete_items_ = features::delete_library_items::NewDeleteLibraryItems(
      features::delete_library_items::NewDeleteLibraryItemsPresenter(deps_.DeletePreview, deps_.Delete), window_,
      log_);
  // Moving is optional: without deps_.Move the presenter stays null.
  if (deps_.Move) {
    move_p_ = features::move_library_items::NewMoveLibraryItemsPresenter(deps_.MovePrepare, deps_.Move,
                                                                          deps_.MoveRecover, deps_.Albums,
                                                                          deps_.MoveJournal);
  }
  scanner_ = features::scan_albums::NewAlbumScanner(
      features::scan_albums::NewScanAlbumsPresenter(deps_.Scan, deps_.RescanAll, log_, deps_.FaceSearch));
  // This feature gets a single chooser, started with an empty path. Relocation differs: AskFolder
  // makes a new chooser for each question, starting at the folder asked for.
  add_album_ = features::add_album::NewAddAlbum(features::add_album::NewAddAlbumPresenter(deps_.Register), window_,
                                                chooser_(""), log_);
  relocate_ = features::relocate_album::NewRelocateAlbum(
      features::relocate_album::NewRelocateAlbumPresenter(deps_.Relocate), window_, log_);
  delete_miss_ = features::delete_missing::NewDeleteMissing(
      features::delete_missing::NewDeleteMissingPresenter(deps_.DeleteMissingPreview, deps_.DeleteMissingAlbumPreview,
                                                          deps_.DeleteMissing),
      window_, log_);
}

// Nulls what pressed_ points to, not pressed_ itself, so that a holder of the same slot reads null
// instead of an address inside the destroyed page.
AlbumBrowser::~AlbumBrowser() { *pressed_ = nullptr; }

// The wiring needs the page's own shared pointer, so it waits for Build.
void AlbumBrowser::Build() {
  // A second run would replace the navigator and the grid, and the new grid would receive a
  // thumbs_ that has already been moved from.
  if (built_) return;
  built_ = true;
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  // Wraps a handler so that it runs with the page locked for the length of the call and is dropped
  // once the page is gone. The page owns the features, so a strong pointer in their callbacks
  // would form a cycle and keep the page alive. The wrapper returns nothing; callbacks that must
  // return a value lock the pointer themselves and answer with an empty one.
  auto on = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
    };
  };

  delete_items_->OnChanged = on([](AlbumBrowser& p, const usecases::LibraryDeletion& d,
                                   const usecases::LibraryDeletionResult& r) { p.LibraryDeleted(d, r); });
  scanner_->SetStatus = on([](AlbumBrowser& p, const std::string& text, bool busy) { p.Status(text, busy); });
  scanner_->SetScan = on([](AlbumBrowser& p, int64_t album, double fraction) { p.SetScan(album, fraction); });
  scanner_->OnChanged = on([](AlbumBrowser& p) { p.ReloadAlbums(); });
  scanner_->OnScan = on([](AlbumBrowser& p, const models::AlbumInfo& album) { p.ShowGrid(album.ID, {}); });
  // The grid turns to the new album before its scan starts, so the first progress report finds the
  // grid already on it.
  add_album_->OnAdded = on([](AlbumBrowser& p, const models::AlbumInfo& album) {
    p.ShowGrid(album.ID, {});
    p.scanner_->Scan(album);
  });
  relocate_->OnRelocated = on([](AlbumBrowser& p, const models::AlbumInfo& album, bool) { p.Relocated(album); });
  relocate_->ChooseFolder = on([](AlbumBrowser& p, const features::relocate_album::FolderRequest& request,
                                  features::relocate_album::FolderChosen done) { p.AskFolder(request, done); });
  delete_miss_->OnDeleted = on([](AlbumBrowser& p, const usecases::MissingPhotosDeletion& deletion, int count) {
    p.MissingDeleted(deletion, count);
  });

  // Runs before the navigator's first Reload. A failure is logged and the page is built all the
  // same.
  if (Result<std::vector<models::AlbumInfo>> checked = albums_->CheckAvailability(Context()); !checked.ok()) {
    log_->Error("check albums", {{"err", checked.error().Message()}});
  }

  // Captures the feature, not the page, so it needs no weak pointer.
  auto add_button = std::make_unique<ui::Clickable>([self = add_album_] { self->Button(); }, nullptr);
  add_button->Hover = ui::ColorTransparent;
  navigator_ = widgets::album_navigator::New(albums_, std::move(add_button), log_);
  navigator_->OnSelect = on([](AlbumBrowser& p, int64_t album, const models::RelPath& folder) {
    p.ShowGrid(album, folder);
  });
  navigator_->AlbumActions = [weak](const AlbumRowData& row) {
    auto self = weak.lock();
    return self ? self->AlbumActions(row) : std::vector<ui::MenuItem>{};
  };
  navigator_->FolderActions = [weak](int64_t album, const models::RelPath& folder) {
    auto self = weak.lock();
    return self ? self->FolderActions(album, folder) : std::vector<ui::MenuItem>{};
  };

  grid_ = std::make_unique<widgets::photo_grid::PhotoGrid>(grid_p_, log_, std::move(thumbs_));
  grid_->FaceSearch = deps_.FaceSearch;
  // Placed after both the navigator and the grid have been created, and before the first Reload.
  BuildMove();
  navigator_->Reload();

  grid_->OnOpen = on([](AlbumBrowser& p, int64_t photo) { p.OpenPhoto(photo); });
  grid_->PhotoActions = [weak](int64_t photo) {
    auto self = weak.lock();
    return self ? self->PhotoActions(photo) : std::vector<ui::MenuItem>{};
  };
  grid_->MissingActions = [weak](const models::AlbumInfo& album) -> std::vector<ui::Body> {
    auto self = weak.lock();
    if (!self) return {};
    // The returned body is drawn later, after this function has ended, so the button model has to
    // be shared with it and not left on the stack.
    auto button = std::make_shared<ui::ButtonModel>(self->relocate_->Button(album));
    return {[button] { (void)ui::DrawButton(*button); }};
  };
  photo_view_->OnBack = on([](AlbumBrowser& p) { p.BackToGrid(); });
  photo_view_->OnOpen = on([](AlbumBrowser& p, int64_t photo) { p.OpenPhoto(photo); });
  BuildFaceNaming();
  photo_view_->MissingActions = [weak](const widgets::photo_panel::PhotoViewData& data) -> std::vector<ui::Body> {
    auto self = weak.lock();
    if (!self) return {};
    // The id is copied because `data` is a reference that need not last until the body is drawn.
    // The page is locked again at that time, as it may have gone in between.
    const int64_t id = data.Photo.ID;
    return {[weak, id] {
      if (auto page = weak.lock()) page->delete_miss_->PhotoButton(id);
    }};
  };
  // Lends the viewer the thumbnail the grid has for this photo; with no page or no grid the answer
  // is nullopt.
  photo_view_->StandIn = [weak](int64_t photo) -> std::optional<widgets::photo_grid::Thumb> {
    auto self = weak.lock();
    if (!self || !self->grid_) return std::nullopt;
    return self->grid_->ThumbOf(photo);
  };
  grid_->EmptyActions = [weak](const models::AlbumInfo& album) -> std::vector<ui::Body> {
    auto self = weak.lock();
    if (!self) return {};
    std::shared_ptr<ui::Clickable> button = self->scanner_->Button(album);
    return {[button] { button->Draw(); }};
  };
}

// ---- Menus ------------------------------------------------------------------

std::vector<ui::MenuItem> AlbumBrowser::AlbumActions(const AlbumRowData& row) {
  // Builds the menu in display order: relocate, rename and scan, then after the separator the
  // entries that delete. The rename entry reloads the page through a weak pointer, since the menu
  // may outlive it.
  const models::AlbumInfo& album = row.Album;
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  std::vector<ui::MenuItem> items;
  items.push_back(relocate_->MenuItem(row.IsMissing(), album));
  items.push_back(features::rename_album::MenuItem(
      rename_, window_,
      [weak] {
        if (auto self = weak.lock()) self->ReloadAlbums();
      },
      log_, album));
  items.push_back(scanner_->MenuItem(album).AsMenuItem());
  items.push_back(ui::MenuSeparator());
  for (ui::MenuItem& item : delete_miss_->MenuItems(row.MissingCount, album)) items.push_back(std::move(item));
  // Kind and AlbumID alone name a whole album. The folder menu adds RelPath, and the photo menu
  // adds RelPath and PhotoID.
  models::LibraryItem target;
  target.Kind = std::string(models::LibraryItemAlbum);
  target.AlbumID = album.ID;
  items.push_back(delete_items_->MenuItem(target, album.Title));
  return items;
}

std::vector<ui::MenuItem> AlbumBrowser::FolderActions(int64_t album_id, const models::RelPath& folder) {
  models::LibraryItem target;
  target.Kind = std::string(models::LibraryItemFolder);
  target.AlbumID = album_id;
  target.RelPath = folder;
  return {delete_items_->MenuItem(target)};
}

std::vector<ui::MenuItem> AlbumBrowser::PhotoActions(int64_t photo_id) {
  // The grid passes nothing but an id, so the album and path are read afresh. A photo that is
  // gone, or a failed read, gives an empty menu instead of a deletion entry without a proper
  // target.
  Result<std::vector<models::PhotoInfo>> read = deps_.Photos->ByIDs(Context(), {photo_id});
  if (!read.ok() || read.value().empty()) return {};
  const models::PhotoInfo& photo = read.value().front();
  models::LibraryItem target;
  target.Kind = std::string(models::LibraryItemPhoto);
  target.AlbumID = photo.AlbumID;
  target.RelPath = photo.RelPath;
  target.PhotoID = photo.ID;
  return {delete_items_->MenuItem(target)};
}

// ---- Selection and the centre -------------------------------------------------

void AlbumBrowser::RestoreSelection() {
  // Falls through to the placeholder in each case without a usable album: the read failed, nothing
  // was selected, or the stored id no longer leads to an album.
  Result<std::optional<int64_t>> selected = albums_->SelectedAlbumID(Context());
  if (!selected.ok()) log_->Error("selected album", {{"err", selected.error().Message()}});
  if (selected.ok() && selected.value()) {
    Result<std::optional<models::AlbumInfo>> album = albums_->Get(Context(), *selected.value());
    if (album.ok() && album.value()) return ShowGrid(album.value()->ID, {});
  }
  ShowPlaceholder();
}

// Used when the page turns to another album, folder or the placeholder, so it forgets the selected
// photo even if the viewer was not open. BackToGrid is the counterpart that keeps the selection
// and marks it.
void AlbumBrowser::LeaveViewer() {
  if (centre_ == Centre::Viewer) {
    centre_ = Centre::Grid;
    photo_view_->ClosePhoto();
  }
  selected_pic_ = 0;
}

void AlbumBrowser::ShowGrid(int64_t album_id, const models::RelPath& folder) {
  if (!grid_) return;
  // The drag and the viewer belong to the node being left, so both end before the navigator and
  // the grid move on.
  CancelDrag();
  LeaveViewer();
  navigator_->Select(album_id, folder);
  // Zero stands for "no scan" and also for "no album". Without the second test, album 0 would
  // equal an idle scanning_id_ of 0 and be shown as scanning.
  grid_->SetScanning(album_id == scanning_id_ && scanning_id_ != 0);
  grid_->ShowNode(album_id, folder);
  centre_ = Centre::Grid;
  RefreshMoves();
}

void AlbumBrowser::ShowPlaceholder() {
  if (!grid_) return;
  CancelDrag();
  LeaveViewer();
  grid_->ShowNode(0, {});
  navigator_->Select(0, {});
  // After the grid has let go of its album, so that any pending move gets
  // the banner.
  RefreshMoves();
  Result<std::vector<AlbumRowData>> albums = albums_->Load(Context());
  if (!albums.ok()) log_->Error("load albums", {{"err", albums.error().Message()}});
  // The hint to choose an album needs at least one album to choose from. An empty library gets the
  // welcome view, and so does a list that could not be loaded.
  centre_ = albums.ok() && !albums.value().empty() ? Centre::Hint : Centre::Welcome;
}

// The viewer steps through the grid's folder and filter.
void AlbumBrowser::OpenPhoto(int64_t photo_id) {
  if (!grid_) return;
  // Remembered so that BackToGrid can mark the photo last looked at, including one reached by
  // stepping.
  selected_pic_ = photo_id;
  centre_ = Centre::Viewer;
  photo_view_->Show(photo_id, grid_->Folder(), grid_->Faces());
}

void AlbumBrowser::BackToGrid() {
  centre_ = Centre::Grid;
  photo_view_->ClosePhoto();
  // Reload comes first so that the mark is set on the fresh contents. A selected_pic_ of 0 clears
  // the mark, which the deletion handlers rely on: they zero it before calling here.
  grid_->Reload();
  grid_->MarkSelected(selected_pic_);
}

void AlbumBrowser::Step(int delta) {
  if (centre_ != Centre::Viewer) return;
  // Neighbour answers 0 when there is no photo to step to, and the viewer then stays where it is.
  // Going through OpenPhoto keeps selected_pic_ in step with the photo shown.
  const int64_t next = photo_view_->Neighbour(delta);
  if (next != 0) OpenPhoto(next);
}

// Undoes one thing per press, the most recent layer first. From the viewer, the first press
// returns to the grid with the photo marked and the second removes the mark; a running drag would
// be cancelled before either.
void AlbumBrowser::Escape() {
  if (drag_.active) return CancelDrag();
  if (centre_ == Centre::Viewer) return BackToGrid();
  if (selected_pic_ != 0) {
    selected_pic_ = 0;
    if (grid_) grid_->MarkSelected(0);
  }
}

// Refreshes what shows people without going through ReloadAlbums, so it neither waits for the
// mover nor calls OnMutated.
void AlbumBrowser::PeopleChanged() {
  if (navigator_) navigator_->Reload();
  if (grid_) grid_->Reload();
  if (centre_ == Centre::Viewer) photo_view_->Reload();
}

// Starts a scan for each album that got files back and passes on how many. With five paths, three
// below one album and two below another, the scans get 3 and 2, and the other albums are left
// alone. After Stop, or with no paths, nothing happens.
void AlbumBrowser::FilesReturned(const std::vector<std::string>& paths) {
  if (stopped_ || paths.empty()) return;
  Result<std::vector<models::AlbumInfo>> albums = deps_.Albums->All(Context());
  if (!albums.ok()) {
    log_->Error("load albums", {{"err", albums.error().Message()}});
    return;
  }
  for (const models::AlbumInfo& album : albums.value()) {
    const auto restored =
        std::count_if(paths.begin(), paths.end(), [&](const std::string& p) { return models::PathBelow(p, album.Path); });
    if (restored > 0) scanner_->Scan(album, restored);
  }
  // A restore may have registered albums of its own.
  ReloadAlbums();
}

// Halts the drag, the grid and the viewer but leaves the features running and sets no flag, so it
// may be called repeatedly. Stop builds on it for the final end.
void AlbumBrowser::Leave() {
  CancelDrag();
  if (grid_) grid_->Stop();
  photo_view_->Stop();
}

void AlbumBrowser::Stop() {
  if (stopped_) return;
  // Set before anything is taken down, so a repeated Stop returns at once and FilesReturned starts
  // no further scan.
  stopped_ = true;
  Leave();
  if (mover_) mover_->Dispose();
  delete_items_->Dispose();
  scanner_->Close();
  // The card writes on the UI thread: none may be left open over a closed database.
  if (person_dialog_) person_dialog_->Hide();
}

// ---- Results of the features ---------------------------------------------------

void AlbumBrowser::Relocated(const models::AlbumInfo& album) {
  // Forgotten before the grid is shown, so that previews which failed while the folder was missing
  // do not count as failed when the grid asks for them again. The scan follows once the album is
  // on screen.
  ForgetFailures(album.ID);
  Status(ui::Tr("album_found", {{"Title", album.Title}}), false);
  ShowGrid(album.ID, {});
  scanner_->Scan(album);
}

void AlbumBrowser::ForgetFailures(int64_t album_id) {
  // A failure here is logged without holding up the rest of the relocation.
  if (Error err = grid_p_->ForgetFailures(Context(), album_id)) {
    log_->Error("forget preview failures", {{"album", album_id}, {"err", err.Message()}});
  }
}

void AlbumBrowser::MissingDeleted(const usecases::MissingPhotosDeletion& deletion, int count) {
  Status(ui::Tr("deleted", {{"Count", count}}), false);
  const std::vector<int64_t>& ids = deletion.PhotoIDs;
  // Acts when the selected photo is among those deleted. The selection is zeroed first, because
  // BackToGrid marks whatever selected_pic_ holds and would otherwise look for a photo that no
  // longer exists.
  if (selected_pic_ != 0 && std::find(ids.begin(), ids.end(), selected_pic_) != ids.end()) {
    selected_pic_ = 0;
    if (centre_ == Centre::Viewer) {
      BackToGrid();
    } else if (grid_) {
      grid_->MarkSelected(0);
    }
  }
  ReloadAlbums();
}

// Puts the page right in two steps: first the place the grid stands in, then the selected photo. A
// deletion can end incomplete, so apart from a completely deleted album the handler asks the
// library what is left instead of trusting the plan.
void AlbumBrowser::LibraryDeleted(const usecases::LibraryDeletion& deletion,
                                  const usecases::LibraryDeletionResult& result) {
  const models::LibraryItem& target = deletion.Target;
  if (grid_ && target.AlbumID == grid_->AlbumID()) {
    // A complete album deletion leaves nothing to show. An incomplete one goes on to the next
    // branch, which looks for the nearest folder that still exists.
    if (result.Complete && target.Kind == models::LibraryItemAlbum) {
      grid_->MarkSelected(0);
      ShowPlaceholder();
    } else if (target.Kind != models::LibraryItemPhoto && !grid_->Folder().empty()) {
      // Stays empty if the read fails, which makes the search below end at the album's root.
      std::vector<models::AlbumFolderInfo> surviving;
      if (Result<std::vector<models::AlbumFolderInfo>> read = deps_.Folders->ForAlbum(Context(), target.AlbumID);
          read.ok()) {
        surviving = std::move(read).value();
      } else {
        log_->Error("read surviving folders", {{"err", read.error().Message()}});
      }
      auto survives = [&](const models::RelPath& path) {
        return std::any_of(surviving.begin(), surviving.end(),
                           [&](const models::AlbumFolderInfo& f) { return f.RelPath == path; });
      };
      // Climbs from the grid's folder to the nearest ancestor that survives. With the grid in
      // a/b/c and just a left, it passes a/b/c and a/b and stops at a; with none left it ends at
      // the empty path, which is the whole album.
      models::RelPath folder = grid_->Folder();
      while (!folder.empty() && !survives(folder)) folder = folder.Folder();
      // When the folder itself survived, the grid keeps its place and the reload at the end
      // refreshes it.
      if (folder != grid_->Folder()) {
        grid_->MarkSelected(0);
        ShowGrid(target.AlbumID, folder);
      }
    }
  }
  if (selected_pic_ != 0) {
    // Asks the library because a folder deletion may or may not have taken the photo along. A
    // successful read that finds nothing drops the selection; a failed read proves nothing, so the
    // selection stays. After ShowGrid or ShowPlaceholder above it is already 0 and this step is
    // skipped.
    Result<std::vector<models::PhotoInfo>> read = deps_.Photos->ByIDs(Context(), {selected_pic_});
    if (read.ok() && read.value().empty()) {
      selected_pic_ = 0;
      if (centre_ == Centre::Viewer) {
        BackToGrid();
      } else if (grid_) {
        grid_->MarkSelected(0);
      }
    }
  }
  ReloadAlbums();
}

void AlbumBrowser::SetScan(int64_t album_id, double fraction) {
  // Stored even while the mover is busy, so that a later ShowGrid can tell whether its album is
  // being scanned. An id of 0 reports that no scan is running.
  scanning_id_ = album_id;
  if (navigator_) navigator_->SetScan(album_id, fraction);
  add_album_->SetScanProgress(album_id != 0, fraction);
  // The navigator and the add button follow the scan regardless; the grid is left untouched while
  // a move is under way.
  if (MoverHolds()) return;
  // The placeholder leaves the grid on album 0, which must not match the 0 that means no scan.
  if (grid_) grid_->SetScanning(album_id != 0 && album_id == grid_->AlbumID());
}

void AlbumBrowser::Status(const std::string& text, bool busy) {
  if (SetStatus) SetStatus(text, busy);
}

// True while a move is running. ReloadAlbums and SetScan check it so as not to change the grid
// under the move.
bool AlbumBrowser::MoverHolds() const { return mover_ && mover_->Busy(); }

void AlbumBrowser::ReloadAlbums() {
  // A call during a move is dropped as a whole, OnMutated included, and nothing is noted here to
  // repeat it later.
  if (MoverHolds()) return;
  if (navigator_) navigator_->Reload();
  if (grid_) grid_->Reload();
  if (OnMutated) OnMutated();
}

void AlbumBrowser::AskFolder(const features::relocate_album::FolderRequest& request,
                             features::relocate_album::FolderChosen done) {
  // Kept until the next question: the chooser's dialog draws through it
  // while it waits for the user.
  relocation_chooser_ = chooser_(request.StartDir);
  relocation_chooser_->Open(request.Title, request.Size.x, request.Size.y, std::move(done));
}

// ---- Drawing ------------------------------------------------------------------

void AlbumBrowser::Draw(ImVec2 size) {
  // navigator_ and grid_ are null before Build, and the code below uses them unchecked.
  if (!built_) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();  // on the frame's own background, not filled again
  float top = origin.y;
  if (banner_) {
    ImGui::SetCursorScreenPos(origin);
    DrawBanner(size.x);
    // Reads the rectangle of the last ImGui item, so nothing else may be drawn between the banner
    // and this line. The max keeps the content from moving above the page's own top.
    top = std::max(top, ImGui::GetItemRectMax().y);
  }
  // The banner's height comes off the page: 400 high with a 48 high banner leaves 352. The clamp
  // keeps a very low window from giving a negative size.
  const float height = std::max(origin.y + size.y - top, 0.0f);
  const float nav_width = widgets::album_navigator::AlbumsView::kWidth;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
  navigator_->Draw(ImVec2(nav_width, height));
  ui::DrawRect(dl, ImVec2(origin.x + nav_width, top), ImVec2(origin.x + nav_width + 1, top + height),
               ui::ColorSeparator, 0);
  const float centre_x = origin.x + nav_width + 1;
  ImGui::SetCursorScreenPos(ImVec2(centre_x, top));
  // Takes the width left of the navigator and its one-pixel separator. If kWidth were 240, a page
  // 1000 wide would leave 759 here.
  DrawCentre(ImVec2(std::max(origin.x + size.x - centre_x, 0.0f), height));
  FollowLostPress();
  if (drag_.active) {
    PulseDrag(Clock::now());
    // Asks for the next frame while a drag is active, so that PulseDrag keeps getting the time
    // even when the pointer rests.
    ui::RequestAnimationFrame();
  }
  DrawDragLayer();
}

void AlbumBrowser::DrawCentre(ImVec2 size) {
  // Passed on in every frame, whatever is shown, so that a photo opened later already knows the
  // size of its panel.
  photo_view_->SetPanelSize(size);
  switch (centre_) {
    case Centre::Nothing:
      // Reserves the area, so the layout is the same as with content in it.
      ImGui::Dummy(size);
      return;
    case Centre::Grid:
      grid_->Draw(size);
      return;
    case Centre::Viewer:
      photo_view_->Draw(size);
      return;
    case Centre::Hint:
      return DrawHint(size);
    case Centre::Welcome:
      return DrawWelcome(size);
  }
}

void AlbumBrowser::DrawHint(ImVec2 size) {
  const std::string text = ui::Tr("choose_album");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Measured with the same size and weight as the text is drawn with below; a difference would put
  // it off centre.
  const ImVec2 measured = ui::MeasureText(text, 13, false);
  // Half of the spare room goes before the text: 500 wide with a 120 wide text gives an offset of
  // 190. A text larger than the area starts at its edge instead of outside it.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + std::max((size.x - measured.x) / 2, 0.0f),
                                   origin.y + std::max((size.y - measured.y) / 2, 0.0f)));
  (void)ui::Text(text, ui::ColorTextMuted, false, 13);
}

}  // namespace hollvane::pages::album_browser
