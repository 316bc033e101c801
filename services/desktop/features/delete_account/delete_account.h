// DeleteAccount: the account menu's "Delete the account…" entry and its
// dialog: the typed handle first, then the current password; from there the
// shared sensitive-action attempt shows the progress, the outcome and the
// later check of an answer that never came. The report that the deletion was
// accepted is given only when the service confirmed it; an outcome this
// computer could not learn is offered for checking again instead.
//
// Threading: UI thread only. The deletion runs through lib::StartInBackground
// and comes back with ui::RunOnUiThread.
//
// Lifetime: made by NewDeleteAccount and kept in a shared_ptr (menu actions
// hold it weakly). A running deletion holds its dialog until its result is
// settled; the window's overlay stack must outlive them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/entities/account/model/attempt.h"
#include "services/desktop/features/delete_account/model/delete_account_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::delete_account {

class DeleteAccount : public std::enable_shared_from_this<DeleteAccount> {
 public:
  DeleteAccount(std::shared_ptr<DeleteAccountPresenter> presenter,
                std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                std::shared_ptr<adapters::ILoggerAdapter> log);
  DeleteAccount(const DeleteAccount&) = delete;
  DeleteAccount& operator=(const DeleteAccount&) = delete;

  // Set by the shell: the one line for the owner, and (may stay unset) the
  // recover-password dialog for the handle.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& handle)> OnForgot;

  // The entry while a deletion is wanted; computed when asked.
  std::vector<ui::MenuItem> MenuItems();
  // A new dialog at the handle step.
  void Open();

  // For the shell and tests: the dialog opened last (null before the first).
  ui::Modal* Dialog() const;
  entities::account::Attempt* CurrentAttempt() const;
  ui::Entry* HandleEntry() const;
  const ui::ProblemLabel* Problem() const;
  // The explanation the step shown gives; empty before the first opening.
  std::string Text() const;
  bool Cancelled() const;

 private:
  struct Deletion;

  void ShowHandle(const std::shared_ptr<Deletion>& d);
  void ShowPassword(const std::shared_ptr<Deletion>& d);
  void Delete(const std::shared_ptr<Deletion>& d, std::string_view password);
  void Done(const std::shared_ptr<Deletion>& d, const usecases::AccountDeleteOutcome& out);

  const std::shared_ptr<DeleteAccountPresenter> presenter_;
  const std::shared_ptr<const entities::account::AttemptCheck> check_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<Deletion> last_;  // the dialog opened last, shown or not
};

[[nodiscard]] std::shared_ptr<DeleteAccount> NewDeleteAccount(
    std::shared_ptr<DeleteAccountPresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
    ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::delete_account
