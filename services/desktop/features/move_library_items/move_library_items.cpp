/*
 * Runs one library move in a modal dialog, as a state machine driven by the string state_. Start
 * and the retry button launch a background run; its stages and result are posted to the UI thread,
 * where Stage and Settle change state_ and Render rebuilds the title, texts and buttons from it.
 * Each run takes a new generation_, which Dispose also raises, so callbacks of an older run are
 * dropped. Review opens the same dialog on an interrupted move without starting a run.
 */
#include "services/desktop/features/move_library_items/move_library_items.h"

#include <cmath>
#include <initializer_list>

#include <imgui.h>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::move_library_items {
namespace {

constexpr float kWidth = 520;
constexpr float kSpinner = 18;
constexpr float kLabelBox = 64;
constexpr float kSmallText = 12;

bool Shows(const std::string& state, std::initializer_list<const char*> states) {
  for (const char* s : states) {
    if (state == s) return true;
  }
  return false;
}

// The states in which a run is under way: Render shows the spinner and Cancel for these, and Close
// with Retry for the rest. A new progress stage has to be added here, or it would be drawn as a
// finished run.
bool BusyState(const std::string& state) {
  return Shows(state, {"checking", "waiting", "preparing", "committing", "stopping"});
}

// The activity indicator in an 18 by 18 box.
void DrawActivity() {
  // Read before Dummy, which reserves the box and moves the cursor on.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kSpinner, kSpinner));
  ui::DrawSpinner(ImGui::GetWindowDrawList(), at, kSpinner, ui::ThemeColor("primary"));
}

// The theme's icon of that role tinted with its colour of that name,
// fixed at 18 by 18 and padded 8 on its right, beside the wrapping text.
void IssueRow(const char* role, const char* color, const std::string& text) {
  // A theme without this icon still keeps the 18 by 18 box, so the text starts at the same place.
  const ui::ThemedResource icon = ui::CurrentTheme().Icon(role);
  ui::Row(0, {
                 [&] {
                   ui::Pad(0, 0, 0, 8, [&] {
                     ui::Fixed(ImVec2(18, 18), [&] {
                       if (!icon.empty()) ui::Icon(*icon.source, color, ImVec2(18, 18));
                     });
                   });
                 },
                 [&] { ui::ModalParagraph(text); },
             });
}

// A label wider than the 64 unit column goes above its path instead of beside it, so long
// translations are not squeezed.
void PathRow(const std::string& label, const std::string& path) {
  if (ui::MeasureText(label, kSmallText, false).x > kLabelBox) {
    ui::Col(4, {[&] { ui::Text(label, ui::ColorTextMuted, false, kSmallText); },
                [&] { ui::ModalParagraph(path); }});
    return;
  }
  ui::Row(0, {[&] {
                ui::Fixed(ImVec2(kLabelBox, 20), [&] { ui::Text(label, ui::ColorTextMuted, false, kSmallText); });
              },
              [&] { ui::ModalParagraph(path); }});
}

// The item's icon, 22 by 22, centred on a 40 by 40 rounded tile.
void ItemTile(bool photo) {
  const ui::ThemedResource icon = ui::CurrentTheme().Icon(photo ? "fileImage" : "folder");
  // Taken before the tile is drawn, since that moves the cursor. The offsets 9 and 31 centre the
  // icon: 9 + 22 + 9 = 40.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ui::Rect(ImVec2(40, 40), ui::ColorRaised, 9);
  if (icon.empty()) return;
  ui::DrawIcon(ImGui::GetWindowDrawList(), *icon.source, ui::ThemeColor("primary"), ImVec2(at.x + 9, at.y + 9),
               ImVec2(at.x + 31, at.y + 31));
}

}  // namespace

MoveLibraryItems::MoveLibraryItems(std::shared_ptr<MoveLibraryItemsPresenter> presenter, ui::OverlayStack* window,
                                   std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), modal_("", window), log_(std::move(log)) {
  modal_.SetWidth(kWidth);
  // Dismissing takes the same way as the button, so a running move is cancelled and not merely
  // hidden.
  modal_.OnDismiss = [this] { Close(); };
}

MoveLibraryItems::~MoveLibraryItems() {
  // A run outliving its dialog still ends consistently; it only stops sooner.
  if (cancel_) cancel_();
}

// The dialog has to be owned by a shared_ptr: its callbacks hold weak_from_this, and without such
// an owner they would find nothing to call.
std::shared_ptr<MoveLibraryItems> NewMoveLibraryItems(std::shared_ptr<MoveLibraryItemsPresenter> presenter,
                                                      ui::OverlayStack* window,
                                                      std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<MoveLibraryItems>(std::move(presenter), window, std::move(log));
}

void MoveLibraryItems::Start(const MoveRequest& request) {
  if (busy_ || modal_.Visible() || disposed_) return;
  request_ = request;
  Run(false);
}

// Shows the recovery state at once. Its retry button calls Run(true), which reconciles by
// OperationID, so the request must carry one.
void MoveLibraryItems::Review(const MoveRequest& request) {
  if (busy_ || modal_.Visible() || disposed_) return;
  request_ = request;
  state_ = "recovery";
  failure_ = Error();
  Render();
}

// During a run this asks for a stop and leaves the dialog open as "stopping" until Settle arrives.
// While committing, or when already stopping, the call is ignored.
void MoveLibraryItems::Close() {
  if (busy_) {
    if (state_ == "committing" || state_ == "stopping") return;
    if (cancel_) cancel_();
    state_ = "stopping";
    Render();
    return;
  }
  Hide();
}

void MoveLibraryItems::Dispose() {
  disposed_ = true;
  // Makes Stage and Settle calls that are already queued stale, so OnSettled is not called after
  // disposal.
  ++generation_;
  if (cancel_) cancel_();
  Hide();
}

void MoveLibraryItems::Run(bool reconcile) {
  if (busy_ || disposed_) return;
  // Captured by the callbacks below and compared with the member when they arrive.
  const uint64_t generation = ++generation_;
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel_ = cancel;
  busy_ = true;
  failure_ = Error();
  state_ = reconcile ? "waiting" : "checking";
  Render();

  std::weak_ptr<MoveLibraryItems> weak = weak_from_this();
  // Called from the background thread, so it touches no member and only posts the stage.
  usecases::LibraryMoveProgressFunc progress = [weak, generation, ctx](const std::string& stage) {
    (void)ui::RunOnUiThread([weak, generation, ctx, stage] {
      if (auto self = weak.lock()) self->Stage(generation, ctx, stage);
    });
  };
  // The task holds its own presenter reference and a copy of the request, and the dialog just
  // weakly. A closed page can therefore destroy the dialog while the task finishes.
  lib::StartInBackground([weak, generation, ctx, cancel, progress, presenter = presenter_, copy = request_,
                          reconcile]() mutable {
    Error err;
    usecases::LibraryMoveResult result;
    if (reconcile) {
      auto out = presenter->Recover(ctx, progress, copy.OperationID);
      err = out.Err;
      result = out.Result;
    } else if (auto prepared = presenter->Prepare(ctx, progress, copy); !prepared.ok()) {
      err = prepared.error();
    } else if (Error stopped = ctx.Err()) {
      // A cancel that came while the plan was being made ends the run here, before anything is
      // executed.
      err = stopped;
    } else {
      // Settle stores this copy as request_, so a retry after an interrupted run knows which
      // journal entry to reconcile.
      copy.OperationID = prepared.value().OperationID();
      auto out = presenter->Execute(ctx, progress, prepared.value());
      err = out.Err;
      result = out.Result;
    }
    (void)ui::RunOnUiThread([weak, generation, copy, err, result] {
      if (auto self = weak.lock()) self->Settle(generation, copy, err, result);
    });
    cancel();
  });
}

// The check of ctx matters after Close: a stage queued before the cancel would otherwise overwrite
// "stopping" and unlock the button.
void MoveLibraryItems::Stage(uint64_t generation, const Context& ctx, const std::string& stage) {
  if (disposed_ || generation != generation_ || !busy_ || ctx.Done()) return;
  state_ = stage;
  Render();
}

void MoveLibraryItems::Settle(uint64_t generation, const MoveRequest& ran, const Error& err,
                              const usecases::LibraryMoveResult& result) {
  if (disposed_ || generation != generation_) return;
  busy_ = false;
  cancel_ = nullptr;
  request_ = ran;
  failure_ = err;
  // Checked before the cancel case, so a cancelled run that left a journal entry shows the
  // recovery view instead of closing.
  if (result.Pending) {
    LogError("pending library move", ran, err);
    state_ = result.FilesAtDestination ? "partial" : "recovery";
    Render();
  } else if (result.Complete || (!err && result.Unchanged) || errors::Is(err, context_errors::ErrCanceled)) {
    // Completed, nothing to do, or stopped by the user: none of these needs a message.
    Hide();
  } else {
    state_ = "error";
    LogError("move library item", ran, err);
    Render();
  }
  // Last, when busy_ and the state are settled, so the handler sees the dialog in its final state.
  // It is called for failed and cancelled runs too.
  if (OnSettled) OnSettled(ran, result);
}

void MoveLibraryItems::Hide() {
  activity_ = false;
  state_.clear();
  modal_.Hide();
}

void MoveLibraryItems::LogError(const char* message, const MoveRequest& request, const Error& err) {
  if (!log_) return;
  log_->Error(message, models::LogValue(models::LogFields{
                           {"album", models::LogValue(request.Source.AlbumID)},
                           {"operation", models::LogValue(request.OperationID)},
                           {"err", models::LogValue(err ? err.Message() : std::string())}}));
}

void MoveLibraryItems::Render() {
  activity_ = false;  // the previous render's spinner stops here
  const bool photo = request_.Source.Kind == models::LibraryItemPhoto;
  std::string title = ui::Tr(photo ? "move_item_photo_title" : "move_item_folder_title");
  if (state_ == "error") title = ui::Tr("move_item_error_title");
  if (Shows(state_, {"recovery", "partial"})) title = ui::Tr("move_item_recovery_title");

  // An interrupted move whose entry could not be read has no path, so the album title stands in.
  heading_ = request_.Source.RelPath.empty() ? request_.Album.Title : request_.Source.RelPath.Name();
  // Holds two labels when there is a source path and none otherwise; DrawBody indexes them under
  // the same condition.
  path_labels_.clear();
  if (!request_.Source.RelPath.empty()) {
    if (state_ == "partial") {
      path_labels_ = {ui::Tr("move_item_original"), ui::Tr("move_item_actual")};
    } else {
      path_labels_ = {ui::Tr("move_item_from"), ui::Tr("move_item_to")};
    }
  }
  // The key is built from the state, "waiting" giving "move_item_waiting", so each state other
  // than "error" needs a text of that name.
  message_ = state_ == "error" ? MoveError(failure_) : ui::Tr("move_item_" + state_);
  notes_.clear();
  if (state_ == "error") notes_.push_back(ui::Tr("move_item_unchanged"));
  if (state_ == "preparing") {
    notes_.push_back(ui::Tr("move_item_disk"));
    if (!photo) notes_.push_back(ui::Tr("move_item_folder_scope"));
  }
  if (state_ == "committing") notes_.push_back(ui::Tr("move_item_commit_hint"));

  std::weak_ptr<MoveLibraryItems> weak = weak_from_this();
  // The modal is a member and keeps these callbacks, so a strong reference in them would keep the
  // dialog alive forever.
  auto on = [weak](auto fn) {
    return [weak, fn] {
      if (auto self = weak.lock()) fn(*self);
    };
  };
  std::vector<ui::ModalAction> actions;
  if (BusyState(state_)) {
    activity_ = true;
    // The same two states in which Close does nothing.
    const bool locked = state_ == "committing" || state_ == "stopping";
    actions.push_back({ui::Tr("cancel"), ui::Importance::Medium, 0, locked,
                       on([](MoveLibraryItems& self) { self.Close(); })});
  } else {
    // After an error nothing is pending, so a retry plans the move anew; in the recovery states it
    // reconciles the journal entry.
    const bool reconcile = state_ != "error";
    actions.push_back({ui::Tr("close"), ui::Importance::Medium, 0, false,
                       on([](MoveLibraryItems& self) { self.Close(); })});
    actions.push_back({ui::Tr("retry"), ui::Importance::High, 0, false,
                       on([reconcile](MoveLibraryItems& self) { self.Run(reconcile); })});
  }
  modal_.SetTitle(title);
  (void)modal_.SetContent(on([](MoveLibraryItems& self) { self.DrawBody(); }), std::move(actions));
  modal_.Show();
  modal_.Refit();
  if (OnStateChanged) OnStateChanged(state_);
}

// Draws from the texts that Render prepared and changes no state.
void MoveLibraryItems::DrawBody() {
  const bool photo = request_.Source.Kind == models::LibraryItemPhoto;
  std::vector<ui::Body> parts;
  if (request_.Source.RelPath.empty()) {
    parts.push_back([this] { ui::ModalHeading(heading_); });
  } else {
    parts.push_back([this, photo] {
      ui::Row(0, {
                     [photo] { ui::Pad(0, 0, 0, 12, [photo] { ItemTile(photo); }); },
                     [this] {
                       ui::Col(4, {[this] { ui::ModalHeading(heading_); },
                                   [this] {
                                     ui::Text(ui::Tr("move_item_album", {{"Album", request_.Album.Title}}),
                                              ui::ColorTextMuted, false, kSmallText);
                                   }});
                     },
                 });
    });
    parts.push_back([this] {
      ui::Surface(
          [this] {
            ui::Pad(12, 12, 12, 12, [this] {
              ui::Col(8, {[this] { PathRow(path_labels_[0], request_.Source.RelPath.str()); },
                          [] { ui::MinSized(ImVec2(0, 1), [] { ui::Line(ui::Orientation::Horizontal); }); },
                          [this] { PathRow(path_labels_[1], request_.Final().str()); }});
            });
          },
          ui::ColorInput, 9, ui::ColorSeparator);
    });
  }
  if (state_ == "error") {
    parts.push_back([this] { IssueRow("error", "error", message_); });
  } else if (Shows(state_, {"recovery", "partial"})) {
    parts.push_back([this] { IssueRow("warning", "warning", message_); });
  } else if (activity_) {
    parts.push_back([this] {
      ui::Row(0, {[] { ui::Pad(0, 0, 0, 8, [] { ui::Fixed(ImVec2(kSpinner, kSpinner), DrawActivity); }); },
                  [this] { ui::ModalParagraph(message_); }});
    });
  }
  // The reference is to an element of notes_, not to a loop copy, so it still holds when Col draws
  // the parts below.
  for (const auto& note : notes_) parts.push_back([&note] { ui::ModalParagraph(note); });
  ui::Col(16, parts);
}

}  // namespace hollvane::features::move_library_items
