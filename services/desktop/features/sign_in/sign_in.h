// SignIn: the account menu's "Sign in" entry and its dialog. The dialog has
// two faces: the form (handle, password, actions) and, while a sign-in runs,
// a progress view with the current stage and a cancel action. The sign-in
// runs in the background under an attempt that ends after 300 s; its
// outcome reaches the shared account presenter through SignInPresenter and
// ends either in the form, with the message shown and announced (the handle
// kept, the password to be typed again), or, when it concerns the account's
// profile, with the dialog closed, the profile opened and the message
// announced. Dismissing a running sign-in cancels it ("Sign-in cancelled").
//
// Threading: every method, callback and handler runs on the UI thread. The
// sign-in starts through the host's background starter; its result and stage
// reports come back through the host's post, and the time-out through a
// UI-thread timer (ui::AfterOnUiThread). Each of them is dropped when the
// dialog it belongs to is no longer the open one or runs another attempt.
//
// Lifetime: create with NewSignIn (posted work holds it weakly). The window's
// overlay stack must outlive it. The typed password is copied once for the
// background work and wiped there when the sign-in returns; the entry is
// emptied at submit and whenever the dialog closes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_sign_in_attempt.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"
#include "services/desktop/features/sign_in/model/sign_in_presenter.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::sign_in {

// What the dialog needs of the window.
struct SignInHost {
  ui::OverlayStack* Window = nullptr;
  // Hands a task to the UI thread; ui::RunOnUiThread when unset.
  std::function<bool(ui::UiTask)> Post;
  // Starts the sign-in's background work; lib::StartInBackground when unset.
  lib::BackgroundStarter Start;
};

class SignIn : public std::enable_shared_from_this<SignIn> {
 public:
  enum class Face { kClosed, kForm, kProgress };

  // `account` is the presenter every account screen shares; `log` receives
  // what the key-change messages log.
  SignIn(SignInHost host, std::shared_ptr<usecases::IAccountSignInUseCase> signer,
         std::shared_ptr<entities::account::AccountPresenter> account, std::shared_ptr<adapters::ILoggerAdapter> log);
  ~SignIn();
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // Set by the shell. OnResult announces one line; the others do nothing
  // while unset, and without OnForgot the form offers no "forgot" action.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& handle)> OnForgot;
  std::function<void()> OnClosed;
  std::function<void()> OnProfile;

  // The longest a sign-in may run. Only tests shorten it.
  std::chrono::steady_clock::duration Timeout = usecases::kAccountSignInTimeout;

  // Whether this build can sign in at all.
  bool Available() const;
  // None while the account view is signed in, not pending and not expired;
  // otherwise the "Sign in" entry, which opens the dialog.
  std::vector<ui::MenuItem> MenuItems();
  // The menu entry's action: shows the form; nothing while the dialog shows.
  void Open();
  // Cancels a running sign-in and hides the dialog (the shell, when it stops).
  void Cancel();
  // Escape, passed on by the shell: the dismiss action, only while the
  // dialog is the window's top overlay.
  void Escape();

  // The form's "Sign in" action (and Return in the password entry): nothing
  // while an entry is empty or a sign-in of this dialog runs.
  void Submit();

  // What is shown, for the shell and tests. The entries, the problem label
  // and the modal exist only while a dialog is open (null otherwise).
  Face CurrentFace() const;
  // The stage the progress view shows.
  models::AccountSignInStage Stage() const;
  ui::Modal* Dialog() const;
  ui::Entry* HandleEntry() const;
  ui::Entry* PasswordEntry() const;
  const ui::ProblemLabel* Problem() const;
  // Whether the activity indicator turns.
  bool Spinning() const;
  // Whether a sign-in of the open dialog runs.
  bool Running() const;

 private:
  struct OpenDialog;

  void ShowForm(OpenDialog* d);
  void ShowProgress(OpenDialog* d, models::AccountSignInStage stage);
  void ArmWatcher(OpenDialog* d, const std::shared_ptr<usecases::AccountSignInAttempt>& attempt);
  void TimedOut(OpenDialog* d, const std::shared_ptr<usecases::AccountSignInAttempt>& attempt);
  void Finish(OpenDialog* d, const usecases::AccountInfoOutcome& outcome);
  void Dismiss(OpenDialog* d);
  void Closed(OpenDialog* d);
  void Forgot(OpenDialog* d);
  // Whether `d` is the open dialog and is shown.
  bool Showing(const OpenDialog* d) const;

  ui::OverlayStack* const window_;
  const std::function<bool(ui::UiTask)> post_;
  const lib::BackgroundStarter start_;
  const std::shared_ptr<SignInPresenter> presenter_;
  const std::shared_ptr<entities::account::AccountPresenter> account_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<OpenDialog> open_;  // the open dialog, or null
  // The dialog closed last: kept until the next one opens, since it closes
  // from inside its own handlers.
  std::shared_ptr<OpenDialog> closed_;
};

// The shell's constructor of the feature; see SignIn.
std::shared_ptr<SignIn> NewSignIn(SignInHost host, std::shared_ptr<usecases::IAccountSignInUseCase> signer,
                                  std::shared_ptr<entities::account::AccountPresenter> account,
                                  std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::sign_in
