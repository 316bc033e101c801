/*
 * Drives one opening of the deletion dialog as a chain of steps over a shared Deletion record.
 * Open fills the record from the account view and wires the attempt and the modal. ShowHandle
 * leads to ShowPassword, which leads to Delete, and Delete posts the outcome back to Done on the
 * UI thread. Done goes back to the handle step, reports a keyring failure itself, or leaves the
 * ending to the attempt. The UI callbacks lock weak pointers before they touch the feature or the
 * record, so a late click on a dropped dialog does nothing.
 */
#include "services/desktop/features/delete_account/delete_account.h"

#include <tuple>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::delete_account {

namespace {

// Applied each time the handle step is drawn, so also on the way back after a mismatch.
constexpr float kDeleteHandleStepWidth = 440;

}  // namespace

// The state of one opening of the dialog. The modal's handlers and the
// steps refer to it weakly; a running deletion holds it.
struct DeleteAccount::Deletion {
  explicit Deletion(ui::OverlayStack* window)
      : modal(std::make_shared<ui::Modal>(ui::Tr("delete_account_title"), window)) {
    // Each opening has its own context, so cancelling one dialog cannot stop a deletion started
    // from another.
    std::tie(ctx, cancel) = Context::Background().WithCancel();
  }

  std::shared_ptr<ui::Modal> modal;
  std::shared_ptr<entities::account::Attempt> attempt;
  Context ctx;
  Context::CancelFunc cancel;
  // The id and handle are copied at Open. The presenter compares the id with the current view
  // again, so an account switched in between is refused instead of deleted.
  int64_t id = 0;
  std::string handle;
  // The entry belongs to the record, not to the step: the typed handle is still needed after the
  // password step has replaced the first one.
  ui::EntryRef confirm = ui::Entry::New("");
  std::string text;  // the explanation of the step shown
  ui::ProblemRef problem;
  // True from Delete until its result reaches the UI thread; a second confirm in between is
  // ignored.
  bool sending = false;
  // Read by Done, which must not draw the handle step again in a dialog the user has closed.
  bool closed = false;
};

DeleteAccount::DeleteAccount(std::shared_ptr<DeleteAccountPresenter> presenter,
                             std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                             std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), check_(std::move(check)), window_(window), log_(std::move(log)) {}

std::shared_ptr<DeleteAccount> NewDeleteAccount(std::shared_ptr<DeleteAccountPresenter> presenter,
                                                std::shared_ptr<const entities::account::AttemptCheck> check,
                                                ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<DeleteAccount>(std::move(presenter), std::move(check), window, std::move(log));
}

std::vector<ui::MenuItem> DeleteAccount::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("delete_account"), weak_from_this())};
}

void DeleteAccount::Open() {
  auto d = std::make_shared<Deletion>(window_);
  const entities::account::AccountView view = presenter_->Account().View();
  d->id = view.ID();
  d->handle = view.Handle();
  d->attempt = entities::account::NewAttempt(
      d->modal,
      {ui::Tr("delete_account_title"), d->handle, ui::Tr("delete_account_done"), ui::Tr("delete_account_done_detail")},
      check_, "delete account", log_);

  std::weak_ptr<DeleteAccount> weak_self = weak_from_this();
  std::weak_ptr<Deletion> weak = d;
  d->attempt->OnResult = [weak_self](const std::string& text) {
    if (auto self = weak_self.lock()) self->OnResult(text);
  };
  // A restart makes a whole new record with an empty entry and a fresh context, since the old
  // context may already be cancelled.
  d->attempt->OnRestart = [weak_self] {
    if (auto self = weak_self.lock()) self->Open();
  };
  d->attempt->Wanted = [presenter = presenter_] { return presenter->Wanted(); };
  // The password step is drawn first because ShowPassword replaces d->problem; a message written
  // before it would land on the old label.
  d->attempt->OnWrong = [weak_self, weak] {
    auto self = weak_self.lock();
    auto deletion = weak.lock();
    if (!self || !deletion) return;
    self->ShowPassword(deletion);
    ui::Say(*deletion->problem, ui::Tr("reauth_wrong"));
    deletion->modal->Refit();
  };
  d->modal->OnClosed = [weak] {
    auto deletion = weak.lock();
    if (!deletion) return;
    // The attempt decides whether closing still cancels: closing during the password check does,
    // while a deletion already sent runs on and reports later.
    if (deletion->attempt->Closed()) deletion->cancel();
    deletion->closed = true;
  };
  // Drops the previous record, unless a running deletion still holds it.
  last_ = d;
  ShowHandle(d);
  d->modal->Show();
  d->confirm->RequestFocus();
}

void DeleteAccount::ShowHandle(const std::shared_ptr<Deletion>& d) {
  d->modal->SetWidth(kDeleteHandleStepWidth);
  std::weak_ptr<DeleteAccount> weak_self = weak_from_this();
  std::weak_ptr<Deletion> weak = d;
  // The backups stay at the providers, sealed under keys nobody will hold:
  // the user learns where they are before the keys go.
  d->text = ui::Tr("delete_account_warning", {{"Handle", d->handle}}) + "\n\n" + ui::Tr("delete_account_backups");
  d->problem = d->modal->ShowHandleConfirm(
      ui::Tr("delete_account_title"), d->text, d->handle, d->confirm,
      [presenter = presenter_, handle = d->handle](std::string_view typed) {
        return presenter->ConfirmMatches(handle, typed);
      },
      [weak_self, weak] {
        auto self = weak_self.lock();
        auto deletion = weak.lock();
        if (self && deletion) self->ShowPassword(deletion);
      });
}

void DeleteAccount::ShowPassword(const std::shared_ptr<Deletion>& d) {
  std::weak_ptr<DeleteAccount> weak_self = weak_from_this();
  std::weak_ptr<Deletion> weak = d;
  ui::Reauth options;
  options.Action = ui::Tr("delete_account_title");
  options.Summary = ui::Tr("delete_account_current_text", {{"Handle", d->handle}});
  d->text = options.Summary;
  options.Handle = d->handle;
  options.Confirm = ui::Tr("delete_account_send");
  options.Danger = true;
  options.OnConfirm = [weak_self, weak](std::string_view password) {
    auto self = weak_self.lock();
    auto deletion = weak.lock();
    if (self && deletion) self->Delete(deletion, password);
  };
  // The link is offered only if the shell set a handler. The callback tests it again, because the
  // public field may have changed by the time of the click.
  if (OnForgot) {
    options.OnForgot = [weak_self, handle = d->handle] {
      auto self = weak_self.lock();
      if (self && self->OnForgot) self->OnForgot(handle);
    };
  }
  d->problem = d->modal->ShowReauth(std::move(options)).problem;
}

void DeleteAccount::Delete(const std::shared_ptr<Deletion>& d, std::string_view password) {
  if (d->sending) return;
  // Widgets belong to the UI thread, so the text is copied out before the background task starts.
  const std::string typed(d->confirm->Text());
  // A later check of the pending deletion opens its record with this password.
  models::WipeBuffer(d->attempt->Password);
  // The old buffer is wiped before this assignment, which might otherwise free it with the former
  // password still inside.
  d->attempt->Password = std::string(password);
  d->sending = true;
  const Context request = d->attempt->Begin(d->ctx);
  auto secret = std::make_shared<models::SecretBytes>(password);  // wiped once the deletion returns
  std::weak_ptr<DeleteAccount> weak_self = weak_from_this();
  // The task holds the record strongly and the feature weakly. It is mutable so that it can move
  // its hold on the record into the UI callback.
  lib::StartInBackground([presenter = presenter_, d, request, secret, typed, weak_self]() mutable {
    std::string text(secret->view());
    usecases::AccountDeleteOutcome out = presenter->Delete(request, d->id, d->handle, typed, text);
    models::WipeBuffer(text);
    secret->Clear();
    // The UI thread takes the last hold of the dialog, so it ends there.
    (void)ui::RunOnUiThread([weak_self, d = std::move(d), out = std::move(out)] {
      // Cleared before Done, which may lead the user back through the steps to another Delete.
      d->sending = false;
      if (auto self = weak_self.lock()) {
        self->Done(d, out);
      } else {
        // With the feature gone, the attempt still gets the result, so the dialog does not stay in
        // its progress view.
        d->attempt->Settle(out.Err);
      }
    });
  });
}

// The order of the tests matters: a confirmed deletion with a keyring failure also carries an
// error, and must be picked out before the general Settle.
void DeleteAccount::Done(const std::shared_ptr<Deletion>& d, const usecases::AccountDeleteOutcome& out) {
  // Only a deletion the service confirmed may be called accepted; a keyring
  // failure in front of an outcome nobody learnt is settled like any other
  // error, which offers the check of the stored request.
  if (out.Confirmed && errors::Is(out.Err, consts::ErrKeyringUnavailable)) {
    log_->Error("delete account", models::LogValue(models::LogFields{models::LogAttr{
                                      "err", models::LogValue(out.Err.Message())}}));
    d->modal->Hide();
    OnResult(ui::Tr("delete_account_keyring"));
    return;
  }
  // The deletion can refuse the typed handle too. An open dialog then returns to the first step; a
  // closed one falls through to Settle.
  if (!d->closed && errors::Is(out.Err, consts::ErrConfirmHandleMismatch)) {
    ShowHandle(d);
    ui::Say(*d->problem, ui::Tr("start_over_confirm_wrong"));
    d->modal->Refit();
    return;
  }
  d->attempt->Settle(out.Err);
}

// These pointers belong to the last record; a later Open may free what they point to, so callers
// should ask again.
ui::Modal* DeleteAccount::Dialog() const { return last_ ? last_->modal.get() : nullptr; }
entities::account::Attempt* DeleteAccount::CurrentAttempt() const { return last_ ? last_->attempt.get() : nullptr; }
ui::Entry* DeleteAccount::HandleEntry() const { return last_ ? last_->confirm.get() : nullptr; }
const ui::ProblemLabel* DeleteAccount::Problem() const { return last_ ? last_->problem.get() : nullptr; }
std::string DeleteAccount::Text() const { return last_ ? last_->text : std::string(); }
bool DeleteAccount::Cancelled() const { return last_ != nullptr && last_->ctx.Done(); }

}  // namespace hollvane::features::delete_account
