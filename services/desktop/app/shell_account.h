// ShellAccount: the shell's account wiring. It owns the one account
// presenter that the shell, the account pop-up and every account dialog
// share, builds the account dialogs, connects their results to the
// toolbar's notifications and to the pop-up, re-reads the account when
// asked or when the service asked to wait, and builds the account panel's
// three menus (primary, signature, security).
//
// Threading: made, wired and asked for menus on the UI thread. Read runs
// the account read on a background task; what follows it comes back to the
// UI thread. The presenter's change callback fires on whatever thread
// changed the view and is moved to the UI thread through `post` before it
// reaches OnViewChanged. The retry timer is guarded by recheck_mu_.
//
// Lifetime: made by NewShellAccount and kept in a shared_ptr; posted work
// holds it weakly. Dropping it cancels a pending re-read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/desktop/app/startup_deps.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/entities/account/model/account_presenter.h"
#include "services/desktop/features/change_password/change_password.h"
#include "services/desktop/features/delete_account/delete_account.h"
#include "services/desktop/features/edit_signature/edit_signature.h"
#include "services/desktop/features/recover_password/recover_password.h"
#include "services/desktop/features/register_account/register_account.h"
#include "services/desktop/features/renew_recovery_key/renew_recovery_key.h"
#include "services/desktop/features/resume_pending/resume_pending.h"
#include "services/desktop/features/rotate_keys/rotate_keys.h"
#include "services/desktop/features/sign_in/sign_in.h"
#include "services/desktop/features/sign_out/sign_out.h"
#include "services/desktop/features/start_over/start_over.h"
#include "services/desktop/features/unlock_account/unlock_account.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/account_panel/security_action.h"

namespace hollvane::app {

class ShellAccount : public std::enable_shared_from_this<ShellAccount> {
 public:
  using PostFunc = std::function<void(std::function<void()>)>;
  // Arms a one-shot timer whose step runs on the UI thread; the handle
  // cancels it when dropped.
  using AfterFunc = std::function<ui::Timer(ui::UiClock::duration, ui::UiTask)>;

  // `post` moves work to the UI thread (ui::RunOnUiThread when empty).
  ShellAccount(ui::OverlayStack* window, const Deps& deps, PostFunc post);
  ~ShellAccount();
  ShellAccount(const ShellAccount&) = delete;
  ShellAccount& operator=(const ShellAccount&) = delete;

  // The UI-thread timer of the re-read; ui::AfterOnUiThread unless replaced.
  AfterFunc After = ui::AfterOnUiThread;
  // The client-policy refresh schedule's start (it starts only once), from
  // Deps::StartPolicy; empty: no schedule.
  std::function<void()> PolicyStart;
  // On the UI thread after every change of the account view.
  std::function<void()> OnViewChanged;
  // On the UI thread after a sign-out that left this computer signed out.
  std::function<void()> OnSignedOut;

  // Connects the dialogs' results: `notify` adds a notification, `show_profile`
  // opens the account pop-up at the account button.
  void Wire(std::function<void(const std::string&)> notify, std::function<void()> show_profile);
  // The shell's first read of a run; later calls do nothing.
  void ReadOnce();
  // Re-reads the account in the background; nothing without a sign-in.
  void Read();
  // A dialog's result: opens the pop-up, then Announce.
  void Changed(const std::string& text);
  // Notifies the text (an empty one is ignored), starts the policy schedule
  // for a signed-in account and schedules a re-read after a retry delay.
  void Announce(const std::string& text);
  void StartPolicy();
  // One re-read RetryAfter seconds from now, unless one is pending already.
  void RecheckLater();
  // Stops the change callback; a pending re-read still fires.
  void Stop();

  // The account panel's menus.
  std::vector<ui::MenuItem> PrimaryMenu();
  std::vector<ui::MenuItem> SignatureMenu();
  std::vector<widgets::account_panel::SecurityAction> SecurityActions();
  // The fingerprint entry, while the account has one.
  std::vector<ui::MenuItem> FingerprintMenu();

  bool SignInAvailable() const { return sign_in_available_; }
  entities::account::AccountPresenter& Presenter() { return *presenter_; }
  const std::shared_ptr<entities::account::AccountPresenter>& PresenterPtr() const { return presenter_; }
  features::unlock_account::UnlockAccount& Unlock() { return *unlock_; }
  features::change_password::ChangePassword& ChangePasswordDialog() { return *change_password_; }
  features::sign_out::SignOut& SignOutDialog() { return *sign_out_; }
  features::edit_signature::EditSignature& SignatureDialog() { return *signature_; }
  features::renew_recovery_key::RenewRecoveryKey& RenewWordsDialog() { return *renew_words_; }
  features::delete_account::DeleteAccount& DeleteAccountDialog() { return *delete_account_; }
  features::resume_pending::ResumePending& ResumeDialog() { return *resume_; }
  // None without a recovery use case or a password rating.
  features::recover_password::RecoverPassword* RecoverDialog() { return recover_.get(); }
  // None in a build without sign-in.
  features::sign_in::SignIn* SignInDialog() { return sign_in_.get(); }
  // None without a registration use case or in a build without sign-in.
  features::register_account::RegisterAccount* RegisterWizard() { return register_.get(); }
  features::rotate_keys::RotateKeys& RotateKeysDialog() { return *rotate_keys_; }
  features::start_over::StartOver& StartOverDialog() { return *start_over_; }
  bool RecheckPending() const;

 private:
  void WireSignIn();
  void WireRegister(const Deps& deps);
  // The forgot paths of the dialogs open the restore-access dialog, when
  // there is one.
  void WireRecover();
  void WireKeyChanges();
  // The mismatch dialog while the view says the keys were rotated elsewhere.
  void OfferEpochSync();

  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  const PostFunc post_;
  const bool sign_in_available_;
  const bool has_reader_;
  const std::shared_ptr<usecases::IAccountSignInUseCase> sign_in_use_case_;  // may be null
  const std::shared_ptr<entities::account::AccountPresenter> presenter_;
  const std::shared_ptr<adapters::e2e::IFingerprintAdapter> fingerprint_;  // may be null
  std::shared_ptr<features::unlock_account::UnlockAccount> unlock_;
  // Shared by every reauthenticated dialog.
  const std::shared_ptr<const entities::account::AttemptCheck> attempt_check_;
  std::shared_ptr<features::change_password::ChangePassword> change_password_;
  std::shared_ptr<features::sign_out::SignOut> sign_out_;
  std::shared_ptr<features::edit_signature::EditSignature> signature_;
  std::shared_ptr<features::sign_in::SignIn> sign_in_;  // null without a sign-in use case
  std::shared_ptr<features::register_account::RegisterAccount> register_;  // null without registration
  std::shared_ptr<features::renew_recovery_key::RenewRecoveryKey> renew_words_;
  std::shared_ptr<features::delete_account::DeleteAccount> delete_account_;
  std::shared_ptr<features::resume_pending::ResumePending> resume_;
  std::shared_ptr<features::recover_password::RecoverPassword> recover_;    // null without recovery
  std::shared_ptr<features::rotate_keys::RotateKeys> rotate_keys_;
  std::shared_ptr<features::start_over::StartOver> start_over_;
  std::once_flag once_;
  std::function<void(const std::string&)> notify_;
  std::function<void()> show_profile_;
  mutable std::mutex recheck_mu_;
  ui::Timer recheck_;  // guarded by recheck_mu_; the pending re-read after a retry delay
};

[[nodiscard]] std::shared_ptr<ShellAccount> NewShellAccount(ui::OverlayStack* window, const Deps& deps,
                                                            ShellAccount::PostFunc post = {});

}  // namespace hollvane::app
