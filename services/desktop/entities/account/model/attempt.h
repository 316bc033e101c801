// Attempt: the steps that every reauthenticated account dialog shows the
// same way once the user has confirmed with the current password: checking
// the password, sending (from then on closing no longer cancels), and the
// outcome with its retry paths (retry saving, check the result again, start
// again). The dialog keeps its own input steps and calls Begin before its
// use case runs and Settle with the use case's error.
//
// Threading: UI thread only, except the sending hook that Begin puts into
// the context: the pending store calls it on the use case's background task
// after saving the request and before sending it; it sets the sent flag at
// once and posts the view change to the UI thread.
//
// Lifetime: made by NewAttempt and kept in a shared_ptr by its dialog. The
// sending hook and the views hold it weakly; a check of the stored request
// holds it (and so the modal) until its result has been settled, since that
// result must reach the owner even when the dialog was closed meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::entities::account {

class Attempt : public std::enable_shared_from_this<Attempt> {
 public:
  Attempt(std::shared_ptr<ui::Modal> modal, AttemptCopy copy, std::shared_ptr<const AttemptCheck> check, std::string what,
          std::shared_ptr<adapters::ILoggerAdapter> log);
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // Set by the dialog. Password: what a check of the pending request must
  // use, the account's password as it is once the change applies.
  std::string Password;
  std::function<void()> OnWrong = [] {};
  std::function<void()> OnRestart = [] {};
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<bool()> Wanted = [] { return true; };

  // Shows the checking view; the returned context carries the sending hook
  // and is the one to hand to the use case.
  Context Begin(const Context& ctx);
  // Shows (or, with the dialog closed, reports) the outcome of `err`.
  void Settle(const Error& err);
  // For the dialog's closed hook: stops the activity indicator; true while
  // nothing has been sent, when the dialog may still cancel its work.
  bool Closed();
  // The password-only step of a resume: the typed password is checked
  // against the stored request.
  void ShowResume(std::string text, std::string label);

  // For tests.
  bool Sent() const { return sent_->load(); }
  bool Spinning() const { return *spinning_; }
  bool Succeeded() const { return done_; }
  const ui::ProblemLabel* ResumeProblem() const { return resume_problem_.get(); }
  // The paragraph of the view the attempt showed last.
  const std::string& ShownText() const { return shown_text_; }

 private:
  friend std::shared_ptr<Attempt> NewAttempt(std::shared_ptr<ui::Modal> modal, AttemptCopy copy,
                                             std::shared_ptr<const AttemptCheck> check, std::string what,
                                             std::shared_ptr<adapters::ILoggerAdapter> log);

  void ShowProgress(const std::string& title, const std::string& text, const std::string& button);
  void ShowOutcome(const std::string& key, const std::string& text, const std::string& dismiss_text,
                   std::optional<ui::ModalAction> extra);
  void ShowRestart(const std::string& key);
  void ShowDone();
  void Show(AttemptOutcome outcome, const Error& err);
  void Report(AttemptOutcome outcome, const Error& err, bool checked);
  void Dismiss();
  void Recheck();
  void RunCheck();
  void StopSpinner() { *spinning_ = false; }
  std::string Heading() const;

  const std::shared_ptr<ui::Modal> modal_;
  const AttemptCopy copy_;
  const std::shared_ptr<const AttemptCheck> check_;
  const std::string what_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  // Shared with the sending hooks, which may outlive the attempt.
  const std::shared_ptr<std::atomic<bool>> sent_ = std::make_shared<std::atomic<bool>>(false);
  bool done_ = false;
  Error unsettled_;
  bool rechecking_ = false;
  bool checking_ = false;  // a check of the stored request runs
  // Shared with the drawn view, which the modal may keep after the attempt.
  const std::shared_ptr<bool> spinning_ = std::make_shared<bool>(false);
  std::shared_ptr<ui::ProblemLabel> resume_problem_;
  std::string shown_text_;
};

[[nodiscard]] std::shared_ptr<Attempt> NewAttempt(std::shared_ptr<ui::Modal> modal, AttemptCopy copy,
                                                  std::shared_ptr<const AttemptCheck> check, std::string what,
                                                  std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::entities::account
