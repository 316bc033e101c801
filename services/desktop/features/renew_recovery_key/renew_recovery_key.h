// RenewRecoveryKey: the account menu's "New recovery words…" entry and its
// dialog. The dialog shows a fresh set of 24 words, asks for three of them
// back and then for the current password; from the confirmation on the
// shared sensitive-action attempt shows the progress, the outcome and its
// retry paths. Every opening makes new words; they are forgotten when the
// dialog closes with nothing running, or when a renewal still running at the
// close returns.
//
// Threading: UI thread only. The renewal runs through lib::StartInBackground
// and comes back with ui::RunOnUiThread, where the attempt shows or reports
// it.
//
// Lifetime: made by NewRenewRecoveryKey and kept in a shared_ptr (menu
// actions hold it weakly). A running renewal holds its dialog until its
// result is settled; the window's overlay stack must outlive them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/entities/account/model/attempt.h"
#include "services/desktop/features/renew_recovery_key/model/renew_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::renew_recovery_key {

class RenewRecoveryKey : public std::enable_shared_from_this<RenewRecoveryKey> {
 public:
  RenewRecoveryKey(std::shared_ptr<RenewPresenter> presenter,
                   std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                   std::shared_ptr<adapters::ILoggerAdapter> log);
  RenewRecoveryKey(const RenewRecoveryKey&) = delete;
  RenewRecoveryKey& operator=(const RenewRecoveryKey&) = delete;

  // Set by the shell: the one line for the owner, and (may stay unset) the
  // recover-password dialog for the handle.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& handle)> OnForgot;

  // The entry while the renewal is wanted; computed when asked.
  std::vector<ui::MenuItem> MenuItems();
  // A new dialog with new words, whatever is open.
  void Open();

  // For the shell and tests: the dialog opened last (null before the first).
  ui::Modal* Dialog() const;
  entities::account::Attempt* CurrentAttempt() const;
  // The words the dialog opened last shows (empty once forgotten) and the
  // positions it asks for.
  const usecases::RecoveryWords* Words() const;
  // The answer entries and the problem line of the step on screen.
  const std::vector<ui::EntryRef>& AnswerEntries() const;
  const ui::ProblemLabel* Problem() const;
  // Whether the dialog's context was cancelled.
  bool Cancelled() const;

 private:
  struct Renewal;

  void ShowWords(const std::shared_ptr<Renewal>& r);
  void ShowAnswers(const std::shared_ptr<Renewal>& r);
  void ShowConfirm(const std::shared_ptr<Renewal>& r);
  void Renew(const std::shared_ptr<Renewal>& r, std::string_view password);
  void Finished(const std::shared_ptr<Renewal>& r, const Error& err);
  void Say(Renewal& r, const std::string& text);

  const std::shared_ptr<RenewPresenter> presenter_;
  const std::shared_ptr<const entities::account::AttemptCheck> check_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<Renewal> last_;  // the dialog opened last, shown or not
};

[[nodiscard]] std::shared_ptr<RenewRecoveryKey> NewRenewRecoveryKey(
    std::shared_ptr<RenewPresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
    ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::renew_recovery_key
