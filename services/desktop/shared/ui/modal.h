// Modal: the program's one dialog box, a titled card drawn on the window's
// overlay stack above everything else, with a body and a right-aligned row
// of action buttons. While shown it dims the window behind it and takes its
// input; Escape dismisses exactly the topmost dialog (the overlay stack
// routes each press to the top overlay only).
//
// The card is Width() wide (440 unless set) and as high as its content,
// centred in the window; in a window smaller than the card it shrinks to
// the window and its body scrolls, so the dialog never leaves the screen.
// While shown a dialog registers its own tooltip layer, so its controls'
// tooltips show above it.
//
// The account flows walk through several steps inside one dialog with the
// step methods (defined in modal_steps.cpp): each replaces the content with
// a form and a primary action and hands back what the screen needs later.
// Masked entries of a step are wiped when the step is cancelled or the
// dialog dismissed or hidden; those the step made itself also once their
// text was handed to the screen's callback.
//
// UI thread only. A dialog refers to its window's overlay stack, which must
// outlive it; destroying a shown dialog removes it without running
// OnClosed. Callbacks may replace the content or hide the dialog.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::ui {

struct ModalAction {
  std::string Text;
  ui::Importance Importance = ui::Importance::Medium;
  float MinWidth = 0;  // 0 (or negative) for none
  bool Disabled = false;
  std::function<void()> OnTapped;
};

using ModalButton = std::shared_ptr<ButtonModel>;
using ProblemRef = std::shared_ptr<ProblemLabel>;
using EntryRef = std::shared_ptr<Entry>;

// Options of the re-authentication step.
struct Reauth {
  std::string Action;   // the action being confirmed, in the heading
  std::string Summary;  // what the action does
  std::string Handle;   // the account handle, shown after "@"
  std::string Confirm;  // caption of the confirm button
  bool Danger = false;  // the confirm button in the danger colour
  // When set, a forgotten-password button hides the dialog, then runs it.
  std::function<void()> OnForgot;
  // Run with the typed password (never empty); the view is valid during the
  // call only: the entry is wiped right after.
  std::function<void(std::string_view password)> OnConfirm;
};

struct ReauthStep {
  ProblemRef problem;
  ModalButton confirm;
  ModalButton forgot;  // null without OnForgot
};

struct WordAnswersStep {
  std::vector<EntryRef> entries;
  ProblemRef problem;
};

class Modal {
 public:
  static constexpr float kDefaultWidth = 440;

  Modal(std::string title, OverlayStack* window);
  ~Modal();
  Modal(const Modal&) = delete;
  Modal& operator=(const Modal&) = delete;

  // Run after the dialog is hidden.
  std::function<void()> OnClosed;
  // Run instead of hiding when the user dismisses it (Escape, the close
  // button, a step's cancel action).
  std::function<void()> OnDismiss;

  // Drawn by the next SetContent.
  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }
  void SetWidth(float width) { width_ = width; }
  // The requested width: 440 when set to 0 or less.
  float Width() const;
  bool Visible() const { return overlay_.has_value(); }

  // Builds the card from the current title, close control and width: the
  // body and one button per action, each at least its MinWidth wide and 36
  // high. Returns the buttons in the order of the actions.
  std::vector<ModalButton> SetContent(Body body, std::vector<ModalAction> actions);
  // Sets OnDismiss; a non-empty tooltip adds a close control to the title
  // row (read by the next SetContent), an empty one removes it.
  void SetDismiss(std::string tooltip, std::function<void()> callback);
  bool HasCloseControl() const { return close_ != nullptr; }

  // Shows the dialog on top of the window's overlays (if not shown yet)
  // and takes keyboard focus from the widgets below.
  void Show();
  // The card follows its content's height and stays centred on its own;
  // kept for callers that changed the content.
  void Refit() {}
  // Hides it and runs OnClosed; nothing when not shown.
  void Hide();
  // OnDismiss when set, else Hide.
  void Dismiss();
  // Dismiss, but only while shown and on top of the window's overlays.
  void Escape();
  // Shows it and brings it to the top, the other overlays keeping their order.
  void Raise();

  std::optional<OverlayId> Overlay() const { return overlay_; }
  // The card's place and size in the last frame it was drawn (absolute).
  TargetRect CardRect() const { return card_; }
  // The buttons of the current content.
  const std::vector<ModalButton>& Buttons() const { return buttons_; }
  // The close control, null when there is none.
  Clickable* CloseControl() const { return card_close_.get(); }

  // ---- Steps of the account flows --------------------------------------------

  // A step with `objects` one under the other (gap 12), "Cancel" running
  // Dismiss, and the primary action (always drawn with high importance).
  // Returns the primary button.
  ModalButton ShowStep(std::string title, ModalAction primary, std::vector<Body> objects);
  ProblemRef ShowNewPassword(std::string title, std::string text, EntryRef new_password, EntryRef repeat,
                             std::function<void()> on_continue);
  ProblemRef ShowHandleConfirm(std::string title, std::string text, std::string handle, EntryRef entry,
                               std::function<bool(std::string_view)> matches, std::function<void()> on_continue);
  ProblemRef ShowPasswordOnly(std::string title, std::string text, std::string field_label, std::string action,
                              std::function<void(std::string_view password)> on_confirm);
  void ShowWords(std::string title, std::string text, std::vector<std::string> words,
                 std::function<void()> on_written);
  WordAnswersStep ShowWordAnswers(std::string title, std::vector<int> positions, std::function<void()> on_continue);
  ReauthStep ShowReauth(Reauth options);

 private:
  ModalButton StepBody(std::string title, std::string cancel_caption, ModalAction primary, std::vector<Body> objects,
                       std::vector<EntryRef> secrets);
  ModalButton FieldStep(std::string title, std::string cancel_caption, ModalAction primary, std::vector<Body> objects,
                        std::vector<EntryRef> entries, std::function<bool()> ready);
  void WipeSecrets();
  void Unfocus();
  void DrawCard();
  void Place();

  OverlayStack* window_;
  std::string title_;
  float width_ = 0;
  std::optional<OverlayId> overlay_;  // set while shown
  std::shared_ptr<Clickable> close_;  // the title row's close control, for the next SetContent
  std::unique_ptr<Tips> tips_;        // the dialog's tooltip layer while shown
  // The content SetContent built.
  Body body_;
  std::vector<ModalButton> buttons_;
  std::shared_ptr<Clickable> card_close_;  // the close control the content was built with
  std::string card_title_;
  std::vector<std::weak_ptr<Entry>> secrets_;  // masked entries of the current content
  TargetRect card_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A dialog with "Cancel" (hides it) and the confirm action, whose tap
// hides the dialog first and then runs the action's callback. Not shown.
std::unique_ptr<Modal> NewConfirm(std::string title, Body body, ModalAction confirm, OverlayStack* window);
// A dialog with the text as a paragraph and "Close" (hides it). Not shown.
std::unique_ptr<Modal> NewInformation(std::string title, std::string text, OverlayStack* window);

// The action row: the buttons right-aligned with 12 between them, 12 below
// what stands above. Each button is at least its min_width wide and
// `min_height` high; captions too long for the row are fitted with "…".
// Runs the tapped button's action (last).
void ModalActions(const std::vector<ModalButton>& buttons, float min_height = 36);

// Form pieces of the steps.
// The label as a modal paragraph, 4 above the entry.
Body ModalField(std::string label, EntryRef entry);
// Enables the button exactly while the predicate holds: every entry's change
// handler (replacing any earlier one) re-evaluates it; evaluated once now.
void EnableWhen(const ModalButton& button, std::function<bool()> predicate, const std::vector<EntryRef>& entries);
// Holds while every entry's text, white space trimmed, is not empty.
std::function<bool()> Filled(std::vector<EntryRef> entries);

}  // namespace hollvane::ui
