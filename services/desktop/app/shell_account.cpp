/*
 * Keeps the account dialogs working on one shared AccountPresenter and turns their results into
 * notifications, profile openings and fresh reads. The constructor makes most dialogs; Wire must
 * follow, because it connects their results through weak pointers, which exist only once a
 * shared_ptr owns the object. A result passes through Changed or Announce, which also start the
 * policy and plan a later re-read. A change of the presenter's view is posted to the UI thread and
 * handed to OnViewChanged. The menu methods at the end ask the dialogs for their current entries
 * at each call.
 */
#include "services/desktop/app/shell_account.h"

#include <utility>

#include "core/lib/context.h"
#include "services/desktop/entities/account/fingerprint.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::app {

namespace {

constexpr std::string_view kShellAccountEllipsis = "…";

// Works on bytes: the ellipsis character takes three in UTF-8, so "Rename…" goes from 9 bytes to
// 6. Three plain dots are not matched, and a label without the ellipsis comes back unchanged.
std::string WithoutTrailingEllipsis(std::string label) {
  if (label.size() >= kShellAccountEllipsis.size() &&
      label.compare(label.size() - kShellAccountEllipsis.size(), kShellAccountEllipsis.size(),
                    kShellAccountEllipsis) == 0) {
    label.resize(label.size() - kShellAccountEllipsis.size());
  }
  return label;
}

// Takes the list by value so that the entry can be moved out; an empty list gives nullopt, which
// callers show as a row without an action or leave out.
std::optional<ui::MenuItem> FirstItem(std::vector<ui::MenuItem> items) {
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

}  // namespace

// Whether sign-in is available is asked once, here, and kept for the object's life. attempt_check_
// is built from presenter_, so presenter_ must be declared before it in the class: members are
// initialized in declaration order. Without a post function, tasks go through ui::RunOnUiThread.
ShellAccount::ShellAccount(ui::OverlayStack* window, const Deps& deps, PostFunc post)
    : window_(window),
      log_(deps.Log),
      post_(post ? std::move(post) : PostFunc([](std::function<void()> task) { (void)ui::RunOnUiThread(std::move(task)); })),
      sign_in_available_(deps.SignIn != nullptr && deps.SignIn->Available()),
      has_reader_(deps.AccountRead != nullptr),
      sign_in_use_case_(deps.SignIn),
      presenter_(std::make_shared<entities::account::AccountPresenter>(deps.AccountRead)),
      fingerprint_(deps.Fingerprint),
      attempt_check_(std::make_shared<const entities::account::AttemptCheck>(deps.AccountPending, presenter_)) {
  PolicyStart = deps.StartPolicy;
  // A build without sign-in never shows a loading account.
  if (!sign_in_available_) {
    // Read returns early without sign-in, so no later answer would ever replace the presenter's
    // initial view; this one settles it.
    models::AccountInfo none;
    none.Status.Kept = true;
    (void)presenter_->Set(none, Error());
  }
  unlock_ = features::unlock_account::NewUnlockAccount(
      features::unlock_account::NewUnlockPresenter(deps.AccountUnlock, presenter_), window_, log_);
  change_password_ = features::change_password::NewChangePassword(
      std::make_shared<features::change_password::ChangePresenter>(deps.PasswordChange, deps.PasswordCheck,
                                                                   presenter_),
      attempt_check_, window_, log_);
  sign_out_ = features::sign_out::NewSignOut(
      std::make_shared<features::sign_out::SignOutPresenter>(deps.SignOut, deps.SessionsRevoke, presenter_), window_,
      log_);
  signature_ = features::edit_signature::NewEditSignature(
      std::make_shared<features::edit_signature::EditSignaturePresenter>(deps.SignatureSet, presenter_), window_,
      log_);
  // Makes the registration dialog without its result callback: weak_from_this gives nothing inside
  // a constructor, so Wire attaches OnResult later.
  WireRegister(deps);
  renew_words_ = features::renew_recovery_key::NewRenewRecoveryKey(
      std::make_shared<features::renew_recovery_key::RenewPresenter>(deps.RecoveryKeyRenew, presenter_, deps.SignIn),
      attempt_check_, window_, log_);
  // The deleted account's storage tokens are forgotten where the deletion
  // settles, whichever way it does (the container's account use cases).
  auto deletion = std::make_shared<features::delete_account::DeleteAccountPresenter>(deps.AccountDelete, presenter_);
  delete_account_ = features::delete_account::NewDeleteAccount(std::move(deletion), attempt_check_, window_, log_);
  resume_ = features::resume_pending::NewResumePending(
      std::make_shared<features::resume_pending::ResumePresenter>(presenter_), attempt_check_, window_, log_);
  // All three conditions must hold. Otherwise recover_ stays null, and WireRecover then leaves the
  // OnForgot of every dialog unset.
  if (sign_in_available_ && deps.PasswordRecover && deps.PasswordCheck) {
    recover_ = features::recover_password::NewRecoverPassword(
        features::recover_password::NewRecoverPresenter(deps.PasswordRecover, deps.PasswordCheck, presenter_),
        window_, log_);
  }
  rotate_keys_ = features::rotate_keys::NewRotateKeys(
      std::make_shared<features::rotate_keys::RotatePresenter>(deps.RotateKeys, deps.SignIn, presenter_),
      attempt_check_, window_, log_);
  start_over_ = features::start_over::NewStartOver(
      std::make_shared<features::start_over::StartOverPresenter>(deps.StartOver, deps.PasswordCheck, presenter_),
      attempt_check_, window_, log_);
}

ShellAccount::~ShellAccount() { Stop(); }

std::shared_ptr<ShellAccount> NewShellAccount(ui::OverlayStack* window, const Deps& deps,
                                              ShellAccount::PostFunc post) {
  // The object must be owned by a shared_ptr, or the weak pointers its callbacks hold would be
  // empty and the callbacks would do nothing.
  return std::make_shared<ShellAccount>(window, deps, std::move(post));
}

// The dialogs belong to this object, so a callback holding it strongly would make a cycle that is
// never freed. Each callback holds it weakly and locks it for the length of the call.
void ShellAccount::Wire(std::function<void(const std::string&)> notify, std::function<void()> show_profile) {
  notify_ = std::move(notify);
  show_profile_ = std::move(show_profile);
  std::weak_ptr<ShellAccount> weak = weak_from_this();
  // Must come before WireRecover, which gives the sign-in dialog its OnForgot only if sign_in_
  // already exists.
  WireSignIn();
  unlock_->OnResult = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->Changed(text);
  };
  change_password_->OnResult = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->Changed(text);
  };
  sign_out_->OnResult = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->Changed(text);
  };
  sign_out_->OnSignedOut = [weak] {
    // The lock keeps this object alive while the handler runs, even if the handler drops the
    // shell. OnSignedOut is looked up at the call, so the shell can assign it after Wire.
    auto self = weak.lock();
    if (self && self->OnSignedOut) self->OnSignedOut();
  };
  // A signature result is only notified: it neither opens the profile nor starts the policy or a
  // re-read.
  signature_->OnResult = [weak](const std::string& text) {
    auto self = weak.lock();
    if (self && self->notify_) self->notify_(text);
  };
  WireRecover();
  if (register_) {
    register_->OnResult = [weak](const std::string& text) {
      if (auto self = weak.lock()) self->Changed(text);
    };
  }
  // These five dialogs react alike, so one loop over the addresses of their OnResult members
  // serves them all.
  for (auto* on_result : {&renew_words_->OnResult, &delete_account_->OnResult, &resume_->OnResult,
                          &rotate_keys_->OnResult, &start_over_->OnResult}) {
    *on_result = [weak](const std::string& text) {
      if (auto self = weak.lock()) self->Changed(text);
    };
  }
  WireKeyChanges();
  // The view can change on a background thread, as in Read, so the handler only posts. The object
  // is locked inside the posted task, on the UI side, and a task that arrives after its end does
  // nothing. OnViewChanged runs before OfferEpochSync, so the toolbar and panel are up to date
  // when the mismatch dialog opens.
  presenter_->OnChanged([weak, post = post_] {
    post([weak] {
      auto self = weak.lock();
      if (!self) return;
      if (self->OnViewChanged) self->OnViewChanged();
      self->OfferEpochSync();
    });
  });
}

// The mismatch dialog signs out through the sign-out dialog's first entry.
void ShellAccount::WireKeyChanges() {
  std::weak_ptr<ShellAccount> weak = weak_from_this();
  rotate_keys_->OnSignOut = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Relies on the sign-out dialog putting its plain sign-out first, as PrimaryMenu does too.
    if (std::optional<ui::MenuItem> sign_out = FirstItem(self->sign_out_->MenuItems()); sign_out && sign_out->action) {
      sign_out->action();
    }
  };
}

void ShellAccount::OfferEpochSync() {
  // Handle and epoch come from one copy of the view, so they belong together. The check runs after
  // each posted view change, so OpenMismatch is called again as long as the mismatch lasts.
  const entities::account::AccountView view = presenter_->View();
  const models::AccountStatus& status = view.Account.Status;
  if (status.EpochMismatch && view.ID() > 0) rotate_keys_->OpenMismatch(view.Handle(), status.MismatchEpoch);
}

// Once per object. Direct calls of Read do not use it up, but a call that Read turns away for lack
// of a reader does.
void ShellAccount::ReadOnce() {
  std::call_once(once_, [this] { Read(); });
}

void ShellAccount::Read() {
  // Without a reader a reload would take "no account" for an answer and
  // mark a signed-in view expired.
  if (!sign_in_available_ || !has_reader_) return;
  std::weak_ptr<ShellAccount> weak = weak_from_this();
  // The task owns the presenter and the post function but not this object, so a slow read does not
  // keep the account alive. Its error is dropped: what matters afterwards is the view, from which
  // StartPolicy and RecheckLater take the sign-in state and the retry delay.
  lib::StartInBackground([presenter = presenter_, post = post_, weak] {
    (void)presenter->Reload(Context::Background());
    post([weak] {
      if (auto self = weak.lock()) {
        self->StartPolicy();
        self->RecheckLater();
      }
    });
  });
}

// For results that belong on the profile: it is opened first, then the text is announced.
void ShellAccount::Changed(const std::string& text) {
  if (show_profile_) show_profile_();
  Announce(text);
}

void ShellAccount::Announce(const std::string& text) {
  // An empty text shows no notification, but the policy and the re-read below still follow.
  if (notify_ && !text.empty()) notify_(text);
  StartPolicy();
  RecheckLater();
}

// Runs after each announced result and each finished read, so PolicyStart can be called many times
// while the account is signed in.
void ShellAccount::StartPolicy() {
  if (!PolicyStart) return;
  if (presenter_->View().Account.Status.SignedIn) PolicyStart();
}

// Plans one re-read when the view asks for it. With RetryAfter at 30, Read runs 30 seconds later;
// a second call in the meantime finds the timer pending and leaves it as it is, so calls do not
// pile up. Zero or less plans nothing. As Read ends here again, the retries go on for as long as
// the view gives a delay.
void ShellAccount::RecheckLater() {
  const int64_t delay = presenter_->View().RetryAfter;
  if (delay <= 0) return;
  std::lock_guard<std::mutex> lock(recheck_mu_);
  if (recheck_.Pending()) return;
  std::weak_ptr<ShellAccount> weak = weak_from_this();
  recheck_ = After(std::chrono::seconds(delay), [weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      // Declared before the lock, so it is destroyed after the lock is released and the timer's
      // clean-up does not run under recheck_mu_. Moving the fired timer out of recheck_ makes room
      // for the one the coming Read may plan.
      ui::Timer fired;
      std::lock_guard<std::mutex> lock(self->recheck_mu_);
      fired = std::move(self->recheck_);
    }
    self->Read();
  });
}

bool ShellAccount::RecheckPending() const {
  std::lock_guard<std::mutex> lock(recheck_mu_);
  return recheck_.Pending();
}

// Detaches the presenter from later changes. Both Shell::Stop and the destructor call it, and
// repeating it is harmless.
void ShellAccount::Stop() { presenter_->OnChanged({}); }

// The sign-in dialog opens the profile itself (OnProfile), so its result is
// only announced.
void ShellAccount::WireSignIn() {
  // Without the use case sign_in_ stays null, which is why the menus and the shell test it before
  // use.
  if (!sign_in_use_case_) return;
  features::sign_in::SignInHost host;
  host.Window = window_;
  // The dialog's host expects a yes or no from its post, while post_ returns nothing, so the
  // wrapper reports each task as accepted.
  host.Post = [post = post_](ui::UiTask task) {
    post(std::move(task));
    return true;
  };
  sign_in_ = features::sign_in::NewSignIn(std::move(host), sign_in_use_case_, presenter_, log_);
  std::weak_ptr<ShellAccount> weak = weak_from_this();
  sign_in_->OnResult = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->Announce(text);
  };
  sign_in_->OnProfile = [weak] {
    auto self = weak.lock();
    if (self && self->show_profile_) self->show_profile_();
  };
}

// A recovery's outcome reads like any account change, a stored one too.
void ShellAccount::WireRecover() {
  if (!recover_) return;
  std::weak_ptr<ShellAccount> weak = weak_from_this();
  auto changed = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->Changed(text);
  };
  recover_->OnResult = changed;
  recover_->OnPending = changed;
  // The result stays in the dialog until it is read, not only in a toast.
  recover_->ShowsResult = true;
  // The other dialogs refer to the recovery dialog weakly, so their callbacks do not extend its
  // life.
  std::weak_ptr<features::recover_password::RecoverPassword> dialog = recover_;
  // The unlock dialog passes no handle, so recovery opens without one; the other dialogs name the
  // account and go through OpenFor.
  unlock_->OnForgot = [dialog] {
    if (auto d = dialog.lock()) d->Open();
  };
  auto open_for = [dialog](const std::string& handle) {
    if (auto d = dialog.lock()) d->OpenFor(handle);
  };
  change_password_->OnForgot = open_for;
  renew_words_->OnForgot = open_for;
  delete_account_->OnForgot = open_for;
  // The rotation stops there; the dialog says so and that it is to be
  // started again.
  rotate_keys_->OnForgot = [dialog](const std::string& handle) {
    if (auto d = dialog.lock()) d->OpenFor(handle, features::recover_password::RecoverFrom::kKeyRotation);
  };
  start_over_->OnForgot = open_for;
  if (sign_in_) sign_in_->OnForgot = open_for;
}

// Its result reads like any account change (the profile, then the
// notification); Wire connects it.
void ShellAccount::WireRegister(const Deps& deps) {
  // Without one of these register_ stays null, and Wire and PrimaryMenu pass over it.
  if (!sign_in_available_ || !deps.AccountRegister || !deps.PasswordCheck) return;
  features::register_account::RegisterHost host;
  host.Window = window_;
  host.Post = [post = post_](ui::UiTask task) {
    post(std::move(task));
    return true;
  };
  auto presenter = std::make_shared<features::register_account::RegisterPresenter>(deps.AccountRegister,
                                                                                  deps.PasswordCheck, presenter_);
  // A new account starts without storage connections, whatever an earlier
  // one of the same id and handle, or an older version, left in the keyring.
  presenter->OnRegistered = deps.ClearBackupOAuthTokens;
  register_ = features::register_account::NewRegisterAccount(std::move(host), std::move(presenter), log_);
}

std::vector<ui::MenuItem> ShellAccount::PrimaryMenu() {
  // A single disabled entry stands in, so the menu is not empty when sign-in is unavailable.
  if (!sign_in_available_) {
    ui::MenuItem only{ui::Tr("sign_in"), [] {}};
    only.disabled = true;
    return {std::move(only)};
  }
  std::vector<ui::MenuItem> items;
  if (sign_in_) items = sign_in_->MenuItems();
  if (register_) {
    const bool signed_in = presenter_->View().Account.Status.SignedIn;
    for (ui::MenuItem& item : register_->MenuItems()) {
      // While signed in, whatever registration still offers is shown as a continuation, whatever
      // label the dialog gave it.
      if (signed_in) item.label = ui::Tr("register_continue");
      items.push_back(std::move(item));
    }
  }
  // Then, as they come: the unlock dialog's items, the sign-out dialog's
  // first and the resume-pending dialog's.
  for (ui::MenuItem& item : unlock_->MenuItems()) items.push_back(std::move(item));
  // Only the first sign-out entry belongs here; the second, signing out everywhere, is a row of
  // SecurityActions.
  if (std::optional<ui::MenuItem> sign_out = FirstItem(sign_out_->MenuItems())) items.push_back(std::move(*sign_out));
  for (ui::MenuItem& item : resume_->MenuItems()) items.push_back(std::move(item));
  return items;
}

std::vector<ui::MenuItem> ShellAccount::SignatureMenu() {
  std::vector<ui::MenuItem> items = signature_->MenuItems();
  // The dialog's own label is replaced for this menu; the actions stay as they are.
  for (ui::MenuItem& item : items) item.label = ui::Tr("account_edit_signature");
  return items;
}

std::vector<ui::MenuItem> ShellAccount::FingerprintMenu() {
  return entities::account::FingerprintItems(presenter_, fingerprint_, window_);
}

// Builds the security rows in a fixed order, with rows of one group next to each other: four for
// keys, one for access, two for danger. A dialog that offers nothing still gets its row, only
// without an item.
std::vector<widgets::account_panel::SecurityAction> ShellAccount::SecurityActions() {
  using widgets::account_panel::SecurityAction;
  const entities::account::AccountView view = presenter_->View();
  // Offline counts as having an account even when the ID is not known; with neither there are no
  // rows.
  if (view.Account.ID <= 0 && !view.Offline) return {};
  // Locked means signed in but not unlocked, so a signed-out account is not locked. The locked
  // notice is then put before the details of the fingerprint, recovery words and key rotation
  // rows.
  const bool locked = view.Account.Status.SignedIn && !view.Account.Status.Unlocked;
  const std::string prefix = locked ? ui::Tr("account_security_status_locked") + " — " : "";
  auto row = [](std::optional<ui::MenuItem> item, const char* label, std::string detail, const char* group,
                std::optional<ui::Rgba> tone) {
    SecurityAction action;
    action.Item = std::move(item);
    action.Label = ui::Tr(label);
    action.Title = WithoutTrailingEllipsis(action.Label);
    action.Detail = std::move(detail);
    action.Group = ui::Tr(group);
    action.Tone = tone;
    return action;
  };
  // The rows whose dialogs do not exist yet have no item.
  std::vector<SecurityAction> actions;
  actions.push_back(row(FirstItem(FingerprintMenu()), "fingerprint",
                        prefix + ui::Tr("account_security_fingerprint_detail"), "account_security_keys", std::nullopt));
  // Replaces the title row() derived from the label, so it must directly follow that row's
  // push_back.
  actions.back().Title = ui::Tr("account_security_fingerprint");
  actions.push_back(row(FirstItem(change_password_->MenuItems()), "change_password", "", "account_security_keys",
                        std::nullopt));
  actions.push_back(row(FirstItem(renew_words_->MenuItems()), "renew_recovery", prefix + ui::Tr("account_security_words_detail"),
                        "account_security_keys", std::nullopt));
  // While locked, the row is muted instead of carrying the warning colour.
  actions.push_back(row(FirstItem(rotate_keys_->MenuItems()), "account_security_rotate_keys",
                        prefix + ui::Tr("account_security_rotate_keys_detail"), "account_security_keys",
                        locked ? ui::ColorTextMuted : ui::ColorWarning));
  std::vector<ui::MenuItem> sign_out_items = sign_out_->MenuItems();
  std::optional<ui::MenuItem> everywhere;
  // Signing out everywhere is the second entry. If the dialog offers fewer than two, the row stays
  // without an item instead of reading past the end.
  if (sign_out_items.size() >= 2) everywhere = std::move(sign_out_items[1]);
  actions.push_back(row(std::move(everywhere), "sign_out_everywhere", ui::Tr("account_security_sessions_detail"),
                        "account_security_access", std::nullopt));
  actions.push_back(row(FirstItem(start_over_->MenuItems()), "start_over", ui::Tr("account_security_start_detail"),
                        "account_security_danger", ui::ColorWarning));
  actions.push_back(row(FirstItem(delete_account_->MenuItems()), "delete_account", "", "account_security_danger",
                        ui::ColorError));
  return actions;
}

}  // namespace hollvane::app
