/*
 * Leads the user through replacing an account's recovery words in one modal: the words are shown,
 * three are asked back, the password is confirmed and the renewal is sent from a background task.
 * What one opening needs lives in a Renewal that the steps pass along. The result returns to the
 * UI thread, where mistyped words lead back to the answers and other outcomes go to the shared
 * attempt. The attempt can call back to ask for the password again or to start over with new
 * words.
 */
#include "services/desktop/features/renew_recovery_key/renew_recovery_key.h"

#include <array>
#include <tuple>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::renew_recovery_key {

// The state of one opening of the dialog. The modal's handlers and the
// steps refer to it weakly; a running renewal holds it.
struct RenewRecoveryKey::Renewal {
  // The context belongs to the opening, not to one request: a second try after a wrong password
  // runs under the same one.
  explicit Renewal(ui::OverlayStack* window) : modal(std::make_shared<ui::Modal>("", window)) {
    std::tie(ctx, cancel) = Context::Background().WithCancel();
  }

  std::shared_ptr<ui::Modal> modal;
  std::shared_ptr<entities::account::Attempt> attempt;
  Context ctx;
  Context::CancelFunc cancel;
  usecases::RecoveryWords words;
  // Taken once at opening, so the id sent and the handle shown stay those the dialog was opened
  // for.
  int64_t account = 0;
  std::string handle;
  std::vector<ui::EntryRef> answers;
  // The problem line of the current step; the answer and password steps each put their own here.
  ui::ProblemRef problem;
  // True from the start of a renewal until its result is back on the UI thread. It blocks a second
  // renewal and tells the close handler that the words are still being read.
  bool sending = false;
  bool closed = false;
};

RenewRecoveryKey::RenewRecoveryKey(std::shared_ptr<RenewPresenter> presenter,
                                   std::shared_ptr<const entities::account::AttemptCheck> check,
                                   ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), check_(std::move(check)), window_(window), log_(std::move(log)) {}

std::shared_ptr<RenewRecoveryKey> NewRenewRecoveryKey(std::shared_ptr<RenewPresenter> presenter,
                                                      std::shared_ptr<const entities::account::AttemptCheck> check,
                                                      ui::OverlayStack* window,
                                                      std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<RenewRecoveryKey>(std::move(presenter), std::move(check), window, std::move(log));
}

std::vector<ui::MenuItem> RenewRecoveryKey::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("renew_recovery"), weak_from_this())};
}

// Does not ask Wanted itself: Begin needs a renewer, so callers must have checked.
void RenewRecoveryKey::Open() {
  auto r = std::make_shared<Renewal>(window_);
  r->words = presenter_->Begin();
  // One copy of the view, so the id and the handle belong to the same reading.
  const entities::account::AccountView view = presenter_->Account().View();
  r->account = view.ID();
  r->handle = view.Handle();
  // The words step brings no problem line, so this one stands in until the next step replaces it.
  r->problem = std::make_shared<ui::ProblemLabel>();
  r->attempt = entities::account::NewAttempt(
      r->modal,
      {ui::Tr("renew_recovery_title"), r->handle, ui::Tr("renew_recovery_done"), ui::Tr("renew_recovery_done_detail")},
      check_, "renew recovery key", log_);

  // The renewal owns the modal and the attempt, and they own these handlers. A strong capture
  // would close the circle and the dialog would never be freed.
  std::weak_ptr<RenewRecoveryKey> weak_self = weak_from_this();
  std::weak_ptr<Renewal> weak = r;
  r->attempt->OnResult = [weak_self](const std::string& text) {
    if (auto self = weak_self.lock()) self->OnResult(text);
  };
  r->attempt->OnRestart = [weak_self] {
    if (auto self = weak_self.lock()) self->Open();
  };
  // Holding the presenter strongly is fine here, as it does not refer back to the renewal.
  r->attempt->Wanted = [presenter = presenter_] { return presenter->Wanted(); };
  r->attempt->OnWrong = [weak_self, weak] {
    auto self = weak_self.lock();
    auto renewal = weak.lock();
    if (!self || !renewal) return;
    // The step comes first because it replaces the problem line; said before it, the message would
    // go to the line of the old step. Words and answers are kept for the next try.
    self->ShowConfirm(renewal);
    self->Say(*renewal, ui::Tr("reauth_wrong"));
  };
  r->modal->OnClosed = [weak] {
    auto renewal = weak.lock();
    if (!renewal) return;
    // The attempt decides what closing means: the context is cancelled only if Closed() returns
    // true, otherwise a running renewal goes on without its dialog.
    if (renewal->attempt->Closed()) renewal->cancel();
    renewal->closed = true;
    // A running renewal still reads the words; it forgets them when it returns.
    if (!renewal->sending) renewal->words.Forget();
  };
  // The handlers hold the renewal weakly, so without this it would end with Open and the buttons
  // would do nothing. An earlier dialog is let go here, unless its running task still holds it.
  last_ = r;
  ShowWords(r);
  r->modal->Show();
}

void RenewRecoveryKey::ShowWords(const std::shared_ptr<Renewal>& r) {
  std::weak_ptr<RenewRecoveryKey> weak_self = weak_from_this();
  std::weak_ptr<Renewal> weak = r;
  r->modal->ShowWords(ui::Tr("renew_recovery_title"), ui::Tr("renew_recovery_text"), r->words.Words(),
                      [weak_self, weak] {
                        auto self = weak_self.lock();
                        auto renewal = weak.lock();
                        if (self && renewal) self->ShowAnswers(renewal);
                      });
}

void RenewRecoveryKey::ShowAnswers(const std::shared_ptr<Renewal>& r) {
  std::weak_ptr<RenewRecoveryKey> weak_self = weak_from_this();
  std::weak_ptr<Renewal> weak = r;
  const std::array<int, 3>& ask = r->words.Ask();
  std::vector<int> positions(ask.begin(), ask.end());
  ui::WordAnswersStep step =
      r->modal->ShowWordAnswers(ui::Tr("renew_recovery_title"), std::move(positions), [weak_self, weak] {
        auto self = weak_self.lock();
        auto renewal = weak.lock();
        if (self && renewal) self->ShowConfirm(renewal);
      });
  // Kept after the step has left the screen: Renew reads their text once the password is
  // confirmed.
  r->answers = std::move(step.entries);
  r->problem = std::move(step.problem);
}

void RenewRecoveryKey::ShowConfirm(const std::shared_ptr<Renewal>& r) {
  std::weak_ptr<RenewRecoveryKey> weak_self = weak_from_this();
  std::weak_ptr<Renewal> weak = r;
  ui::Reauth options;
  options.Action = ui::Tr("renew_recovery_title");
  options.Summary = ui::Tr("renew_recovery_current_text");
  options.Handle = r->handle;
  options.Confirm = ui::Tr("renew_recovery_confirm");
  options.Danger = false;
  options.OnConfirm = [weak_self, weak](std::string_view password) {
    auto self = weak_self.lock();
    auto renewal = weak.lock();
    if (self && renewal) self->Renew(renewal, password);
  };
  // Tested now to decide whether the step offers the link, and again on the tap, since the
  // callback can be changed in between.
  if (OnForgot) {
    options.OnForgot = [weak_self, handle = r->handle] {
      auto self = weak_self.lock();
      if (self && self->OnForgot) self->OnForgot(handle);
    };
  }
  r->problem = r->modal->ShowReauth(std::move(options)).problem;
}

void RenewRecoveryKey::Renew(const std::shared_ptr<Renewal>& r, std::string_view password) {
  if (r->sending) return;
  std::array<std::string, 3> answers;
  // Copied here because entries belong to the UI thread. An answer without an entry stays empty.
  for (size_t i = 0; i < answers.size() && i < r->answers.size(); ++i) answers[i] = std::string(r->answers[i]->Text());
  // Wiped before the assignment, which could otherwise free the old buffer with an earlier
  // password still in it.
  models::WipeBuffer(r->attempt->Password);
  r->attempt->Password = std::string(password);
  r->sending = true;
  const Context request = r->attempt->Begin(r->ctx);
  // The copy handed to the background is wiped there once the renewal returns.
  auto secret = std::make_shared<models::SecretBytes>(password);
  std::weak_ptr<RenewRecoveryKey> weak_self = weak_from_this();
  // The strong hold on r keeps the words alive while the renewal works on them by reference;
  // mutable lets the task move that hold out at the end.
  lib::StartInBackground([presenter = presenter_, r, request, secret, answers, weak_self]() mutable {
    std::string text(secret->view());
    const Error err = presenter->Renew(request, r->account, text, r->words, answers);
    models::WipeBuffer(text);
    secret->Clear();
    // The UI thread takes the last hold of the dialog, so it ends there.
    (void)ui::RunOnUiThread([weak_self, r = std::move(r), err] {
      // Cleared before the result is handled, as Renew would ignore the next confirmation
      // otherwise.
      r->sending = false;
      if (r->closed) r->words.Forget();
      if (auto self = weak_self.lock()) {
        self->Finished(r, err);
      } else {
        // With the owner gone there is no step to return to, but the attempt still gets the
        // outcome.
        r->attempt->Settle(err);
      }
    });
  });
}

void RenewRecoveryKey::Finished(const std::shared_ptr<Renewal>& r, const Error& err) {
  // Going back to the answers needs an open dialog; after a close the mismatch is settled like
  // other errors.
  if (!r->closed && errors::Is(err, consts::ErrRecoveryWordsMismatch)) {
    ShowAnswers(r);
    Say(*r, ui::Tr("register_words_wrong"));
    return;
  }
  r->attempt->Settle(err);
}

void RenewRecoveryKey::Say(Renewal& r, const std::string& text) {
  if (r.problem) ui::Say(*r.problem, text);
  // The text can change the height of the step, so the modal is fitted after it is set.
  r.modal->Refit();
}

ui::Modal* RenewRecoveryKey::Dialog() const { return last_ ? last_->modal.get() : nullptr; }
entities::account::Attempt* RenewRecoveryKey::CurrentAttempt() const { return last_ ? last_->attempt.get() : nullptr; }
// Points into the dialog opened last and is good only while that dialog is held; the next Open may
// free it.
const usecases::RecoveryWords* RenewRecoveryKey::Words() const { return last_ ? &last_->words : nullptr; }
const std::vector<ui::EntryRef>& RenewRecoveryKey::AnswerEntries() const {
  // Lets a reference be returned before the first dialog exists.
  static const std::vector<ui::EntryRef> kNone;
  return last_ ? last_->answers : kNone;
}
const ui::ProblemLabel* RenewRecoveryKey::Problem() const { return last_ ? last_->problem.get() : nullptr; }
bool RenewRecoveryKey::Cancelled() const { return last_ != nullptr && last_->ctx.Done(); }

}  // namespace hollvane::features::renew_recovery_key
