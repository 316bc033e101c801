// The person card in a dialog, for the four ways the pages open it: naming
// a face (NameFace), editing the person of a named face (EditPerson and its
// caption button EditPersonAction) and editing a person by identifier
// (EditPersonByID).
//
// Each function reads what it needs synchronously, shows the dialog and
// returns at once. A shown dialog keeps itself alive until it is hidden;
// callers may keep the returned handle to look at it, nothing more. A
// person that disappeared is reported through onGone or onClosed and no
// dialog opens; failed reads are logged and the dialog opens with what is
// known; a failed naming keeps the dialog open with the save-failed notice.
//
// UI thread only; the overlay stack must outlive the dialogs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/caption_action.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/person_card/card.h"
#include "services/desktop/features/person_card/model/person_card_presenter.h"
#include "services/desktop/features/person_card/similar_review.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::person_card {

// Where the dialogs open: the window's overlays and, when the window can
// show textures, the face crops.
struct CardWindow {
  CardWindow(ui::OverlayStack* window, entities::face::FaceCrops crops = {})  // NOLINT: a window is enough
      : Window(window), Crops(std::move(crops)) {}
  ui::OverlayStack* Window;
  entities::face::FaceCrops Crops;
};

class CardDialog {
 public:
  static constexpr float kWidth = 600;

  CardDialog(ui::OverlayStack* window, std::string title);
  CardDialog(const CardDialog&) = delete;
  CardDialog& operator=(const CardDialog&) = delete;

  Card& card() { return *card_; }
  ui::Modal& modal() { return modal_; }
  bool Visible() const { return modal_.Visible(); }
  void Hide() { modal_.Hide(); }
  // The dialog that took this one's place ("Edit" on a profile, "Someone
  // else in this photo" on an edit card), while it lives.
  std::shared_ptr<CardDialog> Replacement() const { return next_.lock(); }
  void SetReplacement(const std::shared_ptr<CardDialog>& next) { next_ = next; }
  // Shows the dialog again after it was hidden (while the similar-face
  // review was open); `self` is this dialog.
  void Reshow(std::shared_ptr<CardDialog> self);
  // The similar-face review opened from this card, while it lives.
  std::shared_ptr<SimilarReviewDialog> Review() const { return review_.lock(); }
  void SetReview(const std::shared_ptr<SimilarReviewDialog>& review) { review_ = review; }

 private:
  friend std::shared_ptr<CardDialog> ShowCard(std::string title,
                                              std::shared_ptr<CardDialog> dialog, std::unique_ptr<Card> card);
  ui::Modal modal_;
  std::shared_ptr<Card> card_;
  std::shared_ptr<CardDialog> self_;  // set while shown
  std::weak_ptr<CardDialog> next_;
  std::weak_ptr<SimilarReviewDialog> review_;
};

// Called with the number of reviewed similar faces named along with the face.
using OnDone = std::function<void(int similar_named)>;

std::shared_ptr<CardDialog> NameFace(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                     OnDone on_done, std::shared_ptr<adapters::ILoggerAdapter> log,
                                     const entities::face::FaceViewData& face);
// With `choose_anew` the card starts on an empty form even for a named face.
std::shared_ptr<CardDialog> NameFaceAnew(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                         OnDone on_done, bool choose_anew,
                                         std::shared_ptr<adapters::ILoggerAdapter> log,
                                         const entities::face::FaceViewData& face);
// Nothing for a face with no person, a failed read or a person gone (then
// on_gone runs).
std::shared_ptr<CardDialog> EditPerson(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                       std::function<void()> on_saved, std::function<void()> on_gone,
                                       std::shared_ptr<adapters::ILoggerAdapter> log,
                                       const entities::face::FaceViewData& face);
// Only the person's identifier is used; nothing when the read fails or the
// person is gone (then on_closed runs). Cancelling runs on_closed too.
std::shared_ptr<CardDialog> EditPersonByID(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                           std::function<void()> on_saved, std::function<void()> on_closed,
                                           std::shared_ptr<adapters::ILoggerAdapter> log,
                                           const models::PersonInfo& person);
// The caption button "Edit person: <name>" of a named face; none for others.
entities::face::FaceActions EditPersonAction(const CardWindow& window, std::shared_ptr<PersonCardPresenter> presenter,
                                             std::function<void()> on_saved, std::function<void()> on_gone,
                                             std::shared_ptr<adapters::ILoggerAdapter> log,
                                             const entities::face::FaceViewData& face);

}  // namespace hollvane::features::person_card
