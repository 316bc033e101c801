// AlbumBrowser: the Albums section of the main window: the album navigator
// on the left; in the centre the welcome screen, a hint, or the photo grid
// of the selected album or folder; the albums' dialogs (add, scan, rename,
// relocate, delete missing photos, delete albums, folders and photos, move);
// drag-and-drop moves of folders and photos with their floating feedback,
// and the banner of an interrupted move.
//
// Threading: UI thread only. The page starts no background work of its own
// except the availability refresh after a move; the features and dialogs
// run theirs and deliver their callbacks on the UI thread.
//
// Lifetime: made by New and kept in a shared_ptr (posted results hold it
// weakly). The window's overlay stack must outlive it. Stop must run before
// the database closes: it joins the scans and silences every dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/rel_path.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/album_register_use_case.h"
#include "core/usecases/library/album_relocate_use_case.h"
#include "core/usecases/library/album_rescan_all_use_case.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "core/usecases/library/album_verify_use_case.h"
#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/library/library_item_delete_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/people/person_save_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "core/usecases/library/photo_missing_delete_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "services/desktop/features/add_album/add_album.h"
#include "services/desktop/features/add_album/folder_chooser.h"
#include "services/desktop/features/delete_library_items/delete_library_items.h"
#include "services/desktop/features/delete_missing/delete_missing.h"
#include "services/desktop/features/move_library_items/move_library_items.h"
#include "services/desktop/features/relocate_album/relocate_album.h"
#include "services/desktop/features/clear_face_name/model/clear_face_name_presenter.h"
#include "services/desktop/features/confirm_guess/model/confirm_guess_presenter.h"
#include "services/desktop/features/forget_face/model/forget_face_presenter.h"
#include "services/desktop/features/person_card/person_card_dialogs.h"
#include "services/desktop/features/reject_guess/model/reject_guess_presenter.h"
#include "services/desktop/features/rename_album/model/rename_album_presenter.h"
#include "services/desktop/entities/face/model/face_search.h"
#include "services/desktop/features/scan_albums/album_scanner.h"
#include "services/desktop/shared/ui/drag_source.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "services/desktop/widgets/photo_grid/photo_grid.h"
#include "services/desktop/widgets/photo_panel/photo_view.h"

namespace hollvane::pages::album_browser {

// The services the page runs on, filled by the shell from the start-up
// record. The move use case is optional: without it the page offers no
// moves, no move dialog and no drag-and-drop.
struct AlbumBrowserDeps {
  std::shared_ptr<repositories::IAlbumRepository> Albums;
  std::shared_ptr<repositories::IAlbumSubFoldersRepository> Folders;
  std::shared_ptr<repositories::IPhotoRepository> Photos;
  std::shared_ptr<repositories::IFaceRepository> Faces;
  std::shared_ptr<repositories::IPersonRepository> People;
  std::shared_ptr<repositories::IAppStateRepository> State;
  std::shared_ptr<adapters::IFsAdapter> Fs;
  std::shared_ptr<usecases::IAlbumVerifyUseCase> Verify;
  std::shared_ptr<usecases::IAlbumRelocateUseCase> Relocate;
  std::shared_ptr<usecases::IAlbumRegisterUseCase> Register;
  std::shared_ptr<usecases::IAlbumScanUseCase> Scan;
  std::shared_ptr<usecases::IAlbumRescanAllUseCase> RescanAll;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> ReadThumb;
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> EnsureThumb;
  std::shared_ptr<usecases::IPersonSuggestUseCase> Suggest;
  std::shared_ptr<usecases::IFaceGuessRejectUseCase> RejectGuess;
  std::shared_ptr<usecases::IFaceAssignUseCase> FaceAssign;
  std::shared_ptr<usecases::IPersonCreateUseCase> PersonCreate;
  std::shared_ptr<usecases::IPersonUpdateUseCase> PersonUpdate;
  std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> DeletePreview;
  std::shared_ptr<usecases::ILibraryItemDeleteUseCase> Delete;
  std::shared_ptr<usecases::ILibraryItemMoveUseCase> Move;
  std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> MovePrepare;
  std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> MoveRecover;
  std::shared_ptr<repositories::ILibraryMoveRepository> MoveJournal;
  std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> DeleteMissing;
  std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> DeleteMissingPreview;
  std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> DeleteMissingAlbumPreview;
  std::shared_ptr<adapters::ILoggerAdapter> Log;
  // Whether faces are searched in this run, shared with the run's other
  // screens: the welcome screen, the grid, the viewer and the scans' summaries
  // read it.
  std::shared_ptr<entities::face::FaceSearchNotice> FaceSearch = entities::face::NewFaceSearchOfBuild();
};

// What the page needs of its window besides the services.
struct AlbumBrowserHost {
  ui::OverlayStack* Window = nullptr;
  // The grid's thumbnail textures.
  std::unique_ptr<widgets::photo_grid::ThumbCache> Thumbs;
  // Makes a folder chooser that opens at `start` (the user's home folder
  // when empty).
  std::function<std::shared_ptr<features::add_album::IFolderChooser>(const std::string& start)> Chooser;
  // The photo viewer's decoder, textures and filmstrip tiles.
  widgets::photo_panel::PhotoViewHost Viewer;
};

class AlbumBrowser : public std::enable_shared_from_this<AlbumBrowser> {
 public:
  AlbumBrowser(AlbumBrowserDeps deps, AlbumBrowserHost host);
  ~AlbumBrowser();
  AlbumBrowser(const AlbumBrowser&) = delete;
  AlbumBrowser& operator=(const AlbumBrowser&) = delete;

  // Set by the shell; each may stay unset.
  std::function<void(const std::string&)> Notify;
  std::function<void()> OnLibraryChanging;
  std::function<void()> OnMutated;
  std::function<void(const std::string& text, bool busy)> SetStatus;
  std::function<void()> OnRescanned;

  // Builds the navigator and the grid and wires the dialogs; once.
  void Build();
  // Draws the page filling `size` at the cursor.
  void Draw(ImVec2 size);

  void RestoreSelection();
  void ShowGrid(int64_t album_id, const models::RelPath& folder);
  void ShowPlaceholder();
  void Step(int delta);
  void Escape();
  void PeopleChanged();
  // Files came back at these places (absolute) from outside the page, as a
  // restore brings them: the albums that hold them are scanned again, so
  // that their counts and menus no longer call them missing.
  void FilesReturned(const std::vector<std::string>& paths);
  void CancelDrag();
  void Leave();
  void Stop();

  // For the shell and tests.
  enum class Centre { Nothing, Hint, Welcome, Grid, Viewer };
  Centre Shown() const { return centre_; }
  // The welcome screen's body, a text a paragraph, and its face step: with
  // faces off they say so and how to turn them on instead of promising them.
  std::vector<std::string> WelcomeBody() const;
  std::string WelcomeFacesStep() const;
  int64_t SelectedPhoto() const { return selected_pic_; }
  int64_t ScanningID() const { return scanning_id_; }
  bool Stopped() const { return stopped_; }
  widgets::album_navigator::AlbumsView* Navigator() { return navigator_.get(); }
  widgets::photo_grid::PhotoGrid* Grid() { return grid_.get(); }
  widgets::photo_panel::PhotoView* Viewer() { return photo_view_.get(); }
  bool PhotoShown() const { return centre_ == Centre::Viewer; }
  features::add_album::AddAlbum& Adder() { return *add_album_; }
  features::scan_albums::AlbumScanner& Scanner() { return *scanner_; }
  features::relocate_album::RelocateAlbum& Relocator() { return *relocate_; }
  features::delete_missing::DeleteMissing& MissingDeleter() { return *delete_miss_; }
  features::delete_library_items::DeleteLibraryItems& Deleter() { return *delete_items_; }
  features::move_library_items::MoveLibraryItems* Mover() { return mover_.get(); }
  // The menus the page hands to the navigator and the grid.
  std::vector<ui::MenuItem> AlbumActions(const widgets::album_navigator::AlbumRowData& row);
  std::vector<ui::MenuItem> FolderActions(int64_t album_id, const models::RelPath& folder);
  std::vector<ui::MenuItem> PhotoActions(int64_t photo_id);
  // The viewer's face naming (face_naming.cpp): the person card for a face,
  // and a face's buttons in its caption (all five) or inspector row (edit,
  // confirm, reject).
  void NameFace(const entities::face::FaceViewData& face);
  entities::face::FaceActions FaceButtons(const entities::face::FaceViewData& face, bool caption);
  // The last person card opened from the viewer, while it lives.
  features::person_card::CardDialog* PersonCard() const { return person_dialog_.get(); }

  // The drag-and-drop moves (library_move.cpp).
  struct DragView {
    bool Active = false;
    models::LibraryItem Target;  // FolderID 0: no accepted target
    std::string Status;          // the feedback card's status line
    std::string Title;           // the feedback card's title
    bool Accepted = false;
    ui::TargetRect Highlight;    // shown when Accepted
    ImVec2 Card{0, 0};           // the card's top left corner
    ImVec2 CardSize{0, 0};
  };
  const DragView& Drag() const { return drag_view_; }
  std::unique_ptr<ui::DragSource> DragSourceFor(const models::LibraryItem& item, const ui::Clickable& look);
  [[nodiscard]] bool BeginDrag(const models::LibraryItem& item, ImVec2 pos);
  void DragTo(ImVec2 pos);
  void Drop();
  // Acts at most every 100 ms: opens a rested-on folder, scrolls near the
  // edges and follows the scrolled content.
  void PulseDrag(std::chrono::steady_clock::time_point now);
  // The banner's pending move, if one is shown.
  const std::optional<features::move_library_items::MoveRequest>& Banner() const { return banner_; }
  const std::vector<features::move_library_items::MoveRequest>& PendingMoves() const { return pending_moves_; }
  // The canvas size the drag is judged against (the display size when unset).
  std::function<ImVec2()> CanvasSize;

 private:
  using Clock = std::chrono::steady_clock;

  void LeaveViewer();
  void OpenPhoto(int64_t photo_id);
  void BackToGrid();
  void Relocated(const models::AlbumInfo& album);
  void MissingDeleted(const usecases::MissingPhotosDeletion& deletion, int count);
  void LibraryDeleted(const usecases::LibraryDeletion& deletion, const usecases::LibraryDeletionResult& result);
  void SetScan(int64_t album_id, double fraction);
  void Status(const std::string& text, bool busy);
  void ReloadAlbums();
  void ForgetFailures(int64_t album_id);
  bool MoverHolds() const;
  void AskFolder(const features::relocate_album::FolderRequest& request,
                 features::relocate_album::FolderChosen done);
  void BuildFaceNaming();
  void FacesChanged();

  void DrawCentre(ImVec2 size);
  void DrawHint(ImVec2 size);
  void DrawWelcome(ImVec2 size);
  void DrawBanner(float width);
  void DrawDragLayer();

  // library_move.cpp
  void BuildMove();
  void RefreshMoves();
  void LibraryMoved(const features::move_library_items::MoveRequest& request,
                    const usecases::LibraryMoveResult& result);
  void ClearDrag();
  void FollowLostPress();
  ImVec2 Canvas() const;
  std::optional<widgets::album_navigator::FolderHit> CandidateAt(ImVec2 pos) const;
  std::string Judge(const widgets::album_navigator::FolderHit& candidate, bool* accepted) const;

  AlbumBrowserDeps deps_;
  ui::OverlayStack* window_;
  std::function<std::shared_ptr<features::add_album::IFolderChooser>(const std::string&)> chooser_;
  std::shared_ptr<features::add_album::IFolderChooser> relocation_chooser_;  // the one asked last
  std::shared_ptr<adapters::ILoggerAdapter> log_;

  std::shared_ptr<widgets::album_navigator::AlbumsPresenter> albums_;
  std::shared_ptr<widgets::photo_grid::GridPresenter> grid_p_;
  std::unique_ptr<widgets::photo_grid::ThumbCache> thumbs_;
  std::unique_ptr<widgets::album_navigator::AlbumsView> navigator_;
  std::unique_ptr<widgets::photo_grid::PhotoGrid> grid_;
  std::unique_ptr<widgets::photo_panel::PhotoView> photo_view_;
  std::shared_ptr<features::scan_albums::AlbumScanner> scanner_;
  std::shared_ptr<features::add_album::AddAlbum> add_album_;
  std::unique_ptr<features::relocate_album::RelocateAlbum> relocate_;
  std::shared_ptr<features::delete_missing::DeleteMissing> delete_miss_;
  std::shared_ptr<features::rename_album::RenameAlbumPresenter> rename_;
  std::shared_ptr<features::delete_library_items::DeleteLibraryItems> delete_items_;
  std::shared_ptr<features::move_library_items::MoveLibraryItemsPresenter> move_p_;
  std::shared_ptr<features::move_library_items::MoveLibraryItems> mover_;
  std::shared_ptr<features::person_card::PersonCardPresenter> person_card_;
  std::shared_ptr<features::confirm_guess::ConfirmGuessPresenter> confirm_guess_;
  std::shared_ptr<features::reject_guess::RejectGuessPresenter> reject_guess_;
  std::shared_ptr<features::clear_face_name::ClearFaceNamePresenter> clear_face_name_;
  std::shared_ptr<features::forget_face::ForgetFacePresenter> forget_face_;
  std::shared_ptr<features::person_card::CardDialog> person_dialog_;
  entities::face::FaceCrops face_crops_;  // the person card's crops, uploaded as the viewer's are

  Centre centre_ = Centre::Nothing;
  int64_t scanning_id_ = 0;
  int64_t selected_pic_ = 0;
  bool stopped_ = false;
  bool built_ = false;

  // Drag state.
  struct DragState {
    bool active = false;
    features::move_library_items::MoveRequest request;
    models::LibraryItem target;
    ImVec2 pointer{0, 0};
    models::RelPath hover;
    Clock::time_point hover_at;
    uint64_t generation = 0;
    Clock::time_point last_tick;
  };
  DragState drag_;
  DragView drag_view_;
  std::optional<features::move_library_items::MoveRequest> banner_;
  std::vector<features::move_library_items::MoveRequest> pending_moves_;
  // The drag source last pressed; a source clears it when it goes away
  // with its row, so CancelDrag never reaches a destroyed one.
  std::shared_ptr<ui::DragSource*> pressed_ = std::make_shared<ui::DragSource*>(nullptr);
  // Set when the pressed source was rebuilt away while its drag went on.
  std::shared_ptr<bool> press_lost_ = std::make_shared<bool>(false);
};

// Makes the page (without building it).
[[nodiscard]] std::shared_ptr<AlbumBrowser> New(AlbumBrowserDeps deps, AlbumBrowserHost host);

}  // namespace hollvane::pages::album_browser
