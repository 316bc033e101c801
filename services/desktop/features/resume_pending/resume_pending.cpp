/*
 * Opens a fresh modal and attempt for each resume dialog and wires the two together. MenuItems
 * offers the entry while the presenter wants it; Open then connects the attempt's result and
 * restart back to this object, and the modal's closing to the attempt. The newest pair is kept in
 * modal_ and attempt_.
 */
#include "services/desktop/features/resume_pending/resume_pending.h"

#include <utility>

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::resume_pending {

ResumePending::ResumePending(std::shared_ptr<ResumePresenter> presenter,
                             std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                             std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), check_(std::move(check)), window_(window), log_(std::move(log)) {}

std::shared_ptr<ResumePending> NewResumePending(std::shared_ptr<ResumePresenter> presenter,
                                                std::shared_ptr<const entities::account::AttemptCheck> check,
                                                ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<ResumePending>(std::move(presenter), std::move(check), window, std::move(log));
}

std::vector<ui::MenuItem> ResumePending::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("attempt_check"), weak_from_this())};
}

void ResumePending::Open() {
  const std::string handle = presenter_->Account().View().Handle();
  // The dialog opened before stays alive while its check runs: the attempt
  // holds itself, and with it its modal, until the check has settled.
  modal_ = std::make_shared<ui::Modal>(ui::Tr("resume_title"), window_);
  attempt_ = entities::account::NewAttempt(
      modal_, {ui::Tr("resume_title"), handle, ui::Tr("delete_account_done"), ui::Tr("delete_account_done_detail")},
      check_, "resume pending", log_);
  // This object holds the attempt, so a strong capture in the attempt's handlers would keep both
  // alive for good.
  std::weak_ptr<ResumePending> weak_self = weak_from_this();
  attempt_->OnResult = [weak_self](const std::string& text) {
    if (auto self = weak_self.lock()) self->OnResult(text);
  };
  attempt_->OnRestart = [weak_self] {
    // Open replaces modal_ and attempt_ and reads the handle from the view again.
    if (auto self = weak_self.lock()) self->Open();
  };
  attempt_->Wanted = [presenter = presenter_] { return presenter->Wanted(); };
  // Weak as well: the running attempt holds its modal, whose handler must not hold the attempt in
  // turn.
  std::weak_ptr<entities::account::Attempt> weak_attempt = attempt_;
  modal_->OnClosed = [weak_attempt] {
    if (auto attempt = weak_attempt.lock()) (void)attempt->Closed();
  };
  // The password step is filled in before the modal is shown.
  attempt_->ShowResume(ui::Tr("resume", {{"Handle", handle}}), ui::Tr("resume_password"));
  modal_->Show();
}

}  // namespace hollvane::features::resume_pending
