/*
 * Builds the dialogs around a card and wires its buttons to the presenter: naming a face, viewing
 * its person, editing a person, and the review of similar faces. Each entry point reads what it
 * needs, fills an Options with values and callbacks, and ends in ShowCard. An open dialog owns
 * itself through self_ and gives that up on closing, so callers may ignore the returned pointer.
 * Callbacks kept in the card hold the dialog weakly and do nothing once it is gone. Moving between
 * viewing, editing and choosing anew hides one dialog and hands it the next as its replacement.
 */
#include "services/desktop/features/person_card/person_card_dialogs.h"

#include <utility>

#include <imgui.h>

#include "services/desktop/entities/face/face_crop.h"
#include "services/desktop/entities/person/model/person_captions.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::person_card {
namespace {

int CropPixelsOfWindow() {
  // ImGui::GetIO needs a current context, so without one a null pointer is passed on in its place.
  const ImGuiIO* io = ImGui::GetCurrentContext() != nullptr ? &ImGui::GetIO() : nullptr;
  return ui::ImagePixelSize(io, entities::face::kFaceTile);
}

// Hides the dialog if it is still there; true when it was.
bool HideDialog(const std::weak_ptr<CardDialog>& weak) {
  // The local pointer keeps the dialog alive through Hide, since closing drops the reference the
  // dialog holds to itself.
  std::shared_ptr<CardDialog> dialog = weak.lock();
  if (!dialog) return false;
  dialog->Hide();
  return true;
}

}  // namespace

CardDialog::CardDialog(ui::OverlayStack* window, std::string title) : modal_(std::move(title), window) {
  modal_.SetWidth(kWidth);
  // This ends the self-ownership that ShowCard and Reshow set up. If nobody else holds the dialog,
  // it is destroyed here.
  modal_.OnClosed = [this] { self_.reset(); };
}

void CardDialog::Reshow(std::shared_ptr<CardDialog> self) {
  // Closing cleared the reference, so it has to be set again before the dialog is shown, or
  // nothing might hold the dialog while it is open.
  self_ = std::move(self);
  modal_.Show();
}

// The card's review button: the similar faces of the face, compared with
// the selected person or the typed name; the card's dialog steps aside
// while the review is open.
static void OpenReview(const CardWindow& window, const std::shared_ptr<PersonCardPresenter>& presenter,
                       const std::shared_ptr<adapters::ILoggerAdapter>& log, const std::shared_ptr<CardDialog>& dialog) {
  Card& card = dialog->card();
  // The button is switched off while a review is open and on again when it closes, so a second
  // press can not open a second review.
  if (!card.ReviewEnabled()) return;
  models::PersonInfo person;
  if (card.Selected()) {
    person = *card.Selected();
  } else {
    // With nobody selected, the typed names serve only for the caption; the ID keeps its default,
    // as no stored person is meant yet.
    person.FirstName = card.Value(kFirstName);
    person.LastName = card.Value(kLastName);
  }
  SimilarReviewRequest request;
  request.DisplayName = person.Caption();
  request.PersonID = person.ID;
  request.Ticked = card.ReviewedFaces();
  request.Face = card.Opts().Face;
  std::weak_ptr<CardDialog> weak = dialog;
  request.OnSelect = [weak](std::vector<int64_t> faces) {
    if (auto d = weak.lock()) d->card().SetReviewedFaces(std::move(faces));
  };
  // This callback holds the dialog strongly, unlike the other two: the dialog is hidden during the
  // review and no longer owns itself, yet it must be there to come back.
  request.OnClose = [dialog] {
    dialog->card().SetReviewEnabled(true);
    dialog->Reshow(dialog);
  };
  request.OnFailure = [weak] {
    if (auto d = weak.lock()) d->card().ShowNotice(ui::Tr("similar_load_failed"));
  };
  card.SetReviewEnabled(false);
  card.HideNotice();
  // Hide ends the self-ownership, and the dialog is still needed on the next line to take the
  // review.
  const std::shared_ptr<CardDialog> keep = dialog;
  dialog->Hide();
  keep->SetReview(SimilarReviewDialog::Show(window.Window, window.Crops, presenter, std::move(request), log));
}

std::shared_ptr<CardDialog> ShowCard(std::string title,
                                     std::shared_ptr<CardDialog> dialog, std::unique_ptr<Card> card) {
  // The body below copies this pointer, so the card has to be in place before the content is set.
  dialog->card_ = std::move(card);
  dialog->modal_.SetTitle(std::move(title));
  // The body holds the card, so a tap that closes the dialog from inside
  // the card finishes on a card that is still there.
  dialog->modal_.SetContent([card = dialog->card_] { card->Draw(); }, {});
  // Set before showing, so the dialog lives on even if the caller drops the returned pointer at
  // once.
  dialog->self_ = dialog;
  dialog->modal_.Show();
  return dialog;
}

std::shared_ptr<CardDialog> NameFace(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                     OnDone on_done, std::shared_ptr<adapters::ILoggerAdapter> log,
                                     const entities::face::FaceViewData& face) {
  // The false lets the card start from the face's current person or from a suggestion.
  return NameFaceAnew(window, std::move(presenter), std::move(on_done), false, std::move(log), face);
}

std::shared_ptr<CardDialog> NameFaceAnew(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                         OnDone on_done, bool choose_anew,
                                         std::shared_ptr<adapters::ILoggerAdapter> log,
                                         const entities::face::FaceViewData& face) {
  const int64_t face_id = face.Face.ID;
  Options opts;
  opts.ForFace = true;
  opts.Face = face;
  opts.CropPixels = CropPixelsOfWindow();
  opts.Crops = window.Crops;
  // When choosing anew, the face still has the person the user wants to replace, so neither that
  // person nor a suggestion is filled in.
  if (!choose_anew) {
    if (face.Face.PersonID.has_value()) {
      Result<std::optional<models::PersonInfo>> person = presenter->Get(Context(), *face.Face.PersonID);
      // A failed read is logged and the dialog opens all the same, without a person, so the face
      // can still be named.
      if (!person.ok()) {
        log->Error("read person", {{"person", *face.Face.PersonID}, {"err", person.error()}});
      } else if (person->has_value()) {
        opts.Person = **person;
        opts.ViewPerson = true;
      }
    } else {
      Result<std::optional<Suggested>> guess = presenter->Suggestion(Context(), face.Face);
      if (!guess.ok()) {
        log->Error("suggest person", {{"face", face_id}, {"err", guess.error()}});
      } else if (guess->has_value()) {
        // The suggested person is set twice: as the guess, together with its distance, and as the
        // person the card starts with. ViewPerson is not set, so this remains a choice to make and
        // not a profile.
        opts.Guess = (*guess)->Person;
        opts.Person = (*guess)->Person;
        opts.GuessDistance = (*guess)->Distance;
      }
    }
  }
  Result<std::vector<usecases::FaceHit>> similar = presenter->SimilarUnassigned(Context(), face.Face);
  if (!similar.ok()) {
    log->Error("similar faces", {{"face", face_id}, {"err", similar.error()}});
  } else {
    // Only the number goes to the card; the review makes its own search later. If this search
    // fails, the field keeps its default.
    opts.Similar = static_cast<int>(similar->size());
  }

  // Taken before the options are moved into the card, because the title still depends on it at the
  // end.
  const bool profile = opts.ViewPerson;
  auto dialog = std::make_shared<CardDialog>(window.Window, "");
  // The card stores the callbacks and the dialog owns the card, so a strong pointer in them would
  // form a cycle that is never freed.
  std::weak_ptr<CardDialog> weak = dialog;
  opts.OnPick = [weak, presenter, log, on_done, face_id](int64_t person_id, std::vector<int64_t> reviewed) {
    std::shared_ptr<CardDialog> keep = weak.lock();
    if (!keep) return;
    Result<int> named = presenter->Assign(Context(), face_id, person_id, reviewed);
    if (!named.ok()) {
      log->Error("assign face", {{"face", face_id}, {"person", person_id}, {"err", named.error()}});
      // The dialog stays open after a failure and on_done is not called, so the user can try
      // again.
      keep->card().ShowSaveError();
      return;
    }
    // The dialog is hidden before the caller hears of the result. The number passed on counts the
    // similar faces named as well, so it is 0 when only this face was named.
    keep->Hide();
    if (on_done) on_done(*named);
  };
  opts.OnCancel = [weak] { HideDialog(weak); };
  opts.OnReview = [weak, window, presenter, log] {
    if (auto d = weak.lock()) OpenReview(window, presenter, log, d);
  };
  // Editing is offered only when a stored person is being viewed; a suggestion or an empty card
  // has no such button callback.
  if (profile) {
    opts.OnEdit = [weak, window, presenter, log, on_done, face] {
      std::shared_ptr<CardDialog> keep = weak.lock();
      if (!keep) return;
      keep->Hide();
      auto done = [on_done] {
        // An edit names no similar faces, hence 0. The same callback serves for a saved person and
        // for one found gone, as both leave the caller's view out of date.
        if (on_done) on_done(0);
      };
      keep->SetReplacement(EditPerson(window, presenter, done, done, log, face));
    };
  }
  auto card = NewCard(presenter, log, std::move(opts));
  return ShowCard(ui::Tr(profile ? "person_card_title" : "whose_face"), dialog, std::move(card));
}

std::shared_ptr<CardDialog> EditPerson(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                       std::function<void()> on_saved, std::function<void()> on_gone,
                                       std::shared_ptr<adapters::ILoggerAdapter> log,
                                       const entities::face::FaceViewData& face) {
  // Null comes back in three cases: a face without a person, a failed read, which is only logged,
  // and a person who is gone, which alone calls on_gone.
  if (!face.Face.PersonID.has_value()) return nullptr;
  const int64_t person_id = *face.Face.PersonID;
  Result<std::optional<models::PersonInfo>> person = presenter->Get(Context(), person_id);
  if (!person.ok()) {
    log->Error("read person", {{"person", person_id}, {"err", person.error()}});
    return nullptr;
  }
  if (!person->has_value()) {
    if (on_gone) on_gone();
    return nullptr;
  }
  Options opts;
  opts.Person = **person;
  opts.Face = face;
  opts.Crops = window.Crops;
  auto dialog = std::make_shared<CardDialog>(window.Window, "");
  std::weak_ptr<CardDialog> weak = dialog;
  opts.OnSaved = [weak, on_saved] {
    // The result of HideDialog guards the callback, so on_saved runs only if the dialog was still
    // there to be closed.
    if (HideDialog(weak) && on_saved) on_saved();
  };
  opts.OnCancel = [weak] { HideDialog(weak); };
  opts.OnChangePerson = [weak, window, presenter, log, on_saved, face] {
    std::shared_ptr<CardDialog> keep = weak.lock();
    if (!keep) return;
    keep->Hide();
    // Goes back to naming with choose_anew set. The count of similar faces is dropped there,
    // because on_saved takes no argument.
    keep->SetReplacement(NameFaceAnew(
        window, presenter,
        [on_saved](int) {
          if (on_saved) on_saved();
        },
        true, log, face));
  };
  const std::string title = entities::person::FullName(**person);
  return ShowCard(title, dialog, NewCard(presenter, log, std::move(opts)));
}

std::shared_ptr<CardDialog> EditPersonByID(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                           std::function<void()> on_saved, std::function<void()> on_closed,
                                           std::shared_ptr<adapters::ILoggerAdapter> log,
                                           const models::PersonInfo& person) {
  // Only the ID of the given person is used. The card is filled from this fresh read, so an
  // outdated copy held by the caller can not be edited and saved over newer data.
  Result<std::optional<models::PersonInfo>> stored = presenter->Get(Context(), person.ID);
  if (!stored.ok()) {
    log->Error("read person", {{"person", person.ID}, {"err", stored.error()}});
    return nullptr;
  }
  if (!stored->has_value()) {
    if (on_closed) on_closed();
    return nullptr;
  }
  // No face is involved here, so the card gets neither a face nor a way to change the person.
  Options opts;
  opts.Person = **stored;
  auto dialog = std::make_shared<CardDialog>(window.Window, "");
  std::weak_ptr<CardDialog> weak = dialog;
  opts.OnSaved = [weak, on_saved] {
    if (HideDialog(weak) && on_saved) on_saved();
  };
  opts.OnCancel = [weak, on_closed] {
    // Unlike in EditPerson, cancelling is reported too, so a caller hears of the end of the dialog
    // whether it was saved or cancelled.
    if (HideDialog(weak) && on_closed) on_closed();
  };
  const std::string title = entities::person::FullName(**stored);
  return ShowCard(title, dialog, NewCard(presenter, log, std::move(opts)));
}

entities::face::FaceActions EditPersonAction(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                             std::function<void()> on_saved, std::function<void()> on_gone,
                                             std::shared_ptr<adapters::ILoggerAdapter> log,
                                             const entities::face::FaceViewData& face) {
  entities::face::FaceActions out;
  // An empty list means no edit button: only a named face has a person to edit.
  if (face.State != entities::face::FaceState::kNamed) return out;
  // The action can be pressed long after this call returns, so it keeps its own copies of the
  // window, the face and the callbacks. The dialog pointer is discarded because an open dialog
  // owns itself.
  out.push_back(entities::face::CaptionAction(
      entities::face::ThemeIcon("documentCreate"), ui::Tr("edit_person", {{"Name", face.PersonName}}),
      [window, presenter = std::move(presenter), on_saved = std::move(on_saved), on_gone = std::move(on_gone),
       log = std::move(log), face] { (void)EditPerson(window, presenter, on_saved, on_gone, log, face); }));
  return out;
}

}  // namespace hollvane::features::person_card
