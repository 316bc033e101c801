/*
 * Joins the people list, the gallery and the photo viewer into one screen and switches its right
 * side between hint, detail and viewer. The constructor builds the parts and Wire connects their
 * callbacks afterwards. A selection runs through Selected to ShowDetail, which rebuilds the detail
 * from the list's current row; a tapped photo goes to OpenPhoto, and Back returns through
 * ShowDetail. The flag photo_shown_ guards these paths: while it is true, ShowDetail changes
 * nothing. Saved and PhotoChanged end the edits by resetting the avatars and reloading the list.
 */
#include "services/desktop/pages/people_browser/people_browser.h"

#include <algorithm>
#include <utility>

#include <imgui_internal.h>

#include "core/data/consts/errors.h"
#include "core/lib/context.h"
#include "services/desktop/pages/face_writes/face_writes.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/person_photos/model/gallery_presenter.h"
#include "services/desktop/widgets/people_list/model/people_list_presenter.h"

namespace hollvane::pages::people_browser {
namespace {

constexpr float kFolderSlot = 40;

}  // namespace

std::shared_ptr<PeopleBrowser> New(Deps deps, PeopleBrowserHost host) {
  auto page = std::make_shared<PeopleBrowser>(std::move(deps), std::move(host));
  // Inside the constructor weak_from_this would still be empty, and callbacks made from it could
  // never lock the page.
  page->Wire();
  return page;
}

PeopleBrowser::PeopleBrowser(Deps deps, PeopleBrowserHost host)
    : deps_(std::move(deps)), window_(host.Window), log_(deps_.Log), uploader_(std::move(host.Uploader)) {
  // Must come before the loaders below, which are handed this pointer when they are built.
  if (!deps_.Images) deps_.Images = std::make_shared<adapters::ImageAdapter>();
  ComputeAvatarPixels();
  // The crop gets the shared atomic itself, not its present value, so a size stored later by
  // ComputeAvatarPixels is visible through it.
  avatars_ = entities::person::NewAvatarLoader(deps_.Faces, deps_.Photos, deps_.ReadThumb,
                                               entities::person::FaceCropPortrait(deps_.Images, avatar_pixels_));
  gallery_ = widgets::person_photos::NewGallery(
      widgets::person_photos::NewGalleryPresenter(deps_.Photos, deps_.Albums, deps_.ReadThumb, deps_.EnsureThumb,
                                                  deps_.Fs, deps_.Images),
      uploader_);
  list_ = widgets::people_list::NewPeopleList(widgets::people_list::NewPeopleListPresenter(deps_.People, deps_.Faces),
                                              avatars_, log_, uploader_);
  list_->FaceSearch = deps_.FaceSearch;
  card_ = features::person_card::NewPersonCardPresenter(deps_.People, deps_.Faces, deps_.Photos, deps_.Suggest,
                                                        deps_.FaceAssign, deps_.PersonCreate, deps_.PersonUpdate);
  rename_ = features::rename_person::NewRenamePersonPresenter(deps_.PersonUpdate);
  deletion_ = features::delete_person::NewDeletePerson(
      std::make_shared<features::delete_person::DeletePersonPresenter>(deps_.PersonDeletionRead, deps_.PersonDelete),
      window_, log_);
  widgets::photo_panel::PhotoViewHost viewer = std::move(host.Viewer);
  if (!viewer.Decoder) viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps_.Images);
  // Taken from the member, because host.Uploader was already moved into uploader_.
  if (!viewer.Uploader) viewer.Uploader = uploader_;
  photo_view_ = std::make_unique<widgets::photo_panel::PhotoView>(
      widgets::photo_panel::NewPhotoPresenter(deps_.Photos, deps_.Albums, deps_.Faces, deps_.People, deps_.Suggest,
                                              deps_.ReadThumb, deps_.EnsureThumb, deps_.Fs),
      log_, std::move(viewer));
  photo_view_->FaceSearch = deps_.FaceSearch;
}

PeopleBrowser::~PeopleBrowser() {
  // The page holds this texture itself, so it has to give it back; without an uploader there is
  // nothing to release it through.
  if (detail_avatar_.texture != nullptr && uploader_) uploader_->Release(detail_avatar_.texture);
}

void PeopleBrowser::ComputeAvatarPixels() {
  // ImGui::GetIO needs a current context, so a page made without one passes null on to the size
  // calculation.
  const ImGuiIO* io = ImGui::GetCurrentContext() != nullptr ? &ImGui::GetIO() : nullptr;
  avatar_pixels_->store(ui::ImagePixelSize(io, kPortraitUnits));
}

// The callbacks hold the page weakly, so they need its shared pointer.
void PeopleBrowser::Wire() {
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  // Wraps a function whose first parameter is the page. The locked pointer keeps the page alive
  // until the call returns, even if the callback drops the last other reference; once the page is
  // gone the call does nothing.
  auto on = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
    };
  };
  deletion_->OnRemoved = on([](PeopleBrowser& p, int64_t person, bool deleted) { p.Removed(person, deleted); });
  SetupPhoto();
  gallery_->OnOpen = on([](PeopleBrowser& p, int64_t photo) { p.OpenPhoto(photo); });
  list_->OnSelect = on([](PeopleBrowser& p, int64_t person) { p.Selected(person); });
  list_->OnAlbums = on([](PeopleBrowser& p) {
    if (p.OnAlbums) p.OnAlbums();
  });
  // A resolved batch reaches the loader's cache; the detail shows it once
  // drawn again, which the hop to the UI thread brings about.
  avatars_->Listen([weak](const std::vector<int64_t>& ids) {
    ui::RunOnUiThread([weak, ids] {
      auto self = weak.lock();
      if (!self) return;
      const int64_t selected = self->list_->View().Selected;
      for (int64_t id : ids) {
        // Returns at the first match, so a batch rebuilds the detail at most once. The selection
        // is read after the hop, so a batch for a person left in the meantime changes nothing.
        if (id == selected && selected != 0) return self->ShowDetail();
      }
    });
  });
  ShowDetail();
}

// Connects the viewer to the page and makes the four presenters that FaceButtons passes on. It
// relies on weak_from_this, so it has to run from Wire and not from the constructor.
void PeopleBrowser::SetupPhoto() {
  confirm_guess_ = features::confirm_guess::NewConfirmGuessPresenter(deps_.Faces);
  reject_guess_ = features::reject_guess::NewRejectGuessPresenter(deps_.RejectGuess);
  clear_face_name_ = features::clear_face_name::NewClearFaceNamePresenter(deps_.Faces);
  forget_face_ = features::forget_face::NewForgetFacePresenter(deps_.Faces);
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  photo_view_->OnBack = [weak] {
    if (auto self = weak.lock()) self->Back();
  };
  photo_view_->OnOpen = [weak](int64_t photo) {
    if (auto self = weak.lock()) self->OpenPhoto(photo);
  };
  photo_view_->HeaderActions = [weak](const widgets::photo_panel::PhotoViewData&) {
    std::vector<ui::Body> out;
    out.push_back([weak] {
      const ui::ThemedResource icon = ui::CurrentTheme().Icon("folderOpen");
      const std::string text = ui::Tr("people_open_folder");
      // The viewer keeps a 40-unit slot per header action at its right
      // edge; this one has a caption, so it grows leftwards from the slot.
      const float pad = ImGui::GetStyle().FramePadding.x;
      // Adds up the left padding, the icon, half an inner padding as the gap, the caption and the
      // right padding.
      const float width = pad + ui::ThemeSize("iconInline") + ui::ThemeSize("innerPadding") / 2 +
                          ui::MeasureText(text, ui::ThemeSize("text"), false).x + pad;
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // A button 130 wide starts 90 units further left, so its right edge stays on that of the
      // 40-unit slot. One 30 wide would give -10, which max turns into 0, so it stays where the
      // slot begins.
      ImGui::SetCursorScreenPos(ImVec2(at.x - std::max(width - kFolderSlot, 0.0f), at.y));
      const bool pressed = icon.empty() ? ui::Button(text) : ui::Button(text, *icon.source);
      if (!pressed) return;
      // OpenFolder can reach Back, which closes the photo, so the tap is queued instead of
      // changing the viewer while it is drawing its header.
      if (auto self = weak.lock()) self->deferred_.push_back([weak] {
          if (auto page = weak.lock()) page->OpenFolder();
        });
    });
    return out;
  };
  photo_view_->InspectorActions = [weak](const entities::face::FaceViewData& face) {
    auto self = weak.lock();
    return self ? self->FaceButtons(face, false) : entities::face::FaceActions{};
  };
  photo_view_->FaceActions = [weak](const entities::face::FaceViewData& face) {
    auto self = weak.lock();
    return self ? self->FaceButtons(face, true) : entities::face::FaceActions{};
  };
  photo_view_->OnAssign = [weak](const entities::face::FaceViewData& face) {
    if (auto self = weak.lock()) self->NameFace(face);
  };
}

// Puts the edit action first and lets AppendFaceWrites add the rest. Both receive the same changed
// callback, so an edit and a write each lead to PhotoChanged.
entities::face::FaceActions PeopleBrowser::FaceButtons(const entities::face::FaceViewData& face, bool caption) {
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  auto changed = [weak] {
    if (auto self = weak.lock()) self->PhotoChanged();
  };
  entities::face::FaceActions out =
      features::person_card::EditPersonAction(window_, card_, changed, changed, log_, face);
  return AppendFaceWrites(std::move(out), {confirm_guess_, reject_guess_, clear_face_name_, forget_face_}, face, log_,
                          changed, caption);
}

void PeopleBrowser::NameFace(const entities::face::FaceViewData& face) {
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  // The dialog is kept in a member so that Stop can still hide it. The number it reports is
  // ignored, as PhotoChanged reloads regardless.
  open_card_ = features::person_card::NameFace(
      window_, card_,
      [weak](int) {
        if (auto self = weak.lock()) self->PhotoChanged();
      },
      log_, face);
}

// ---- Selection and the detail ------------------------------------------------------

void PeopleBrowser::Selected(int64_t person_id) {
  // A list reload while a photo of this person is shown keeps the viewer.
  if (photo_shown_ && person_id == detail_person_id_) return;
  // A new person ends the viewer and drops the photo order of the previous one. photo_shown_ has
  // to be false before ShowDetail below, which would otherwise return early and leave the old
  // viewer up.
  if (person_id != detail_person_id_) {
    photo_shown_ = false;
    sequence_.reset();
    photo_view_->ClosePhoto();
    gallery_->ShowPerson(person_id);
  } else if (person_id != 0) {
    gallery_->Reload();
  }
  ShowDetail();
}

void PeopleBrowser::ShowDetail() {
  // The viewer keeps the right side while it is open; Back clears the flag first and then calls
  // here.
  if (photo_shown_) return;
  const widgets::people_list::PeopleListView& view = list_->View();
  const widgets::people_list::PersonRow* found = nullptr;
  for (const auto& row : view.Rows) {
    if (row.Person.ID == view.Selected && view.Selected != 0) found = &row;
  }
  // Reached when nothing is selected or the selected person has no row in the list's view. Zeroing
  // detail_person_id_ makes a later selection of that same person count as new, so Selected calls
  // ShowPerson again.
  if (found == nullptr) {
    gallery_->Stop();
    detail_person_id_ = 0;
    detail_row_.reset();
    facts_.reset();
    detail_scroll_ = false;
    right_ = Right::kHint;
    return;
  }
  // For example, person 7 scrolled to 120 and rebuilt gets 120 back. Moving on to person 9 raises
  // scroll_id_ by one and starts at 0. Opening a photo leaves these fields alone, so Back also
  // returns to the old offset.
  if (detail_scroll_ && detail_person_id_ == found->Person.ID) {
    restore_scroll_ = detail_scroll_y_;
  } else {
    ++scroll_id_;
    detail_scroll_y_ = 0;
    restore_scroll_.reset();
    detail_scroll_ = true;
  }
  detail_person_id_ = found->Person.ID;
  BuildDetail(*found);
  right_ = Right::kDetail;
}

void PeopleBrowser::BuildDetail(const widgets::people_list::PersonRow& row) {
  ++detail_builds_;
  detail_row_ = row;
  facts_ = features::person_card::PersonFacts(row.Person);
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  // Copied, because the button outlives this call and the row belongs to the list, which may
  // reload before the tap.
  const models::PersonInfo person = row.Person;
  delete_button_ = ui::IconButton(ui::CurrentTheme().Icon("delete").source, "placeholder", ui::Tr("delete"),
                                  [weak, person] {
                                    if (auto self = weak.lock()) {
                                      // Queued so that the dialog opens after the frame, not while
                                      // the button is being drawn.
                                      self->deferred_.push_back([weak, person] {
                                        if (auto page = weak.lock()) page->DeletePerson(person);
                                      });
                                    }
                                  },
                                  18, 32);
}

// ---- Changes ---------------------------------------------------------------------

void PeopleBrowser::Removed(int64_t person_id, bool deleted) {
  // Clears the selection before Saved reloads the list, so the reload does not start with the
  // removed person selected. This also runs when deleted is false; only the notice is then left
  // out.
  if (person_id == list_->View().Selected) list_->Tap(0);
  Saved();
  if (deleted && Notify) Notify(ui::Tr("person_deleted"));
}

void PeopleBrowser::Saved() {
  avatars_->Reset();
  list_->Reload();
  if (OnPersonSaved) OnPersonSaved();
}

// Does what Saved does and also reloads the viewer, since a face write changes what the open photo
// shows.
void PeopleBrowser::PhotoChanged() {
  photo_view_->Reload();
  avatars_->Reset();
  list_->Reload();
  if (OnPersonSaved) OnPersonSaved();
}

void PeopleBrowser::RenamePerson(const models::PersonInfo& person) {
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  rename_dialog_ = features::rename_person::Ask(
      window_, rename_,
      [weak] {
        if (auto self = weak.lock()) self->Saved();
      },
      log_, person);
}

void PeopleBrowser::DeletePerson(const models::PersonInfo& person) { deletion_->Show(person); }

// ---- The viewer ------------------------------------------------------------------

void PeopleBrowser::OpenPhoto(int64_t photo_id) {
  // An active ImGui item, such as a text field being edited, would go on holding the input after
  // the viewer takes over.
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetActiveID() != 0) ImGui::ClearActiveID();
  if (!photo_shown_) {
    // The sequence is a snapshot of the gallery's ids, so a tap before they are loaded is ignored.
    // Later calls with the viewer open skip this block and keep the same order while stepping.
    if (!gallery_->Loaded()) return;
    sequence_ = std::make_shared<const widgets::photo_panel::PhotoSequence>(gallery_->PhotoIDs());
    photo_shown_ = true;
    gallery_->Stop();
    right_ = Right::kViewer;
  }
  widgets::photo_panel::ViewingContext where;
  where.Faces.clear();
  where.Sequence = sequence_;
  where.PersonID = detail_person_id_;
  photo_view_->ShowIn(photo_id, where);
}

void PeopleBrowser::Step(int delta) {
  if (!photo_shown_) return;
  const int64_t next = photo_view_->Neighbour(delta);
  // Zero means there is no photo that many places away, so the current one stays.
  if (next != 0) OpenPhoto(next);
}

void PeopleBrowser::Back() {
  if (!photo_shown_) return;
  photo_view_->ClosePhoto();
  // Cleared before both ShowDetail and the list reload: with the flag still set, ShowDetail would
  // return at once, and Selected would skip reloading the gallery that OpenPhoto stopped.
  photo_shown_ = false;
  sequence_.reset();
  right_ = Right::kHint;
  ShowDetail();
  list_->Reload();
}

void PeopleBrowser::Escape() {
  if (photo_shown_) Back();
}

void PeopleBrowser::DismissDeletion() { deletion_->Escape(); }

// Reads the photo and then its album directly on the calling thread. If both exist the shell is
// told; otherwise the notice below appears, and closing it leads back to the person.
void PeopleBrowser::OpenFolder() {
  const Context ctx = Context::Background();
  Result<models::PhotoInfo> photo = deps_.Photos->Photo(ctx, photo_view_->PhotoID(), 0, models::RelPath());
  if (photo.ok() && photo->ID != 0) {
    Result<models::AlbumInfo> album = deps_.Albums->Album(ctx, photo->AlbumID, "");
    if (album.ok() && album->ID != 0) {
      if (OnOpenFolder) OnOpenFolder(*photo);
      return;
    }
    // An album that is not found is an expected outcome and gets only the notice; other read
    // errors are logged as well.
    if (!album.ok() && !errors::Is(album.error(), consts::ErrNotFound)) {
      log_->Error("read album", {{"err", album.error().Message()}, {"album", photo->AlbumID}});
    }
  } else if (!photo.ok()) {
    log_->Error("read photo", {{"err", photo.error().Message()}, {"photo", photo_view_->PhotoID()}});
  }
  folder_gone_ = ui::NewInformation(ui::Tr("people_folder_gone_title"), ui::Tr("people_folder_gone"), window_);
  std::weak_ptr<PeopleBrowser> weak = weak_from_this();
  folder_gone_->OnClosed = [weak] {
    if (auto self = weak.lock()) self->Back();
  };
  folder_gone_->Show();
}

// ---- Shell events ----------------------------------------------------------------

void PeopleBrowser::Enter() {
  if (stopped_) return;
  // Comes before the avatars are reset and the list reloads, so portraits requested from here on
  // can use the current pixel size.
  ComputeAvatarPixels();
  avatars_->Reset();
  list_->Reload();
  if (photo_shown_) photo_view_->Reload();
}

// Stops the loading but keeps photo_shown_, the sequence and the detail, so Enter can reload the
// same photo in the viewer.
void PeopleBrowser::Leave() {
  gallery_->Stop();
  photo_view_->Stop();
  avatars_->Reset();
  deletion_->Close();
}

void PeopleBrowser::Stop() {
  if (stopped_) return;
  // Set first, so a second Stop does nothing and a late Enter cannot start loading again.
  stopped_ = true;
  Leave();
  deletion_->Dispose();
  // The card and the rename dialog write on the UI thread: none may be left
  // open over a closed database.
  if (open_card_) open_card_->Hide();
  if (edit_card_) edit_card_->Hide();
  if (rename_dialog_) rename_dialog_->Dialog().Hide();
}

}  // namespace hollvane::pages::people_browser
