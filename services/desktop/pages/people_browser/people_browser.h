// PeopleBrowser: the People section of the main window. The searchable
// people list on the left; on the right a hint, the selected person's
// detail (avatar, name, photo count, facts, rename, edit and delete, and the
// gallery of their photographs), or the photo viewer stepping through that
// person's photographs in gallery order, with the face actions and the face
// naming of the album page.
//
// The page owns the wiring of the people screens: it builds their
// presenters, the avatar loader shared by the list and the detail, the
// gallery, the viewer and the delete-person dialog, and tells the shell
// when people changed, when the user wants the albums and when a photo's
// folder is to be shown there.
//
// Threading: UI thread only. The list reload, the gallery, the avatars and
// the viewer load in the background and deliver on the UI thread; the page
// drops what reaches it once it is gone.
//
// Lifetime: made by New and kept in a shared_ptr (posted results hold it
// weakly). The window's overlay stack must outlive it; Stop must run
// before the database closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/people/person_delete_use_case.h"
#include "core/usecases/people/person_save_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "services/desktop/entities/person/model/avatar_loader.h"
#include "services/desktop/features/clear_face_name/model/clear_face_name_presenter.h"
#include "services/desktop/features/confirm_guess/model/confirm_guess_presenter.h"
#include "services/desktop/features/delete_person/delete_person.h"
#include "services/desktop/features/forget_face/model/forget_face_presenter.h"
#include "services/desktop/features/person_card/person_card_dialogs.h"
#include "services/desktop/features/reject_guess/model/reject_guess_presenter.h"
#include "services/desktop/features/rename_person/rename_person.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/widgets/people_list/people_list.h"
#include "services/desktop/widgets/person_photos/gallery.h"
#include "services/desktop/widgets/photo_panel/photo_view.h"

namespace hollvane::pages::people_browser {

// The services the page runs on, shared with the rest of the program and
// never closed by the page.
struct Deps {
  std::shared_ptr<repositories::IAlbumRepository> Albums;
  std::shared_ptr<adapters::IFsAdapter> Fs;
  std::shared_ptr<repositories::IPersonRepository> People;
  std::shared_ptr<repositories::IFaceRepository> Faces;
  std::shared_ptr<repositories::IPhotoRepository> Photos;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> ReadThumb;
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> EnsureThumb;
  std::shared_ptr<usecases::IFaceGuessRejectUseCase> RejectGuess;
  std::shared_ptr<usecases::IPersonSuggestUseCase> Suggest;
  std::shared_ptr<usecases::IFaceAssignUseCase> FaceAssign;
  std::shared_ptr<usecases::IPersonCreateUseCase> PersonCreate;
  std::shared_ptr<usecases::IPersonUpdateUseCase> PersonUpdate;
  std::shared_ptr<usecases::IPersonDeletionReadUseCase> PersonDeletionRead;
  std::shared_ptr<usecases::IPersonDeleteUseCase> PersonDelete;
  // Decodes the avatars' portraits and the gallery's thumbnails.
  std::shared_ptr<adapters::IImageAdapter> Images;
  std::shared_ptr<adapters::ILoggerAdapter> Log;
  // Whether faces are searched in this run, shared with the run's other
  // screens: the empty list and the viewer read it.
  std::shared_ptr<entities::face::FaceSearchNotice> FaceSearch = entities::face::NewFaceSearchOfBuild();
};

// What the page needs of its window besides the services.
struct PeopleBrowserHost {
  ui::OverlayStack* Window = nullptr;
  // The list's avatars, the detail's avatar and the gallery's tiles.
  std::shared_ptr<widgets::photo_grid::ITextureUploader> Uploader;
  // The photo viewer's decoder, textures and filmstrip tiles.
  widgets::photo_panel::PhotoViewHost Viewer;
};

class PeopleBrowser : public std::enable_shared_from_this<PeopleBrowser> {
 public:
  // The detail's avatar, and the face crops decoded for it and the list.
  static constexpr float kAvatarUnits = 64;
  static constexpr float kPortraitUnits = 84;
  static constexpr float kDetailInset = 16;

  PeopleBrowser(Deps deps, PeopleBrowserHost host);
  ~PeopleBrowser();
  PeopleBrowser(const PeopleBrowser&) = delete;
  PeopleBrowser& operator=(const PeopleBrowser&) = delete;

  // Set by the shell; each may stay unset.
  std::function<void()> OnAlbums;
  std::function<void()> OnPersonSaved;
  std::function<void(const models::PhotoInfo&)> OnOpenFolder;
  std::function<void(const std::string&)> Notify;

  // Draws the page filling `size` at the cursor: the list, a divider and
  // the right-hand area.
  void Draw(ImVec2 size);

  // The section is shown, or library data changed behind it.
  void Enter();
  // The section is left, or the library is about to change.
  void Leave();
  // Leave, then the delete-person dialog drops every late result.
  void Stop();
  // While a photo is shown: the neighbour that many places away.
  void Step(int delta);
  // While a photo is shown: back to the person's detail.
  void Back();
  void Escape();
  // Escape for the delete-person dialog when it is the top overlay.
  void DismissDeletion();

  void OpenPhoto(int64_t photo_id);
  void OpenFolder();
  void RenamePerson(const models::PersonInfo& person);
  void DeletePerson(const models::PersonInfo& person);

  // What the page shows, for the shell and tests.
  enum class Right { kHint, kDetail, kViewer };
  Right Shown() const { return right_; }
  bool PhotoShown() const { return photo_shown_; }
  // The hint the last frame drew in place of a person ("" for none).
  const std::string& HintText() const { return hint_text_; }
  int64_t DetailPersonID() const { return detail_person_id_; }
  // The row the detail was built from; none while the hint shows.
  const std::optional<widgets::people_list::PersonRow>& DetailRow() const { return detail_row_; }
  // How many times a detail was built; a rebuild keeps the scroll when the
  // person stays.
  int DetailBuilds() const { return detail_builds_; }
  float DetailScrollY() const { return detail_scroll_y_; }
  int AvatarPixels() const { return avatar_pixels_->load(); }
  const std::shared_ptr<const widgets::photo_panel::PhotoSequence>& Sequence() const { return sequence_; }
  widgets::people_list::PeopleList& List() { return *list_; }
  widgets::person_photos::Gallery& Gallery() { return *gallery_; }
  widgets::photo_panel::PhotoView& Viewer() { return *photo_view_; }
  features::delete_person::DeletePerson& Deletion() { return *deletion_; }
  entities::person::AvatarLoader& Avatars() { return *avatars_; }
  // The last dialogs the page opened, while they live.
  features::person_card::CardDialog* OpenCard() const { return open_card_.get(); }
  features::person_card::CardDialog* EditCard() const { return edit_card_.get(); }
  features::rename_person::RenamePerson* RenameDialog() const { return rename_dialog_.get(); }
  ui::Modal* FolderGone() const { return folder_gone_.get(); }
  // Where the last frame drew the detail's buttons (absolute).
  ui::TargetRect RenameRect() const { return rename_rect_; }
  ui::TargetRect EditRect() const { return edit_rect_; }
  ui::TargetRect DeleteRect() const { return delete_rect_; }
  // The viewer's face buttons: all of them in a caption, edit, confirm and
  // reject in an inspector row.
  entities::face::FaceActions FaceButtons(const entities::face::FaceViewData& face, bool caption);

 private:
  friend std::shared_ptr<PeopleBrowser> New(Deps deps, PeopleBrowserHost host);
  void Wire();
  void SetupPhoto();
  void Selected(int64_t person_id);
  void ShowDetail();
  void BuildDetail(const widgets::people_list::PersonRow& row);
  void Removed(int64_t person_id, bool deleted);
  void Saved();
  void PhotoChanged();
  void NameFace(const entities::face::FaceViewData& face);
  void ComputeAvatarPixels();

  void DrawDetail(ImVec2 size);
  void DrawDetailContent(float width);
  void DrawHint(ImVec2 size);
  void DrawAvatar(int64_t person_id);

  Deps deps_;
  ui::OverlayStack* window_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<widgets::photo_grid::ITextureUploader> uploader_;

  std::shared_ptr<std::atomic<int>> avatar_pixels_ = std::make_shared<std::atomic<int>>(1);
  std::shared_ptr<entities::person::AvatarLoader> avatars_;
  std::unique_ptr<widgets::person_photos::Gallery> gallery_;
  std::unique_ptr<widgets::people_list::PeopleList> list_;
  std::shared_ptr<features::person_card::PersonCardPresenter> card_;
  std::shared_ptr<features::rename_person::RenamePersonPresenter> rename_;
  std::shared_ptr<features::delete_person::DeletePerson> deletion_;
  std::unique_ptr<widgets::photo_panel::PhotoView> photo_view_;
  std::shared_ptr<features::confirm_guess::ConfirmGuessPresenter> confirm_guess_;
  std::shared_ptr<features::reject_guess::RejectGuessPresenter> reject_guess_;
  std::shared_ptr<features::clear_face_name::ClearFaceNamePresenter> clear_face_name_;
  std::shared_ptr<features::forget_face::ForgetFacePresenter> forget_face_;

  Right right_ = Right::kHint;
  std::string hint_text_;
  bool photo_shown_ = false;
  std::shared_ptr<const widgets::photo_panel::PhotoSequence> sequence_;
  int64_t detail_person_id_ = 0;

  // The detail of detail_person_id_: rebuilt from the list's row, drawn in
  // a scrolling child whose toolkit id changes with every new scroll, so a
  // rebuilt detail of the same person keeps its offset and a new one
  // starts at the top.
  std::optional<widgets::people_list::PersonRow> detail_row_;
  std::optional<ui::Body> facts_;
  std::unique_ptr<ui::Clickable> delete_button_;
  int detail_builds_ = 0;
  bool detail_scroll_ = false;  // false exactly while the hint shows
  int scroll_id_ = 0;
  float detail_scroll_y_ = 0;
  std::optional<float> restore_scroll_;
  ui::TargetRect rename_rect_, edit_rect_, delete_rect_;
  struct DetailAvatar {
    entities::person::Avatar image;
    ImTextureID texture = nullptr;
  };
  DetailAvatar detail_avatar_;

  std::shared_ptr<features::person_card::CardDialog> open_card_;
  std::shared_ptr<features::person_card::CardDialog> edit_card_;
  std::shared_ptr<features::rename_person::RenamePerson> rename_dialog_;
  std::unique_ptr<ui::Modal> folder_gone_;
  std::vector<std::function<void()>> deferred_;  // taps, run once the frame is drawn
  bool stopped_ = false;
};

// Makes and wires the page; no data is read yet, the list shows its
// loading state until the first Enter.
[[nodiscard]] std::shared_ptr<PeopleBrowser> New(Deps deps, PeopleBrowserHost host);

}  // namespace hollvane::pages::people_browser
