/*
 * Runs the change-password dialog: the new password first, then the current one to confirm, then
 * the change itself in the background. Open creates an OpenDialog, whose attempt carries the new
 * password from the first step to the second and receives the outcome through Settle. A wrong
 * current password leads back to the confirm step only. Closing the dialog wipes the attempt's
 * password and, if nothing was sent yet, cancels the context the request was started from.
 */
#include "services/desktop/features/change_password/change_password.h"

#include <tuple>
#include <utility>

#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::change_password {

// The state of one opening of the dialog. The modal's handlers and the
// steps refer to it weakly; a running change holds it.
struct ChangePassword::OpenDialog {
  explicit OpenDialog(ui::OverlayStack* window)
      : modal(std::make_shared<ui::Modal>(ui::Tr("change_password_title"), window)) {
    // The context hangs on no caller, so it ends through this dialog's own cancel, which Closed
    // calls.
    std::tie(ctx, cancel) = Context::Background().WithCancel();
  }

  std::shared_ptr<ui::Modal> modal;
  Context ctx;
  Context::CancelFunc cancel;
  std::shared_ptr<entities::account::Attempt> attempt;
  // Read once in Open and passed to Change, so the request names the account the dialog was opened
  // for.
  int64_t account_id = 0;
  ui::EntryRef first;
  ui::EntryRef second;
  ui::ProblemRef new_problem;
  // Null until ShowConfirm has run, and replaced each time it runs again.
  ui::ProblemRef confirm_problem;  // shared with the wrong-password path
  ui::ModalButton forgot;
};

ChangePassword::ChangePassword(std::shared_ptr<ChangePresenter> presenter,
                               std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                               std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), check_(std::move(check)), window_(window), log_(std::move(log)) {}

std::shared_ptr<ChangePassword> NewChangePassword(std::shared_ptr<ChangePresenter> presenter,
                                                  std::shared_ptr<const entities::account::AttemptCheck> check,
                                                  ui::OverlayStack* window,
                                                  std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<ChangePassword>(std::move(presenter), std::move(check), window, std::move(log));
}

// Gives no entry at all while the presenter does not want one. The item gets only a weak
// reference, so the menu does not keep this object alive.
std::vector<ui::MenuItem> ChangePassword::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("change_password"), weak_from_this())};
}

// Does nothing while a dialog is visible. A hidden one still in open_ moves to closed_, which
// holds a single dialog, so an older one there is let go.
void ChangePassword::Open() {
  if (open_ && open_->modal->Visible()) return;
  if (open_) closed_ = std::move(open_);
  auto d = std::make_shared<OpenDialog>(window_);
  const entities::account::AccountView view = presenter_->Account().View();
  d->account_id = view.ID();
  const std::string title = ui::Tr("change_password_title");
  d->attempt = entities::account::NewAttempt(
      d->modal, {title, view.Handle(), ui::Tr("change_password_done"), ui::Tr("change_password_done_detail")}, check_,
      "change password", log_);

  // The dialog owns the attempt and the modal, and both store these handlers; a strong reference
  // to the dialog in them would form a cycle and it would never be freed.
  std::weak_ptr<ChangePassword> weak_self = weak_from_this();
  std::weak_ptr<OpenDialog> weak = d;
  d->attempt->OnResult = [weak_self](const std::string& text) {
    if (auto self = weak_self.lock()) self->OnResult(text);
  };
  d->attempt->OnRestart = [weak_self] {
    if (auto self = weak_self.lock()) self->Open();
  };
  d->attempt->Wanted = [presenter = presenter_] { return presenter->Wanted(); };
  d->attempt->OnWrong = [weak_self, weak] {
    auto self = weak_self.lock();
    auto dialog = weak.lock();
    if (!self || !dialog) return;
    // ShowConfirm must come first: it replaces confirm_problem, so a message written before it
    // would land on the label of the previous step. Refit follows once the text is in place.
    self->ShowConfirm(dialog);
    ui::Say(*dialog->confirm_problem, ui::Tr("reauth_wrong"));
    dialog->modal->Refit();
  };
  d->modal->OnClosed = [weak_self, weak] {
    auto self = weak_self.lock();
    auto dialog = weak.lock();
    if (self && dialog) self->Closed(dialog.get());
  };
  // Set before Show, so that Closed and the accessors find this dialog from the moment it is on
  // screen.
  open_ = d;
  d->modal->Show();
  ShowNewPassword(d);
}

// Shows the first step with two fresh entries. Its handler stays on the step and explains the
// verdict unless the password is strong; otherwise it stores the password and moves on to
// ShowConfirm.
void ChangePassword::ShowNewPassword(const std::shared_ptr<OpenDialog>& d) {
  d->first = ui::Entry::NewPassword();
  d->second = ui::Entry::NewPassword();
  std::weak_ptr<ChangePassword> weak_self = weak_from_this();
  std::weak_ptr<OpenDialog> weak = d;
  d->new_problem = d->modal->ShowNewPassword(
      ui::Tr("change_password_title"), ui::Tr("change_password_text"), d->first, d->second, [weak_self, weak] {
        auto self = weak_self.lock();
        auto dialog = weak.lock();
        if (!self || !dialog) return;
        const consts::PasswordWeakness verdict = self->presenter_->CheckPassword(dialog->first->Text());
        if (verdict != consts::PasswordStrong) {
          ui::Say(*dialog->new_problem, lib::DescribePassword(verdict));
          dialog->modal->Refit();
          return;
        }
        // Wiped before the assignment, which could otherwise free or partly overwrite the old
        // buffer with its text still in memory.
        models::WipeBuffer(dialog->attempt->Password);
        // Confirm reads the password from here and not from the entry, so a retry after a wrong
        // current password does not need the first step again.
        dialog->attempt->Password = std::string(dialog->first->Text());
        self->ShowConfirm(dialog);
      });
}

// Shows the step that asks for the current password. It is reached from the first step and again
// from OnWrong, and each time stores the new step's label and button in the dialog.
void ChangePassword::ShowConfirm(const std::shared_ptr<OpenDialog>& d) {
  std::weak_ptr<ChangePassword> weak_self = weak_from_this();
  std::weak_ptr<OpenDialog> weak = d;
  ui::Reauth options;
  options.Action = ui::Tr("change_password_title");
  options.Summary = ui::Tr("change_password_current_text");
  options.Handle = presenter_->Account().View().Handle();
  options.Confirm = ui::Tr("change_password_confirm");
  options.Danger = false;
  options.OnConfirm = [weak_self, weak](std::string_view current) {
    auto self = weak_self.lock();
    auto dialog = weak.lock();
    if (self && dialog) self->Confirm(dialog, current);
  };
  // The button is offered only if a handler is set now; the handler is checked again on the press
  // because it may have been cleared meanwhile.
  if (OnForgot) {
    options.OnForgot = [weak_self, handle = options.Handle] {
      auto self = weak_self.lock();
      if (self && self->OnForgot) self->OnForgot(handle);
    };
  }
  ui::ReauthStep step = d->modal->ShowReauth(std::move(options));
  d->confirm_problem = step.problem;
  d->forgot = step.forgot;
}

// Runs on the UI thread up to StartInBackground; the task then holds the dialog strongly, so it
// outlives its closing until Settle has run.
void ChangePassword::Confirm(const std::shared_ptr<OpenDialog>& d, std::string_view current) {
  const Context request = d->attempt->Begin(d->ctx);
  // The copies handed to the background are wiped there once the change returns.
  auto current_copy = std::make_shared<models::SecretBytes>(current);
  // A copy is needed because Closed wipes the attempt's password while the task may still be
  // running. Shared pointers let one Clear empty the bytes for every copy of the task.
  auto new_copy = std::make_shared<models::SecretBytes>(d->attempt->Password);
  lib::StartInBackground([presenter = presenter_, d, request, current_copy, new_copy]() mutable {
    std::string current_text(current_copy->view());
    std::string new_text(new_copy->view());
    const Error err = presenter->Change(request, d->account_id, current_text, new_text);
    models::WipeBuffer(current_text);
    models::WipeBuffer(new_text);
    current_copy->Clear();
    new_copy->Clear();
    // The UI thread takes the last hold of the dialog, so it ends there.
    (void)ui::RunOnUiThread([d = std::move(d), err] { d->attempt->Settle(err); });
  });
}

// The pointer stays valid during the call because the OnClosed handler holds the dialog locked.
void ChangePassword::Closed(OpenDialog* d) {
  // Nothing sent yet: the change stops before it reaches the service. A sent
  // one runs on with its own copies; a hidden dialog starts no check, so its
  // copy of the new password is not needed either way.
  if (d->attempt->Closed()) d->cancel();
  models::WipeBuffer(d->attempt->Password);
  // Open may already have put a newer dialog in open_; closing the older one must not remove it.
  // The move leaves open_ null.
  if (open_.get() == d) closed_ = std::move(open_);
}

// These accessors give null once the dialog has closed, and those for a step's controls also until
// that step has been shown.
ui::Modal* ChangePassword::Dialog() const { return open_ ? open_->modal.get() : nullptr; }
entities::account::Attempt* ChangePassword::CurrentAttempt() const { return open_ ? open_->attempt.get() : nullptr; }
ui::Entry* ChangePassword::NewPasswordEntry() const { return open_ ? open_->first.get() : nullptr; }
ui::Entry* ChangePassword::RepeatEntry() const { return open_ ? open_->second.get() : nullptr; }
const ui::ProblemLabel* ChangePassword::NewPasswordProblem() const {
  return open_ ? open_->new_problem.get() : nullptr;
}
const ui::ProblemLabel* ChangePassword::ConfirmProblem() const {
  return open_ ? open_->confirm_problem.get() : nullptr;
}
ui::ButtonModel* ChangePassword::ForgotButton() const { return open_ ? open_->forgot.get() : nullptr; }
// Falls back to the last closed dialog, since Closed moves it out of open_ right after cancelling;
// without any dialog the answer is false.
bool ChangePassword::Cancelled() const {
  const OpenDialog* d = open_ ? open_.get() : closed_.get();
  return d != nullptr && d->ctx.Done();
}

}  // namespace hollvane::features::change_password
