/*
 * Turns a menu choice into a confirmation, a background run and one line of text. The menu actions
 * open a confirmation, whose button calls Start; Start runs the presenter on a background task and
 * posts the error back to the UI thread, where Finished picks the text and tells the shell. The
 * menu actions and the posted result hold the object weakly, so each does nothing once it is gone.
 */
#include "services/desktop/features/sign_out/sign_out.h"

#include <utility>

#include "core/data/consts/errors.h"
#include "core/lib/context.h"
#include "services/desktop/entities/account/key_change_messages.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::sign_out {

std::string SignOutText(const Error& err, adapters::ILoggerAdapter& log) {
  if (!err) return ui::Tr("sign_out_done");
  log.Error("sign out", {{"err", err.Message()}});
  if (errors::Is(err, consts::ErrKeyringUnavailable)) return ui::Tr("sign_out_keyring");
  if (errors::Is(err, consts::ErrSessionRevocationUnconfirmed)) return ui::Tr("sign_out_remote");
  return ui::Tr("sign_out_failed");
}

std::string SignOutEverywhereText(const Error& err, adapters::ILoggerAdapter& log) {
  if (!err) return ui::Tr("sign_out_everywhere_done");
  // Only this failure is logged here; the others go to DescribeKeyChange together with the logger.
  if (errors::Is(err, consts::ErrKeyringUnavailable)) {
    log.Error("sign out everywhere", {{"err", err.Message()}});
    return ui::Tr("sign_out_everywhere_keyring");
  }
  return entities::account::DescribeKeyChange("sign out everywhere", err, log);
}

SignOut::SignOut(std::shared_ptr<SignOutPresenter> presenter, ui::OverlayStack* window,
                 std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), window_(window), log_(std::move(log)) {}

std::shared_ptr<SignOut> NewSignOut(std::shared_ptr<SignOutPresenter> presenter, ui::OverlayStack* window,
                                    std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<SignOut>(std::move(presenter), window, std::move(log));
}

std::vector<ui::MenuItem> SignOut::MenuItems() {
  if (!presenter_->CanSignOut() || !presenter_->Account().View().Account.Status.SignedIn) return {};
  std::weak_ptr<SignOut> weak = weak_from_this();
  std::vector<ui::MenuItem> items;
  items.push_back({ui::Tr("sign_out"), [weak] {
                     if (auto self = weak.lock()) self->Confirm();
                   }});
  if (presenter_->Everywhere()) {
    items.push_back({ui::Tr("sign_out_everywhere"), [weak] {
                       if (auto self = weak.lock()) self->ConfirmEverywhere();
                     }});
  }
  return items;
}

void SignOut::Confirm() {
  // An earlier confirmation may still be open, and the assignment below destroys it, so it is
  // taken off the window first.
  Hide();
  confirm_ = ui::NewConfirm(
      ui::Tr("sign_out_title"), [] { ui::ModalParagraph(ui::Tr("sign_out_text")); },
      ui::ModalAction{ui::Tr("sign_out"), ui::Importance::High, 0, false, [this] { Start(false); }}, window_);
  confirm_->Show();
}

void SignOut::ConfirmEverywhere() {
  Hide();
  confirm_ = ui::NewConfirm(
      ui::Tr("sign_out_everywhere_title"), [] { ui::ModalParagraph(ui::Tr("sign_out_everywhere_text")); },
      ui::ModalAction{ui::Tr("sign_out_everywhere_send"), ui::Importance::High, 0, false, [this] { Start(true); }},
      window_);
  confirm_->Show();
}

void SignOut::Escape() {
  if (confirm_) confirm_->Escape();
}

void SignOut::Hide() {
  if (confirm_) confirm_->Hide();
}

void SignOut::Start(bool everywhere) {
  std::weak_ptr<SignOut> weak = weak_from_this();
  // The task owns the presenter but not this object: the sign-out and its update of the account
  // view complete even if the feature is destroyed meanwhile, and only the announcement is lost.
  lib::StartInBackground([weak, presenter = presenter_, everywhere] {
    const Context ctx = Context::Background();
    const Error err = everywhere ? presenter->SignOutEverywhere(ctx) : presenter->SignOut(ctx);
    (void)ui::RunOnUiThread([weak, everywhere, err] {
      if (auto self = weak.lock()) self->Finished(everywhere, err);
    });
  });
}

void SignOut::Finished(bool everywhere, const Error& err) {
  const std::string text = everywhere ? SignOutEverywhereText(err, *log_) : SignOutText(err, *log_);
  // Has to match the cases in which the presenter marks the view signed out. For example, an
  // unconfirmed revocation counts as signed out for this computer alone, but not for the run on
  // every computer.
  const bool signed_out = everywhere ? (!err || errors::Is(err, consts::ErrKeyringUnavailable)) : SignedOutDespite(err);
  // The text comes before OnSignedOut, so the user's line is told before the shell reacts.
  OnResult(text);
  if (signed_out && OnSignedOut) OnSignedOut();
}

}  // namespace hollvane::features::sign_out
