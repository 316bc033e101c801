/*
 * Runs the sign-in dialog from the menu entry to the announced result. Submit begins an attempt
 * with the presenter, runs it through the background starter and posts the result back, where
 * Complete decides whether it still counts and Finish picks the next face. Dismissing, timing out
 * and closing end the attempt through the presenter's Cancel instead, so a result that arrives
 * later finds no matching attempt and is dropped. All of them share one OpenDialog, whose attempt
 * pointer is what posted tasks compare themselves with.
 */
#include "services/desktop/features/sign_in/sign_in.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "core/data/models/secret_bytes.h"
#include "services/desktop/features/sign_in/sign_in_messages.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::sign_in {
namespace {

constexpr float kSignInSpinnerBox = 48;
constexpr float kSignInSpinner = 32;

// The activity indicator, centred in a box as wide as the dialog's body and
// at least 48 high.
void DrawSignInActivity(bool spinning) {
  // In a body 300 wide the spinner starts at (300 - 32) / 2 = 134 from the left and (48 - 32) / 2
  // = 8 from the top. A body narrower than 48 still gets the full box.
  const float width = std::max(kSignInSpinnerBox, ui::AvailableWidth());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ui::Gap(width, kSignInSpinnerBox);
  // The space is taken before this return, so the dialog keeps its height whether or not the
  // spinner turns.
  if (!spinning) return;
  const float inset = (kSignInSpinnerBox - kSignInSpinner) / 2;
  ui::DrawSpinner(ImGui::GetWindowDrawList(), ImVec2(at.x + (width - kSignInSpinner) / 2, at.y + inset),
                  kSignInSpinner, ui::ThemeColor("primary"));
}

std::string StageText(models::AccountSignInStage stage) {
  std::string_view key = models::AccountSignInStageTextKey(stage);
  // A stage without a text of its own reads as authenticating, so the paragraph never asks for an
  // empty key.
  if (key.empty()) key = models::AccountSignInStageTextKey(models::AccountSignInAuthenticating);
  return ui::Tr(key);
}

// The typed password for the background work. It stays in one heap string
// however often the task holding it is moved, and is wiped when the last
// holder lets go, also when the task never runs.
std::shared_ptr<std::string> SignInPasswordCopy(std::string_view text) {
  return std::shared_ptr<std::string>(new std::string(text), [](std::string* p) {
    models::WipeBuffer(*p);
    delete p;
  });
}

}  // namespace

// The state of one opening of the dialog; the modal's handlers refer to it
// by address, the posted work weakly.
struct SignIn::OpenDialog {
  explicit OpenDialog(ui::OverlayStack* window) : modal(ui::Tr("native_sign_in_title"), window) {}

  ui::Modal modal;
  ui::EntryRef handle = ui::Entry::New(ui::Tr("register_handle"));
  ui::EntryRef password = ui::Entry::NewPassword(ui::Tr("native_password"));
  ui::ProblemLabel problem = ui::Problem();
  bool spinning = false;
  Face face = Face::kForm;
  models::AccountSignInStage stage = models::AccountSignInAuthenticating;
  std::shared_ptr<usecases::AccountSignInAttempt> attempt;  // the running one, or null
  ui::Timer watcher;                                         // armed while an attempt runs
};

// Members are initialised in declaration order, so presenter_ copies `account` before account_
// moves it away. Swapping the two declarations in the class would hand the presenter a null
// pointer.
SignIn::SignIn(SignInHost host, std::shared_ptr<usecases::IAccountSignInUseCase> signer,
               std::shared_ptr<entities::account::AccountPresenter> account,
               std::shared_ptr<adapters::ILoggerAdapter> log)
    : window_(host.Window),
      post_(host.Post ? std::move(host.Post) : std::function<bool(ui::UiTask)>(ui::RunOnUiThread)),
      start_(host.Start ? std::move(host.Start) : lib::BackgroundStarter([](std::function<void()> task) {
        lib::StartInBackground(std::move(task));
      })),
      presenter_(NewSignInPresenter(std::move(signer), account)),
      account_(std::move(account)),
      log_(std::move(log)) {}

SignIn::~SignIn() = default;

bool SignIn::Available() const { return presenter_->Available(); }

std::vector<ui::MenuItem> SignIn::MenuItems() {
  const entities::account::AccountView view = account_->View();
  // A pending account keeps the entry even while signed in, because the pending message tells the
  // user to choose Sign in again.
  if (view.Account.Status.SignedIn && !view.Account.Status.Pending && !view.Expired) return {};
  ui::MenuItem item;
  item.label = ui::Tr("sign_in");
  // The item may outlive the feature in a menu that is still shown, so it holds the feature weakly
  // and then does nothing.
  item.action = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Open();
  };
  return {std::move(item)};
}

void SignIn::Open() {
  if (open_ && open_->modal.Visible()) return;
  // This also frees the dialog closed before: after a normal close open_ is null, and moving it
  // here empties closed_.
  closed_ = std::move(open_);
  auto d = std::make_shared<OpenDialog>(window_);
  OpenDialog* raw = d.get();
  open_ = d;
  // The handlers take the raw pointer because the dialog owns the modal that stores them; a shared
  // pointer here would be a cycle that keeps the dialog alive for good.
  raw->modal.OnClosed = [this, raw] { Closed(raw); };
  raw->modal.SetDismiss(ui::Tr("sign_in_close_hint"), [this, raw] { Dismiss(raw); });
  ShowForm(raw);
  raw->modal.Show();
  raw->handle->RequestFocus();
}

// Used for the first showing and again after a failed sign-in. The entries belong to the dialog
// and not to the content, so the typed handle survives the rebuild.
void SignIn::ShowForm(OpenDialog* d) {
  d->face = Face::kForm;
  d->modal.SetTitle(ui::Tr("native_sign_in_title"));
  std::vector<ui::ModalAction> actions;
  actions.push_back({ui::Tr("cancel"), ui::Importance::Medium, 0, false, [d] { d->modal.Dismiss(); }});
  if (OnForgot) {
    actions.push_back({ui::Tr("unlock_forgot"), ui::Importance::Low, 0, false, [this, d] { Forgot(d); }});
  }
  actions.push_back({ui::Tr("native_sign_in_confirm"), ui::Importance::High, 0, false, [this] { Submit(); }});
  const std::vector<ui::ModalButton> buttons = d->modal.SetContent(
      [d] {
        ui::Col(12, {[] { ui::ModalParagraph(ui::Tr("native_sign_in_text")); },
                     ui::ModalField(ui::Tr("register_handle"), d->handle),
                     ui::ModalField(ui::Tr("native_password"), d->password), [d] { ui::DrawProblem(d->problem); }});
      },
      std::move(actions));
  // Return in the password entry presses the last button, which is the sign-in action only because
  // it is pushed last. An action added after it would take over the key.
  d->password->OnSubmitted = ui::SubmitTo(buttons.back().get());
  d->modal.Refit();
}

void SignIn::ShowProgress(OpenDialog* d, models::AccountSignInStage stage) {
  d->face = Face::kProgress;
  // The content reads the stage from the dialog when it draws, so the stage is stored before the
  // content is set.
  d->stage = stage;
  // The form's buttons go with its content.
  d->password->OnSubmitted = nullptr;
  d->modal.SetTitle(ui::Tr("sign_in_progress_title"));
  d->modal.SetContent(
      [d] {
        ui::Col(12, {[d] { ui::ModalParagraph(StageText(d->stage)); }, [d] { DrawSignInActivity(d->spinning); },
                     [] { ui::ModalParagraph(ui::Tr("sign_in_wait_text")); }});
      },
      {ui::ModalAction{ui::Tr("sign_in_cancel"), ui::Importance::Medium, 0, false, [d] { d->modal.Dismiss(); }}});
  d->modal.Refit();
}

void SignIn::Submit() {
  OpenDialog* d = open_.get();
  // Return and the button both lead here; the face check turns away a second submit once the
  // progress view is up.
  if (d == nullptr || !d->modal.Visible() || d->face != Face::kForm) return;
  if (d->handle->Text().empty() || d->password->Text().empty() || d->attempt) return;

  std::weak_ptr<SignIn> weak_self = weak_from_this();
  std::weak_ptr<OpenDialog> weak_dialog = open_;
  // The stage callback must exist before Begin returns the attempt it has to be matched with, so
  // it gets a slot that is filled afterwards. The slot is weak so that the callback does not keep
  // its own attempt alive.
  auto slot = std::make_shared<std::weak_ptr<usecases::AccountSignInAttempt>>();
  // The callbacks below carry copies and weak pointers instead of `this`, since they may run away
  // from the UI thread and after the feature is gone.
  const std::function<bool(ui::UiTask)> post = post_;
  // The attempt's deadline is the earlier of its own and Timeout; the
  // parent's cancel function is not needed, the attempt cancels its child.
  Context parent = Context::Background().WithTimeout(Timeout).first;
  std::shared_ptr<usecases::AccountSignInAttempt> attempt =
      presenter_->Begin(parent, [post, weak_self, weak_dialog, slot](models::AccountSignInStage stage) {
        post([weak_self, weak_dialog, slot, stage] {
          auto self = weak_self.lock();
          auto dialog = weak_dialog.lock();
          if (!self || !dialog || !self->Showing(dialog.get())) return;
          // The null test comes first: with the attempt gone on both sides, two null pointers
          // would compare equal and let an old stage report through.
          if (!dialog->attempt || dialog->attempt != slot->lock()) return;
          self->ShowProgress(dialog.get(), stage);
        });
      });
  // Begin refuses while the presenter has another sign-in running. Nothing has been wiped or
  // redrawn yet, so the form stays as typed.
  if (!attempt) return;
  *slot = attempt;

  // Set before the work starts, because stage reports and the result are dropped unless they match
  // it.
  d->attempt = attempt;
  std::string handle(d->handle->Text());
  // The copy has to be taken before the entry is wiped. ImGui keeps its own buffer for the text
  // being edited, so the edit state is cleared as well as the entry.
  std::shared_ptr<std::string> password = SignInPasswordCopy(d->password->Text());
  d->password->Wipe();
  ui::WipeSecretEditState();

  d->problem = ui::Problem();
  d->spinning = true;
  ShowProgress(d, models::AccountSignInAuthenticating);
  // The keyboard leaves the entries: the handle's edit state would otherwise
  // outlive the progress view and come back over the kept text.
  if (ImGui::GetCurrentContext() != nullptr) ImGui::ClearActiveID();
  ArmWatcher(d, attempt);

  // The task shares the presenter, so Run can finish even if the feature is destroyed in the
  // meantime.
  std::shared_ptr<SignInPresenter> presenter = presenter_;
  start_([presenter, post, weak_self, weak_dialog, attempt, handle = std::move(handle), password] {
    const usecases::AccountInfoOutcome out = presenter->Run(attempt, handle, *password);
    // Wiped as soon as Run returns, without waiting for the task and its captures to be released.
    models::WipeBuffer(*password);
    post([weak_self, weak_dialog, attempt, out] {
      auto self = weak_self.lock();
      auto dialog = weak_dialog.lock();
      if (!self || !dialog || !self->Showing(dialog.get()) || dialog->attempt != attempt) return;
      // Complete publishes to the account view before Finish runs, so a profile opened by Finish
      // already shows the new account.
      if (self->presenter_->Complete(attempt, out.Err, out.Info)) self->Finish(dialog.get(), out);
    });
  });
}

// The timer ends the wait in the dialog even when Run has not returned by the deadline. An attempt
// without a deadline gets no timer. The weak dialog pointer is taken from open_, so `d` must be
// the open dialog.
void SignIn::ArmWatcher(OpenDialog* d, const std::shared_ptr<usecases::AccountSignInAttempt>& attempt) {
  const std::optional<Context::Clock::time_point> deadline = attempt->Context().Deadline();
  if (!deadline) return;
  d->watcher = ui::AfterOnUiThread(
      *deadline - Context::Clock::now(),
      [weak_self = weak_from_this(), weak_dialog = std::weak_ptr<OpenDialog>(open_),
       weak_attempt = std::weak_ptr<usecases::AccountSignInAttempt>(attempt)] {
        auto self = weak_self.lock();
        auto dialog = weak_dialog.lock();
        auto running = weak_attempt.lock();
        if (self && dialog && running) self->TimedOut(dialog.get(), running);
      });
}

void SignIn::TimedOut(OpenDialog* d, const std::shared_ptr<usecases::AccountSignInAttempt>& attempt) {
  if (open_.get() != d || d->attempt != attempt) return;
  const Error ended = attempt->Context().Err();
  if (!ended) {
    // The UI clock ran ahead of the deadline's: look again when it is due.
    ArmWatcher(d, attempt);
    return;
  }
  // An attempt that ended for another reason is left to whoever ended it.
  if (!errors::Is(ended, context_errors::ErrDeadlineExceeded)) return;
  if (std::optional<usecases::AccountInfoOutcome> out = presenter_->Cancel()) Finish(d, *out);
}

// The profile check comes before the cancelled check, so an outcome that signed the account in is
// reported even if it also carries a cancellation. A plain cancellation hides the dialog without a
// word, and everything else returns to the form.
void SignIn::Finish(OpenDialog* d, const usecases::AccountInfoOutcome& outcome) {
  d->spinning = false;
  d->watcher.Cancel();
  d->attempt.reset();
  if (ConcernsProfile(outcome.Err, outcome.Info)) {
    const std::string message = SignInMessage(outcome.Err, outcome.Info, *log_);
    d->modal.Hide();
    if (OnProfile) OnProfile();
    OnResult(message);
    return;
  }
  if (errors::Is(outcome.Err, context_errors::ErrCanceled)) {
    d->modal.Hide();
    return;
  }
  const std::string message = SignInMessage(outcome.Err, outcome.Info, *log_);
  // The label is filled before ShowForm, whose Refit then has the message to make room for.
  ui::Say(d->problem, message);
  d->password->Wipe();
  ShowForm(d);
  d->password->RequestFocus();
  OnResult(message);
}

// On the form nothing runs, so Cancel returns nothing and the dialog just hides. On the progress
// view the returned outcome decides between finishing and announcing the cancellation.
void SignIn::Dismiss(OpenDialog* d) {
  const std::optional<usecases::AccountInfoOutcome> out = presenter_->Cancel();
  if (out && ConcernsProfile(out->Err, out->Info)) {
    // The sign-in finished before the cancellation came: it counts as done.
    Finish(d, *out);
    return;
  }
  d->spinning = false;
  d->watcher.Cancel();
  d->attempt.reset();
  d->modal.Hide();
  if (out) OnResult(ui::Tr("sign_in_cancelled"));
}

void SignIn::Forgot(OpenDialog* d) {
  // Copied first, because hiding can run the close handlers before OnForgot gets the handle.
  const std::string handle(d->handle->Text());
  d->modal.Hide();
  if (OnForgot) OnForgot(handle);
}

// Every way of hiding is meant to end up here, so the clean-up is repeated even where Finish or
// Dismiss has done it; with no attempt left, Cancel has nothing to end.
void SignIn::Closed(OpenDialog* d) {
  d->spinning = false;
  d->watcher.Cancel();
  // Whatever still runs ends here; its outcome reaches the account view as
  // the presenter decides, without a message.
  (void)presenter_->Cancel();
  d->attempt.reset();
  d->password->Wipe();
  // Moved and not reset, and only when `d` is still the open dialog, so a late close of an older
  // one leaves its successor in place.
  if (open_.get() == d) closed_ = std::move(open_);
  if (OnClosed) OnClosed();
}

void SignIn::Cancel() {
  (void)presenter_->Cancel();
  if (open_) open_->modal.Hide();
}

void SignIn::Escape() {
  if (open_) open_->modal.Escape();
}

// The pointers are compared first, so a dialog that is no longer the open one is never
// dereferenced.
bool SignIn::Showing(const OpenDialog* d) const { return open_.get() == d && d->modal.Visible(); }

SignIn::Face SignIn::CurrentFace() const {
  if (!open_ || !open_->modal.Visible()) return Face::kClosed;
  return open_->face;
}

models::AccountSignInStage SignIn::Stage() const {
  return open_ ? open_->stage : models::AccountSignInAuthenticating;
}

ui::Modal* SignIn::Dialog() const { return open_ ? &open_->modal : nullptr; }
ui::Entry* SignIn::HandleEntry() const { return open_ ? open_->handle.get() : nullptr; }
ui::Entry* SignIn::PasswordEntry() const { return open_ ? open_->password.get() : nullptr; }
const ui::ProblemLabel* SignIn::Problem() const { return open_ ? &open_->problem : nullptr; }
bool SignIn::Spinning() const { return open_ && open_->spinning; }
bool SignIn::Running() const { return open_ && open_->attempt != nullptr; }

std::shared_ptr<SignIn> NewSignIn(SignInHost host, std::shared_ptr<usecases::IAccountSignInUseCase> signer,
                                  std::shared_ptr<entities::account::AccountPresenter> account,
                                  std::shared_ptr<adapters::ILoggerAdapter> log) {
  // The object has to be owned by a shared pointer from the start: without one weak_from_this is
  // empty, and each posted task would drop its result.
  return std::make_shared<SignIn>(std::move(host), std::move(signer), std::move(account), std::move(log));
}

}  // namespace hollvane::features::sign_in
