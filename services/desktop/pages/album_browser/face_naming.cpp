// The album page's face naming: the viewer's face boxes, captions and
// inspector rows open the person card and carry the naming buttons; every
// change reloads the shown photo.
#include <utility>

#include "services/desktop/pages/album_browser/album_browser.h"
#include "services/desktop/pages/face_writes/face_writes.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::pages::album_browser {

// The hooks hold the page weakly: a viewer that outlives it finds a dead pointer, so a tap does
// nothing and a request for buttons gets an empty list. The flag passed to FaceButtons is true for
// captions and false for inspector rows.
void AlbumBrowser::BuildFaceNaming() {
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  photo_view_->OnAssign = [weak](const entities::face::FaceViewData& face) {
    if (auto self = weak.lock()) self->NameFace(face);
  };
  photo_view_->FaceActions = [weak](const entities::face::FaceViewData& face) {
    auto self = weak.lock();
    return self ? self->FaceButtons(face, true) : entities::face::FaceActions{};
  };
  photo_view_->InspectorActions = [weak](const entities::face::FaceViewData& face) {
    auto self = weak.lock();
    return self ? self->FaceButtons(face, false) : entities::face::FaceActions{};
  };
}

void AlbumBrowser::FacesChanged() {
  // The photo is reloaded only while the viewer is the centre, but OnMutated runs either way, so
  // listeners hear of a change made after the page has gone back to the grid.
  if (centre_ == Centre::Viewer) photo_view_->Reload();
  if (OnMutated) OnMutated();
}

void AlbumBrowser::NameFace(const entities::face::FaceViewData& face) {
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  // The dialog is kept in person_dialog_, and its callback receives how many similar faces were
  // named too. Zero skips the status line but still reloads, because the tapped face itself has
  // changed.
  person_dialog_ = features::person_card::NameFace(
      features::person_card::CardWindow(window_, face_crops_), person_card_,
      [weak](int similar_named) {
        auto self = weak.lock();
        if (!self) return;
        if (similar_named > 0) {
          self->Status(i18n::Plural("assigned_to_similar", similar_named, {{"Count", similar_named}}), false);
        }
        self->FacesChanged();
      },
      log_, face);
}

entities::face::FaceActions AlbumBrowser::FaceButtons(const entities::face::FaceViewData& face, bool caption) {
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  auto changed = [weak] {
    if (auto self = weak.lock()) self->FacesChanged();
  };
  // Deleting a person gets its own callback since it also reports a status; the other changes just
  // reload.
  auto gone = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->Status(ui::Tr("person_deleted"), false);
    self->FacesChanged();
  };
  entities::face::FaceActions out =
      features::person_card::EditPersonAction(features::person_card::CardWindow(window_, face_crops_), person_card_, changed, gone, log_, face);
  // The edit action comes first and the writes are appended after it. The four use cases in braces
  // are matched by position, so their order must stay.
  return AppendFaceWrites(std::move(out), {confirm_guess_, reject_guess_, clear_face_name_, forget_face_}, face, log_,
                          changed, caption);
}

}  // namespace hollvane::pages::album_browser
