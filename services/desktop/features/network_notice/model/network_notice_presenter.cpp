/*
 * Picks the banner's sentence from the stored client state and passes the state's recheck delay
 * along in every case, so even an empty text can lead to a later reading.
 */
#include "services/desktop/features/network_notice/model/network_notice_presenter.h"

#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::network_notice {

Result<NoticeText> NetworkNoticePresenter::Text(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(usecases::ClientState state, state_->Execute(ctx));
  // A required update hides any announced deadline.
  if (state.UpdateRequired) return NoticeText{ui::Tr("network_update_required"), state.Recheck};
  if (!state.HasAnnounced) return NoticeText{"", state.Recheck};
  return NoticeText{ui::Tr("network_update_deadline", {{"Date", lib::Date(state.Announced.At)}}), state.Recheck};
}

}  // namespace hollvane::features::network_notice
