/*
 * Decides from one reading of the view, so the flag and the ID describe the same moment.
 */
#include "services/desktop/features/resume_pending/model/resume_presenter.h"

namespace hollvane::features::resume_pending {

bool ResumePresenter::Wanted() const {
  const entities::account::AccountView view = account_->View();
  return view.Account.Status.Pending && view.ID() <= 0;
}

}  // namespace hollvane::features::resume_pending
