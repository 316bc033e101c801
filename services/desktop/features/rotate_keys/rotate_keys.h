// RotateKeys: the account's master key rotation wizard and the dialog that
// takes over keys rotated on another computer.
//
// The wizard is one dialog of five steps: a warning, the current password
// (checked at the service before anything else is shown, and kept), the 24
// new recovery words, three of them typed back byte for byte, and the
// commit, which the user cannot leave. The new
// keys are made when the wizard opens and kept across failed commits, so a
// retry commits the words step 3 showed. Every failure is told with a
// translated sentence; the error's own text never reaches the user.
//
// The mismatch dialog opens when the account view says this computer holds
// an older master key than the service: the user signs out or signs in
// again with the account password, which brings the current keys here. A
// dialog of this feature that is on screen is never replaced by it.
//
// Threading: UI thread only. The password check runs through
// lib::StartInBackground with the wizard's context (closing the wizard ends
// it); Rotate and SyncEpoch run there with a context the dialogs cannot
// cancel. Results come back with ui::RunOnUiThread.
//
// Lifetime: made by NewRotateKeys and kept in a shared_ptr (menu actions and
// posted results hold it weakly). A running commit or sync holds its dialog's
// state until its result arrives; the window's overlay stack must outlive
// them all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/features/rotate_keys/model/rotate_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::rotate_keys {

class RotateKeys : public std::enable_shared_from_this<RotateKeys> {
 public:
  enum class Step { kClosed, kWarning, kPassword, kWords, kAnswers, kCommit, kMismatch };

  RotateKeys(std::shared_ptr<RotatePresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
             ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);
  ~RotateKeys();
  RotateKeys(const RotateKeys&) = delete;
  RotateKeys& operator=(const RotateKeys&) = delete;

  // Set by the shell: the one line for the owner, the recover-password
  // dialog for the handle, and the sign-out. OnForgot and OnSignOut may stay
  // unset.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& handle)> OnForgot;
  std::function<void()> OnSignOut;

  // "Change master key…" while the rotation is wanted; else none.
  std::vector<ui::MenuItem> MenuItems();
  // The wizard at step 1 with new keys; an open dialog of this feature closes.
  void Open();
  // The mismatch dialog for `handle` and the service's key epoch; nothing
  // while a dialog of this feature is on screen.
  void OpenMismatch(const std::string& handle, uint32_t epoch);

  // What is shown, for the shell and tests; null while closed.
  Step CurrentStep() const;
  ui::Modal* Dialog() const;
  // The current step's password field (steps 2 and the mismatch dialog).
  ui::Entry* PasswordEntry() const;
  std::vector<ui::Entry*> AnswerEntries() const;
  const ui::ProblemLabel* Problem() const;
  // Step 2's password is being checked.
  bool Checking() const;
  // Step 2's "Forgot password"; null on the other steps.
  ui::ButtonModel* ForgotButton() const;
  // The words step 3 shows; empty while closed or after the keys were wiped.
  std::vector<std::string> Words() const;
  // The asked positions, from the first visit of step 4 on.
  std::vector<int> Asked() const;

 private:
  struct Flow;
  struct Mismatch;

  void ShowWarning(const std::shared_ptr<Flow>& f);
  void ShowPassword(const std::shared_ptr<Flow>& f);
  void ShowWords(const std::shared_ptr<Flow>& f);
  void ShowAnswers(const std::shared_ptr<Flow>& f);
  void ShowCommit(const std::shared_ptr<Flow>& f);
  // The step's content under the title and its subtitle.
  std::vector<ui::ModalButton> ShowStep(const std::shared_ptr<Flow>& f, Step step, const char* subtitle,
                                        std::vector<ui::Body> rows, std::vector<ui::ModalAction> actions);
  void CheckPassword(const std::shared_ptr<Flow>& f);
  void Checked(const std::shared_ptr<Flow>& f, const Error& err);
  void Commit(const std::shared_ptr<Flow>& f);
  void Committed(const std::shared_ptr<Flow>& f, const Error& err, uint32_t epoch);
  void Sync(const std::shared_ptr<Mismatch>& m);
  void Synced(const std::shared_ptr<Mismatch>& m, const Error& err);
  // Hides the open dialog, if any, and forgets it.
  void CloseCurrent();

  const std::shared_ptr<RotatePresenter> presenter_;
  const std::shared_ptr<const entities::account::AttemptCheck> check_;  // held for the shell; not used here
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  // The open dialog (one of the two), or null.
  std::shared_ptr<Flow> flow_;
  std::shared_ptr<Mismatch> mismatch_;
  // The dialogs closed last: kept until the next one opens, since they close
  // from inside their own handlers.
  std::shared_ptr<Flow> closed_flow_;
  std::shared_ptr<Mismatch> closed_mismatch_;
};

[[nodiscard]] std::shared_ptr<RotateKeys> NewRotateKeys(std::shared_ptr<RotatePresenter> presenter,
                                                        std::shared_ptr<const entities::account::AttemptCheck> check,
                                                        ui::OverlayStack* window,
                                                        std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::rotate_keys
