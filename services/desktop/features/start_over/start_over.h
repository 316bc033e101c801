// StartOver: the account panel's "Start over with new keys…" entry and its
// wizard, which replaces every key and the password of the account. Steps:
// the handle typed to confirm, the new password (twice, rated here), the 24
// new recovery words, three of them typed back, and the confirmation with
// the current password; from there the shared sensitive-action attempt
// shows the progress, the outcome and its retry paths. The steps offer no
// way back, only Cancel and the way forward.
//
// The new keys are made once per wizard, when the words step is first
// reached, and kept across refusals, so a retry commits the words shown.
// Closing the wizard before the request was sent cancels it; once sent it
// runs on, and its keys are forgotten when it returns.
//
// Threading: UI thread only. The start-over runs through
// lib::StartInBackground and comes back with ui::RunOnUiThread.
//
// Lifetime: made by NewStartOver and kept in a shared_ptr (menu actions hold
// it weakly). A running start-over holds its wizard until its result is
// settled; the window's overlay stack must outlive them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/entities/account/model/attempt.h"
#include "services/desktop/features/start_over/model/start_over_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::start_over {

class StartOver : public std::enable_shared_from_this<StartOver> {
 public:
  enum class Step { kClosed, kConfirm, kPassword, kWords, kAnswers, kCurrent, kAttempt };

  StartOver(std::shared_ptr<StartOverPresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
            ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);
  ~StartOver();
  StartOver(const StartOver&) = delete;
  StartOver& operator=(const StartOver&) = delete;

  // Set by the shell: the one line for the owner, and (may stay unset) the
  // recover-password dialog for the handle.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& handle)> OnForgot;

  // The entry while a start-over is wanted; else none.
  std::vector<ui::MenuItem> MenuItems();
  // The wizard at step 1; nothing while it shows.
  void Open();

  // What is shown, for the shell and tests; null while no wizard was opened
  // since the last one closed.
  Step CurrentStep() const;
  ui::Modal* Dialog() const;
  entities::account::Attempt* CurrentAttempt() const;
  ui::Entry* ConfirmEntry() const;
  ui::Entry* PasswordEntry() const;
  ui::Entry* RepeatEntry() const;
  std::vector<ui::Entry*> AnswerEntries() const;
  const ui::ProblemLabel* Problem() const;
  // The words of the wizard's keys; empty before step 3 or once forgotten.
  std::vector<std::string> Words() const;
  std::vector<int> Asked() const;
  // Whether the wizard's context was cancelled.
  bool Cancelled() const;

 private:
  struct Steps;

  void ShowConfirm(const std::shared_ptr<Steps>& s);
  void ShowPassword(const std::shared_ptr<Steps>& s);
  void ShowWords(const std::shared_ptr<Steps>& s);
  void ShowAnswers(const std::shared_ptr<Steps>& s);
  void ShowCurrent(const std::shared_ptr<Steps>& s);
  void Start(const std::shared_ptr<Steps>& s, std::string_view current);
  void Finished(const std::shared_ptr<Steps>& s, const Error& err);
  void Closed(const std::shared_ptr<Steps>& s);

  const std::shared_ptr<StartOverPresenter> presenter_;
  const std::shared_ptr<const entities::account::AttemptCheck> check_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<Steps> open_;  // the open wizard, or null
  // The wizard closed last: kept until the next one opens, since it closes
  // from inside its own handlers.
  std::shared_ptr<Steps> closed_;
};

[[nodiscard]] std::shared_ptr<StartOver> NewStartOver(std::shared_ptr<StartOverPresenter> presenter,
                                                      std::shared_ptr<const entities::account::AttemptCheck> check,
                                                      ui::OverlayStack* window,
                                                      std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::start_over
