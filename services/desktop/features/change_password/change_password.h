// ChangePassword: the account menu's "Change password…" entry and its
// dialog. The dialog has two steps of its own, the new password (typed twice
// and rated on this computer) and the confirmation with the current
// password; from the confirmation on the shared sensitive-action attempt
// shows the progress, the outcome and its retry paths. Closing the dialog
// before the request was sent cancels the change; after that the change
// runs on and its result reaches OnResult.
//
// Threading: UI thread only. The change runs through lib::StartInBackground
// and comes back with ui::RunOnUiThread, where the attempt shows or reports
// it.
//
// Lifetime: made by NewChangePassword and kept in a shared_ptr (menu
// actions hold it weakly). A running change holds its dialog until its
// result is settled; the window's overlay stack must outlive them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/entities/account/model/attempt.h"
#include "services/desktop/features/change_password/model/change_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::change_password {

class ChangePassword : public std::enable_shared_from_this<ChangePassword> {
 public:
  ChangePassword(std::shared_ptr<ChangePresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
                 ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);
  ChangePassword(const ChangePassword&) = delete;
  ChangePassword& operator=(const ChangePassword&) = delete;

  // Set by the shell: the one line for the owner, and (may stay unset) the
  // recover-password dialog for the handle.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& handle)> OnForgot;

  // The entry while the change is wanted; computed when asked.
  std::vector<ui::MenuItem> MenuItems();
  // The entry's action: the new-password step; nothing while the dialog shows.
  void Open();

  // For the shell and tests; null while no dialog was opened since the last
  // one closed.
  ui::Modal* Dialog() const;
  entities::account::Attempt* CurrentAttempt() const;
  // The entries and the problem line of the new-password step, and the
  // problem line of the confirmation step (null before it was shown).
  ui::Entry* NewPasswordEntry() const;
  ui::Entry* RepeatEntry() const;
  const ui::ProblemLabel* NewPasswordProblem() const;
  const ui::ProblemLabel* ConfirmProblem() const;
  // The confirmation step's "Forgot your password?", null without OnForgot.
  ui::ButtonModel* ForgotButton() const;
  // Whether the running change's context was cancelled.
  bool Cancelled() const;

 private:
  struct OpenDialog;

  void ShowNewPassword(const std::shared_ptr<OpenDialog>& d);
  void ShowConfirm(const std::shared_ptr<OpenDialog>& d);
  void Confirm(const std::shared_ptr<OpenDialog>& d, std::string_view current);
  void Closed(OpenDialog* d);

  const std::shared_ptr<ChangePresenter> presenter_;
  const std::shared_ptr<const entities::account::AttemptCheck> check_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<OpenDialog> open_;  // the open dialog, or null
  // The dialog closed last: kept until the next one opens, since it closes
  // from inside its own handlers.
  std::shared_ptr<OpenDialog> closed_;
};

[[nodiscard]] std::shared_ptr<ChangePassword> NewChangePassword(
    std::shared_ptr<ChangePresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
    ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::change_password
