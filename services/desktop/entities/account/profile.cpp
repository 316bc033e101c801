/*
 * Turns an account view into the panel's title and status text. Profile answers a loading view by
 * itself and otherwise picks the title, then leaves the text to ProfileStatus, which takes the
 * first condition that holds.
 */
#include "services/desktop/entities/account/profile.h"

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::account {

namespace {

std::string ProfileStatus(bool available, const AccountView& view) {
  const auto& account = view.Account;
  const auto& status = account.Status;
  // The order is the priority: a view both Blocked and Offline reads "network_update_required", so
  // moving a check changes what users see.
  if (view.Deleting) return ui::Tr("account_deleting");
  if (view.RetryAfter > 0) return ui::Tr("account_revoking");
  if (view.Blocked) return ui::Tr("network_update_required");
  if (status.Pending) return ui::Tr("native_operation_pending");
  if (status.EpochMismatch) return ui::Tr("mismatch_warning", {{"Epoch", std::to_string(status.MismatchEpoch)}});
  if (view.LocalFailed) return ui::Tr("sign_in_local_failed");
  if (view.Offline) return ui::Tr("account_offline");
  if (view.Expired) return ui::Tr("account_expired");
  if (view.Failed) return ui::Tr("account_request_failed");
  // A guest leaves here, so the ID and Unlocked checks below apply to signed-in accounts only.
  if (!status.SignedIn) {
    std::string text = ui::Tr("account_guest_text");
    if (!available) text += "\n" + ui::Tr("account_unavailable");
    return text;
  }
  if (account.ID <= 0) return ui::Tr("account_none");
  return ui::Tr(status.Unlocked ? "account_ready" : "account_locked_here");
}

}  // namespace

ProfileText Profile(bool available, const AccountView& view) {
  if (view.Loading) return {ui::Tr("account_checking"), ""};
  ProfileText text;
  // Title and status are chosen separately, so a handle can stand above an offline or expired
  // text.
  if (view.Account.ID > 0) {
    text.Title = "@" + view.Account.Handle;
  } else {
    text.Title = ui::Tr(view.Account.Status.SignedIn ? "account_confirmed" : "account_guest");
  }
  text.Status = ProfileStatus(available, view);
  return text;
}

}  // namespace hollvane::entities::account
