/*
 * Runs the unlock dialog from opening to answer. Open builds a fresh form and numbers the opening,
 * Submit copies the password and starts the unlock on a background task, and Finished takes the
 * answer on the UI thread. The number travels with the task, so an answer from an earlier opening
 * cannot change the button or message of a newer one. Failures are worded by mapping the error to
 * a translation key.
 */
#include "services/desktop/features/unlock_account/unlock_account.h"

#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::unlock_account {

namespace {

// Accepts bytes 0x20 to 0x7E. A tab (0x09) and the bytes of non-ASCII UTF-8 text (0x80 and above)
// give false; an empty password gives true.
bool UnlockPasswordPrintable(std::string_view password) {
  for (unsigned char c : password) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The field matters: the same error type also reports a refused handle, which must not be worded
// as a password problem.
bool OpaquePasswordRefused(const Error& err) {
  const auto* format = errors::As<consts::OpaqueFormatError>(err);
  return format != nullptr && format->Field == "password";
}

}  // namespace

std::string UnlockProblemKey(const Error& err, bool printable) {
  using namespace consts;
  // Has to come before the next rule, which matches any refused password; otherwise "tab\there"
  // would be reported as a wrong password.
  if (errors::Is(err, ErrEncryptionPasswordCharacters) || (OpaquePasswordRefused(err) && !printable)) {
    return "password_ascii_only";
  }
  // A format refusal that gets this far concerns a printable password, for example an empty one or
  // one of 129 letters.
  if (errors::Is(err, ErrEncryptionPasswordWrong) || errors::Is(err, ErrOpaqueCredentialsInvalid) ||
      OpaquePasswordRefused(err)) {
    return "unlock_password_wrong";
  }
  if (errors::Is(err, ErrMasterKeyEpochRollback) || errors::Is(err, ErrKeyWrapsMismatch)) {
    return "unlock_keys_inconsistent";
  }
  // A damaged format has NewerVersion false and falls through to the general message.
  if (const auto* format = errors::As<FormatError>(err); format && format->NewerVersion) {
    return "unlock_newer_version";
  }
  if (errors::Is(err, ErrAccountDeleting)) return "account_deleting";
  if (errors::As<ServiceBusyError>(err)) return "account_service_busy";
  return "account_request_failed";
}

UnlockAccount::UnlockAccount(std::shared_ptr<UnlockPresenter> presenter, ui::OverlayStack* window,
                             std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), log_(std::move(log)), modal_(ui::Tr("unlock_account_title"), window) {
  // Only the dialog's own buttons close it: Escape does nothing here.
  modal_.OnDismiss = [] {};
  // Cancel, the forgot action and a success all close through Hide, so the wipe sits here once.
  // The entry is null until the first Open.
  modal_.OnClosed = [this] {
    if (password_) password_->Wipe();
  };
}

std::shared_ptr<UnlockAccount> NewUnlockAccount(std::shared_ptr<UnlockPresenter> presenter, ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  // Shared ownership is required: weak_from_this is empty on an object no shared_ptr owns, and
  // Submit's answer would then be dropped.
  return std::make_shared<UnlockAccount>(std::move(presenter), window, std::move(log));
}

std::vector<ui::MenuItem> UnlockAccount::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("unlock_account"), weak_from_this())};
}

void UnlockAccount::Open() {
  // Comes before password_ is replaced, because the close handler wipes whichever entry password_
  // names at that moment.
  modal_.Hide();
  ++opened_;
  // An unlock from the previous opening may still be running; its answer carries the old number
  // and so cannot clear this flag later.
  working_ = false;
  password_ = ui::Entry::NewPassword(ui::Tr("native_password"));
  problem_ = ui::Problem();
  std::vector<ui::ModalAction> actions;
  actions.push_back({ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { modal_.Hide(); }});
  // Decides at opening whether the button exists. The handler checks again because the callback
  // may be emptied while the dialog is open.
  if (OnForgot) {
    actions.push_back({ui::Tr("unlock_forgot"), ui::Importance::Medium, 0, false, [this] {
                         modal_.Hide();
                         if (OnForgot) OnForgot();
                       }});
  }
  actions.push_back({ui::Tr("unlock_account_confirm"), ui::Importance::High, 0, false, [this] { Submit(); }});
  // The drawing keeps its own reference to this entry, while problem_ is read through this at each
  // draw, so a message set later appears.
  const ui::EntryRef entry = password_;
  const std::vector<ui::ModalButton> buttons = modal_.SetContent(
      [this, entry] {
        ui::Col(12, {[] { ui::WarningBanner(ui::Tr("account_unlock_banner_title"), ui::Tr("account_unlock_dialog_hint"), false); },
                     [] { ui::ModalParagraph(ui::Tr("unlock_account_text")); },
                     ui::ModalField(ui::Tr("native_password"), entry), [this] { ui::DrawProblem(problem_); }});
      },
      std::move(actions));
  // The confirm action was pushed last, so it is the last button whether there are two actions or
  // three.
  confirm_ = buttons.back();
  modal_.Show();
  password_->RequestFocus();
}

void UnlockAccount::Submit() {
  if (working_ || !password_) return;
  working_ = true;
  confirm_->disabled = true;
  // The copy handed to the background is wiped there once the unlock returns.
  auto password = std::make_shared<models::SecretBytes>(password_->Text());
  // Worked out now because the copy is wiped before Finished has to word an error.
  const bool printable = UnlockPasswordPrintable(password->view());
  std::weak_ptr<UnlockAccount> weak = weak_from_this();
  // The presenter is held strongly, so the unlock still publishes its result if the dialog object
  // is gone; only the dialog is held weakly.
  lib::StartInBackground([weak, presenter = presenter_, password, printable, open = opened_] {
    // Unlock takes a std::string, which makes a second copy that has to be wiped separately.
    std::string text(password->view());
    const Error err = presenter->Unlock(Context::Background(), text);
    models::WipeBuffer(text);
    password->Clear();
    (void)ui::RunOnUiThread([weak, open, printable, err] {
      if (auto self = weak.lock()) self->Finished(open, printable, err);
    });
  });
}

void UnlockAccount::Finished(uint64_t open, bool printable, const Error& err) {
  // Closing does not change the number, only Open does. An answer to a closed dialog that was not
  // reopened still counts as current, and the Visible check below is what drops its message.
  const bool current = open == opened_;
  if (current) {
    working_ = false;
    if (confirm_) confirm_->disabled = false;
  }
  if (!err) {
    if (current) modal_.Hide();
    OnResult(ui::Tr("unlock_account_done"));
    return;
  }
  const std::string key = UnlockProblemKey(err, printable);
  // Only the catch-all message is logged, since it hides the cause from the user. This happens
  // before the visibility check, so a late failure leaves a trace too.
  if (key == "account_request_failed" && log_) log_->Error("unlock account", {{"err", err.Message()}});
  if (current && modal_.Visible()) ui::Say(problem_, ui::Tr(key));
}

}  // namespace hollvane::features::unlock_account
