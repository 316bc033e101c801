// ResumePending: the account menu's "Check result" entry while a request is
// stored here unsettled and no account is shown, and its dialog: the
// password used for the request, then the shared sensitive-action attempt's
// check of the stored request, which sends it again when its result was
// never recorded. The check is never cancelled; closing the dialog leaves
// it to finish and report through OnResult.
//
// Threading: UI thread only; the check runs in the background through the
// attempt.
//
// Lifetime: made by NewResumePending and kept in a shared_ptr (menu actions
// hold it weakly); the window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/account/attempt.h"
#include "services/desktop/entities/account/model/attempt.h"
#include "services/desktop/features/resume_pending/model/resume_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::resume_pending {

class ResumePending : public std::enable_shared_from_this<ResumePending> {
 public:
  ResumePending(std::shared_ptr<ResumePresenter> presenter,
                std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                std::shared_ptr<adapters::ILoggerAdapter> log);
  ResumePending(const ResumePending&) = delete;
  ResumePending& operator=(const ResumePending&) = delete;

  // Set by the shell to its account-changed handler.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};

  std::vector<ui::MenuItem> MenuItems();
  // A new dialog at the password step.
  void Open();

  // For the shell and tests: the dialog opened last (null before the first).
  ui::Modal* Dialog() const { return modal_.get(); }
  entities::account::Attempt* CurrentAttempt() const { return attempt_.get(); }

 private:
  const std::shared_ptr<ResumePresenter> presenter_;
  const std::shared_ptr<const entities::account::AttemptCheck> check_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<ui::Modal> modal_;
  std::shared_ptr<entities::account::Attempt> attempt_;
};

[[nodiscard]] std::shared_ptr<ResumePending> NewResumePending(
    std::shared_ptr<ResumePresenter> presenter, std::shared_ptr<const entities::account::AttemptCheck> check,
    ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::resume_pending
