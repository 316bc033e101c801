/*
 * Walks one modal through the views that follow a password confirmation and makes sure the owner
 * hears how it ended. Begin draws the checking view and wraps the context with a hook that marks
 * the request as sent; Settle classifies the error that comes back, then Show redraws a visible
 * dialog while Report tells the owner of a hidden one through OnResult. A retry runs the stored
 * request's check in the background and returns to Settle. What Dismiss says on closing depends on
 * done_, unsettled_, sent_ and checking_, so those must be up to date before a view offers its
 * buttons.
 */
#include "services/desktop/entities/account/model/attempt.h"

#include <imgui.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/data/consts/typed_errors.h"
#include "core/data/models/account_pending.h"
#include "core/data/models/secret_bytes.h"
#include "services/desktop/entities/account/key_change_messages.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::entities::account {

namespace {

constexpr float kAttemptSpinner = 28;
constexpr float kAttemptGap = 12;

// The activity indicator, 28 x 28 and centred in the dialog's body; it
// turns only while the attempt's flag says so.
void DrawAttemptActivity(const std::shared_ptr<bool>& spinning) {
  // The max keeps the centring offset from going negative in a narrow body: with 300 available the
  // ring starts at (300 - 28) / 2 = 136, with 20 it starts at 0.
  const float width = std::max(kAttemptSpinner, ui::AvailableWidth());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The space is reserved before the flag is tested, so the layout keeps its height when the ring
  // stops.
  ui::Gap(width, kAttemptSpinner);
  if (!*spinning) return;
  ui::DrawSpinner(ImGui::GetWindowDrawList(), ImVec2(at.x + (width - kAttemptSpinner) / 2, at.y), kAttemptSpinner,
                  ui::ThemeColor("primary"));
}

// Any error other than a rate limit counts as 0 seconds, and the floor of 1 keeps the text from
// naming a zero or negative wait: 30 gives "30", -5 gives "1".
std::string AttemptRateSeconds(const Error& err) {
  const auto* limited = errors::As<consts::TooManyRequestsError>(err);
  const int64_t seconds = limited != nullptr ? limited->RetryAfter : 0;
  return std::to_string(std::max<int64_t>(seconds, 1));
}

}  // namespace

Attempt::Attempt(std::shared_ptr<ui::Modal> modal, AttemptCopy copy, std::shared_ptr<const AttemptCheck> check, std::string what,
                 std::shared_ptr<adapters::ILoggerAdapter> log)
    : modal_(std::move(modal)),
      copy_(std::move(copy)),
      check_(std::move(check)),
      what_(std::move(what)),
      log_(std::move(log)) {}

std::shared_ptr<Attempt> NewAttempt(std::shared_ptr<ui::Modal> modal, AttemptCopy copy, std::shared_ptr<const AttemptCheck> check,
                                    std::string what, std::shared_ptr<adapters::ILoggerAdapter> log) {
  // The reference is taken before the pointer is moved away; the attempt's modal_ keeps the dialog
  // alive from then on.
  ui::Modal& dialog = *modal;
  auto attempt =
      std::make_shared<Attempt>(std::move(modal), std::move(copy), std::move(check), std::move(what), std::move(log));
  // The attempt owns the modal and the modal keeps this callback, so a strong pointer here would
  // form a cycle and neither would be freed. The wiring is done here because weak_from_this yields
  // nothing inside the constructor.
  std::weak_ptr<Attempt> weak = attempt;
  dialog.SetDismiss(ui::Tr("close"), [weak] {
    if (auto self = weak.lock()) self->Dismiss();
  });
  return attempt;
}

std::string Attempt::Heading() const {
  return ui::Tr("reauth_action", {{"Action", copy_.Action}, {"Handle", copy_.Handle}});
}

void Attempt::ShowProgress(const std::string& title, const std::string& text, const std::string& button) {
  StopSpinner();
  shown_text_ = text;
  modal_->SetTitle(title);
  std::weak_ptr<Attempt> weak = weak_from_this();
  std::vector<ui::ModalAction> actions;
  actions.push_back({button, ui::Importance::Medium, 0, false, [weak] {
                       if (auto self = weak.lock()) self->Dismiss();
                     }});
  // The heading and text are captured by value because the view is drawn after this call has
  // returned; the inner lambdas refer to the closure's own copies.
  modal_->SetContent(
      [heading = Heading(), text, spinning = spinning_] {
        ui::Col(kAttemptGap, {[&] { ui::ModalHeading(heading); }, [&] { ui::ModalParagraph(text); },
                              [spinning] { DrawAttemptActivity(spinning); }});
      },
      std::move(actions));
  *spinning_ = true;
  modal_->Refit();
}

// The title comes from the key plus "_title", so "attempt_pending" looks up
// "attempt_pending_title"; an empty key falls back to the action's name. The spinner is not
// touched, since Settle has stopped it before any outcome is shown.
void Attempt::ShowOutcome(const std::string& key, const std::string& text, const std::string& dismiss_text,
                          std::optional<ui::ModalAction> extra) {
  shown_text_ = text;
  modal_->SetTitle(key.empty() ? copy_.Action : ui::Tr(key + "_title"));
  std::weak_ptr<Attempt> weak = weak_from_this();
  std::vector<ui::ModalAction> actions;
  actions.push_back({dismiss_text, ui::Importance::Medium, 0, false, [weak] {
                       if (auto self = weak.lock()) self->Dismiss();
                     }});
  if (extra) {
    // The extra action is made the prominent one whatever importance the caller gave it.
    extra->Importance = ui::Importance::High;
    actions.push_back(std::move(*extra));
  }
  modal_->SetContent(
      [heading = Heading(), text] {
        ui::Col(kAttemptGap, {[&] { ui::ModalHeading(heading); }, [&] { ui::ModalParagraph(text); }});
      },
      std::move(actions));
  modal_->Refit();
}

void Attempt::ShowRestart(const std::string& key) {
  std::weak_ptr<Attempt> weak = weak_from_this();
  ShowOutcome(key, ui::Tr(key), ui::Tr("close"),
              ui::ModalAction{ui::Tr("attempt_restart"), ui::Importance::High, 0, false, [weak] {
                                auto self = weak.lock();
                                if (!self) return;
                                // Hiding directly instead of through Dismiss keeps the owner from
                                // hearing "cancelled" just before the restart. The local self
                                // keeps the attempt alive even if OnRestart drops the owner's hold
                                // on it.
                                self->modal_->Hide();
                                self->OnRestart();
                              }});
}

void Attempt::ShowDone() {
  // Success is not reported yet: the flag makes Dismiss hand copy_.Done to the owner when the user
  // closes this view.
  done_ = true;
  shown_text_ = copy_.DoneDetail;
  modal_->SetTitle(copy_.Done);
  std::weak_ptr<Attempt> weak = weak_from_this();
  std::vector<ui::ModalAction> actions;
  actions.push_back({ui::Tr("close"), ui::Importance::Medium, 0, false, [weak] {
                       if (auto self = weak.lock()) self->Dismiss();
                     }});
  modal_->SetContent([text = copy_.DoneDetail] { ui::ModalParagraph(text); }, std::move(actions));
  modal_->Refit();
}

// The sent flag is not cleared here; once set it stays set for the life of the attempt.
Context Attempt::Begin(const Context& ctx) {
  ShowProgress(ui::Tr("attempt_checking_title"), ui::Tr("attempt_checking"), ui::Tr("cancel"));
  std::weak_ptr<Attempt> weak = weak_from_this();
  return models::WithAccountSending(ctx, [sent = sent_, weak] {
    // From here on the request may reach the service: closing must not
    // cancel it any more, whatever the UI thread is doing right now.
    sent->store(true);
    (void)ui::RunOnUiThread([weak] {
      auto self = weak.lock();
      // A closed dialog must not get a progress view, which would also start the spinner again.
      if (!self || !self->modal_->Visible()) return;
      self->ShowProgress(ui::Tr("attempt_sending_title"), ui::Tr("attempt_sending"), ui::Tr("attempt_later"));
    });
  });
}

void Attempt::Settle(const Error& err) {
  StopSpinner();
  // A check may have sent the stored request again, even one begun from the
  // resume step with nothing sent before: its result is reported.
  const bool checked = std::exchange(checking_, false);
  AttemptOutcome outcome = SettleAttempt(err);
  // A check started from an outcome view has no password step to go back to.
  if (rechecking_ && outcome == AttemptOutcome::OutcomeWrongPassword) outcome = AttemptOutcome::OutcomeOther;
  // Only success clears the remembered error. A recheck that ends offline, for example, leaves the
  // earlier pending result in place, and closing still describes that one.
  if (outcome == AttemptOutcome::OutcomeDone) unsettled_ = Error();
  if (outcome == AttemptOutcome::OutcomeSaveError || outcome == AttemptOutcome::OutcomePending) {
    // A check begun from the resume step never ran Begin's hook, so the flag may still be false
    // here. Setting it makes Closed answer that the work may no longer be cancelled.
    sent_->store(true);
    unsettled_ = err;
  }
  // Visibility picks the channel: a closed dialog has no view to draw, so the result goes to the
  // owner instead.
  if (!modal_->Visible()) {
    Report(outcome, err, checked);
    return;
  }
  Show(outcome, err);
}

void Attempt::Show(AttemptOutcome outcome, const Error& err) {
  std::weak_ptr<Attempt> weak = weak_from_this();
  auto recheck = [weak] {
    if (auto self = weak.lock()) self->Recheck();
  };
  switch (outcome) {
    case AttemptOutcome::OutcomeDone:
      ShowDone();
      return;
    case AttemptOutcome::OutcomeCancelled:
      modal_->Hide();
      return;
    case AttemptOutcome::OutcomeWrongPassword:
      OnWrong();
      return;
    case AttemptOutcome::OutcomeSaveError:
      ShowOutcome("attempt_save_error", ui::Tr("attempt_save_error"), ui::Tr("attempt_later"),
                  ui::ModalAction{ui::Tr("attempt_retry_save"), ui::Importance::High, 0, false, recheck});
      return;
    case AttemptOutcome::OutcomePending:
      ShowOutcome("attempt_pending", ui::Tr("attempt_pending"), ui::Tr("attempt_later"),
                  ui::ModalAction{ui::Tr("attempt_check"), ui::Importance::High, 0, false, recheck});
      return;
    case AttemptOutcome::OutcomeRate:
      // The restart button is shown disabled and without a handler, as the user has to wait first.
      ShowOutcome("attempt_rate", ui::Tr("attempt_rate", {{"Seconds", AttemptRateSeconds(err)}}), ui::Tr("close"),
                  ui::ModalAction{ui::Tr("attempt_restart"), ui::Importance::High, 0, true, nullptr});
      return;
    case AttemptOutcome::OutcomeExpired:
      ShowRestart("attempt_expired");
      return;
    case AttemptOutcome::OutcomeRefreshed:
      ShowRestart("attempt_refreshed");
      return;
    case AttemptOutcome::OutcomeConflict:
      ShowRestart("attempt_conflict");
      return;
    case AttemptOutcome::OutcomeOffline:
      ShowRestart("attempt_offline");
      return;
    case AttemptOutcome::OutcomeReceiptExpired:
      ShowOutcome("receipt_expired", ui::Tr("receipt_expired"), ui::Tr("close"), std::nullopt);
      return;
    case AttemptOutcome::OutcomeOther:
      break;
  }
  const std::string message = DescribeKeyChange(what_, err, *log_);
  // When the owner no longer wants the dialog, it is hidden and the message goes out through
  // OnResult instead of into a view.
  if (!Wanted()) {
    modal_->Hide();
    OnResult(message);
    return;
  }
  ShowOutcome("", message, ui::Tr("close"),
              ui::ModalAction{ui::Tr("attempt_restart"), ui::Importance::High, 0, false, [weak] {
                                auto self = weak.lock();
                                if (!self) return;
                                self->modal_->Hide();
                                self->OnRestart();
                              }});
}

void Attempt::Report(AttemptOutcome outcome, const Error& err, bool checked) {
  // If nothing was sent and no check ran, Dismiss has already told the owner that the action was
  // cancelled, so a second message is held back.
  if ((!sent_->load() && !checked) || outcome == AttemptOutcome::OutcomeCancelled) return;
  if (outcome == AttemptOutcome::OutcomeDone) {
    OnResult(copy_.Done);
    return;
  }
  OnResult(DescribeCurrentPassword(what_, err, *log_));
}

// The order of the branches matters. Success wins over everything, then a remembered unsettled
// error is described, even while a recheck still runs; that recheck reports again when it ends, so
// the owner can hear two results. A call still under way says nothing now, and only an attempt
// with nothing sent and no check is called cancelled.
void Attempt::Dismiss() {
  StopSpinner();
  modal_->Hide();
  if (done_) {
    OnResult(copy_.Done);
  } else if (unsettled_) {
    OnResult(DescribeCurrentPassword(what_, unsettled_, *log_));
  } else if (sent_->load() || checking_) {
    // The running call settles later and, the dialog being hidden, reports.
  } else {
    OnResult(ui::Tr("attempt_cancelled"));
  }
}

bool Attempt::Closed() {
  StopSpinner();
  return !sent_->load();
}

void Attempt::Recheck() {
  // The mark is never reset, so after one recheck a wrong password in this attempt is shown as a
  // general failure and no longer reaches OnWrong.
  rechecking_ = true;
  RunCheck();
}

void Attempt::RunCheck() {
  ShowProgress(ui::Tr("attempt_reconciling_title"), ui::Tr("attempt_reconciling"), ui::Tr("attempt_later"));
  // The check is never cancelled: closing the dialog leaves it to finish and
  // report, so a request that may have reached the service is not abandoned.
  checking_ = true;
  auto secret = std::make_shared<models::SecretBytes>(Password);  // wiped when the last holder lets go
  // The lambda is mutable so that self can be moved into the posted call; a const capture would be
  // copied, leaving a second hold on the background thread.
  lib::StartInBackground([self = shared_from_this(), secret]() mutable {
    std::string password(secret->view());
    const Error err = self->check_->Execute(Context::Background(), password);
    // The plain copy and the shared secret are both wiped before the result is posted, so neither
    // waits for the UI thread to get to it.
    models::WipeBuffer(password);
    secret->Clear();
    // The UI thread takes the last hold, so the attempt ends there.
    (void)ui::RunOnUiThread([self = std::move(self), err] { self->Settle(err); });
  });
}

void Attempt::ShowResume(std::string text, std::string label) {
  shown_text_ = text;
  modal_->SetTitle(copy_.Action);
  std::weak_ptr<Attempt> weak = weak_from_this();
  resume_problem_ = modal_->ShowPasswordOnly(copy_.Action, text, label, ui::Tr("attempt_check"),
                                             [weak](std::string_view typed) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               // The old characters are overwritten first, because
                                               // the assignment may release the previous buffer
                                               // with its contents intact.
                                               models::WipeBuffer(self->Password);
                                               self->Password = std::string(typed);
                                               self->RunCheck();
                                             });
  // This replaces the handler the dialog set, so a wrong password returns to this same step.
  // ShowResume assigns OnWrong again while this closure is running, so after that call only the
  // local self may be used, not the captures.
  OnWrong = [weak, text, label] {
    auto self = weak.lock();
    if (!self) return;
    self->ShowResume(text, label);
    // The message must follow ShowResume, which swaps in a new problem label; written earlier, it
    // would land on the label of the view just replaced.
    ui::Say(*self->resume_problem_, ui::Tr("reauth_wrong"));
    self->modal_->Refit();
  };
}

}  // namespace hollvane::entities::account
