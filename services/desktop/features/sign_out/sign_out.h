// SignOut: the account's two ways of ending sessions, each a menu item that
// asks for confirmation first: sign out on this computer, and sign out on
// every computer of the account (this one included). The work runs in the
// background; its outcome is told in one line, and when this computer ended
// up signed out the shell is told so that it locks the library.
//
// Threading: UI thread only. The use cases run through
// lib::StartInBackground and their outcome comes back with
// ui::RunOnUiThread.
//
// Lifetime: made by NewSignOut and kept in a shared_ptr (posted results hold
// it weakly); the window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/error.h"
#include "services/desktop/features/sign_out/model/sign_out_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::sign_out {

// The line told after a sign-out on this computer, and after one on every
// computer. Failures are logged here; the second takes its message for an
// unexpected failure from the key-change messages.
std::string SignOutText(const Error& err, adapters::ILoggerAdapter& log);
std::string SignOutEverywhereText(const Error& err, adapters::ILoggerAdapter& log);

class SignOut : public std::enable_shared_from_this<SignOut> {
 public:
  SignOut(std::shared_ptr<SignOutPresenter> presenter, ui::OverlayStack* window,
          std::shared_ptr<adapters::ILoggerAdapter> log);
  SignOut(const SignOut&) = delete;
  SignOut& operator=(const SignOut&) = delete;

  // One line for the user after each run; does nothing until the shell
  // replaces it.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  // After a run that left this computer signed out; may be empty.
  std::function<void()> OnSignedOut;

  // None unless the view is signed in; then "Sign out", and also "Sign out
  // on every computer…" while the account is reachable. Computed when asked.
  std::vector<ui::MenuItem> MenuItems();
  // The two confirmations; the work starts only from their confirm button.
  void Confirm();
  void ConfirmEverywhere();

  // The confirmation as last opened; null before the first one.
  ui::Modal* Dialog() { return confirm_.get(); }
  // Escape for the confirmation while it is the top overlay.
  void Escape();
  void Hide();

 private:
  void Start(bool everywhere);
  void Finished(bool everywhere, const Error& err);

  const std::shared_ptr<SignOutPresenter> presenter_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::unique_ptr<ui::Modal> confirm_;
};

[[nodiscard]] std::shared_ptr<SignOut> NewSignOut(std::shared_ptr<SignOutPresenter> presenter,
                                                  ui::OverlayStack* window,
                                                  std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::sign_out
