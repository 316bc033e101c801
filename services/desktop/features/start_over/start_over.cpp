/*
 * Runs the wizard as a chain of steps on one modal: each Show method replaces the content and
 * passes a handler that leads to the next step. What the steps share lives in one Steps object per
 * opening. The last step leads to Start, which copies the typed text for a background task;
 * Finished then takes the result on the UI thread and either returns to the step that was refused
 * or settles the attempt. Closing can happen at any point, also while a request runs, so Closed
 * and Finished divide the clean-up between them.
 */
#include "services/desktop/features/start_over/start_over.h"

#include <array>
#include <tuple>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::start_over {

// The state of one opening of the wizard. The modal's handlers and the
// steps refer to it weakly; a running start-over holds it.
struct StartOver::Steps {
  explicit Steps(ui::OverlayStack* window) : modal(std::make_shared<ui::Modal>("", window)) {
    std::tie(ctx, cancel) = Context::Background().WithCancel();
  }
  // Covers a wizard that ends without Closed or Finished having forgotten the keys. After either
  // of them this is a repeated call, so Forget has to bear being called twice.
  ~Steps() {
    if (keys) keys->Forget();
  }

  std::shared_ptr<ui::Modal> modal;
  std::shared_ptr<entities::account::Attempt> attempt;
  Context ctx;
  Context::CancelFunc cancel;
  std::shared_ptr<usecases::AccountStartOver> keys;  // made when step 3 is first reached
  // Taken when the wizard opens and sent with the request, so a later change of the view does not
  // redirect the start-over to another account.
  int64_t account = 0;
  std::string handle;
  Step step = Step::kConfirm;
  // True from Start until Finished. It blocks a second request and tells Closed that the
  // background task still uses the keys.
  bool sending = false;
  // Set by Closed and read by Finished, which must not show a step again on a closed modal.
  bool closed = false;
  // Made once; they keep their text while the user moves between steps.
  ui::EntryRef confirm = ui::Entry::New();
  ui::EntryRef password = ui::Entry::NewPassword();
  ui::EntryRef repeat = ui::Entry::NewPassword();
  std::vector<ui::EntryRef> answers;  // made anew on each visit of step 4
  // Replaced by every step, so handlers look it up when they run instead of capturing it.
  ui::ProblemRef problem = std::make_shared<ui::ProblemLabel>();
};

StartOver::StartOver(std::shared_ptr<StartOverPresenter> presenter,
                     std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                     std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), check_(std::move(check)), window_(window), log_(std::move(log)) {}

StartOver::~StartOver() = default;

std::shared_ptr<StartOver> NewStartOver(std::shared_ptr<StartOverPresenter> presenter,
                                        std::shared_ptr<const entities::account::AttemptCheck> check,
                                        ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<StartOver>(std::move(presenter), std::move(check), window, std::move(log));
}

std::vector<ui::MenuItem> StartOver::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("start_over"), weak_from_this())};
}

void StartOver::Open() {
  if (open_ && open_->modal->Visible()) return;
  // The old wizard is parked, not released: Open can be called from its own attempt through
  // OnRestart, and letting go here would destroy the handler while it runs.
  if (open_) closed_ = std::move(open_);
  auto s = std::make_shared<Steps>(window_);
  // One snapshot, so the identifier and the handle belong to the same state of the account.
  const entities::account::AccountView view = presenter_->Account().View();
  s->account = view.ID();
  s->handle = view.Handle();
  const std::string title = ui::Tr("start_over_title");
  s->attempt = entities::account::NewAttempt(
      s->modal, {title, s->handle, ui::Tr("start_over_done"), ui::Tr("start_over_done_detail")}, check_,
      "start over", log_);

  // The wizard owns the modal and the attempt, and these hold the handlers; strong captures would
  // form a cycle that is never freed.
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak = s;
  s->attempt->OnResult = [weak_self](const std::string& text) {
    if (auto self = weak_self.lock()) self->OnResult(text);
  };
  s->attempt->OnRestart = [weak_self] {
    if (auto self = weak_self.lock()) self->Open();
  };
  // A strong hold is fine here, since the presenter has no reference back to the wizard.
  s->attempt->Wanted = [presenter = presenter_] { return presenter->Wanted(); };
  // A wrong current password returns to that step only; the keys, the new password and the answers
  // stay for the next try. ShowCurrent replaces the problem label, so the message has to be set
  // after it.
  s->attempt->OnWrong = [weak_self, weak] {
    auto self = weak_self.lock();
    auto steps = weak.lock();
    if (!self || !steps) return;
    self->ShowCurrent(steps);
    ui::Say(*steps->problem, ui::Tr("reauth_wrong"));
    steps->modal->Refit();
  };
  s->modal->OnClosed = [weak_self, weak] {
    auto self = weak_self.lock();
    auto steps = weak.lock();
    if (self && steps) self->Closed(steps);
  };
  open_ = s;
  ShowConfirm(s);
  s->modal->Show();
  s->confirm->RequestFocus();
}

void StartOver::ShowConfirm(const std::shared_ptr<Steps>& s) {
  s->step = Step::kConfirm;
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak = s;
  // The entry belongs to the wizard, not to the step, so the typed handle is still there when a
  // refusal leads back here.
  s->problem = s->modal->ShowHandleConfirm(
      ui::Tr("start_over_title"), ui::Tr("start_over_warning"), s->handle, s->confirm,
      [presenter = presenter_](std::string_view typed) { return presenter->ConfirmMatches(typed); },
      [weak_self, weak] {
        auto self = weak_self.lock();
        auto steps = weak.lock();
        if (self && steps) self->ShowPassword(steps);
      });
}

void StartOver::ShowPassword(const std::shared_ptr<Steps>& s) {
  s->step = Step::kPassword;
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak = s;
  s->problem = s->modal->ShowNewPassword(
      ui::Tr("start_over_title"), ui::Tr("start_over_password_text"), s->password, s->repeat, [weak_self, weak] {
        auto self = weak_self.lock();
        auto steps = weak.lock();
        if (!self || !steps) return;
        // The password is rated when the user moves on, and anything but a strong verdict keeps
        // the wizard on this step with the reason shown.
        const consts::PasswordWeakness verdict = self->presenter_->CheckPassword(steps->password->Text());
        if (verdict != consts::PasswordStrong) {
          ui::Say(*steps->problem, lib::DescribePassword(verdict));
          steps->modal->Refit();
          return;
        }
        self->ShowWords(steps);
      });
}

void StartOver::ShowWords(const std::shared_ptr<Steps>& s) {
  s->step = Step::kWords;
  // Only the first visit makes keys. Coming through here again, after a password refused by the
  // service, shows the same words the user may already have written down.
  if (!s->keys) s->keys = std::make_shared<usecases::AccountStartOver>(presenter_->Begin());
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak = s;
  // This step reports no problems of its own; a fresh label keeps Problem from returning the one
  // of the password step.
  s->problem = std::make_shared<ui::ProblemLabel>();
  s->modal->ShowWords(ui::Tr("start_over_title"), ui::Tr("start_over_words_text"), s->keys->Words(),
                      [weak_self, weak] {
                        auto self = weak_self.lock();
                        auto steps = weak.lock();
                        if (self && steps) self->ShowAnswers(steps);
                      });
}

void StartOver::ShowAnswers(const std::shared_ptr<Steps>& s) {
  s->step = Step::kAnswers;
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak = s;
  // The entries of an earlier visit hold recovery words and are about to be replaced, so they are
  // emptied first.
  for (const ui::EntryRef& e : s->answers) e->Wipe();
  const std::array<int, 3>& ask = s->keys->Ask();
  ui::WordAnswersStep step =
      s->modal->ShowWordAnswers(ui::Tr("start_over_title"), std::vector<int>(ask.begin(), ask.end()), [weak_self, weak] {
        auto self = weak_self.lock();
        auto steps = weak.lock();
        if (self && steps) self->ShowCurrent(steps);
      });
  s->answers = std::move(step.entries);
  s->problem = std::move(step.problem);
}

void StartOver::ShowCurrent(const std::shared_ptr<Steps>& s) {
  s->step = Step::kCurrent;
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak = s;
  ui::Reauth options;
  options.Action = ui::Tr("start_over_title");
  options.Summary = ui::Tr("start_over_current_text");
  options.Handle = s->handle;
  options.Confirm = ui::Tr("start_over_send");
  options.Danger = true;
  options.OnConfirm = [weak_self, weak](std::string_view current) {
    auto self = weak_self.lock();
    auto steps = weak.lock();
    if (self && steps) self->Start(steps, current);
  };
  // Without a handler from the shell the option stays unset. It is tested again on use because the
  // shell could have cleared it since; the handle is captured by value and does not need the
  // wizard.
  if (OnForgot) {
    options.OnForgot = [weak_self, handle = s->handle] {
      auto self = weak_self.lock();
      if (self && self->OnForgot) self->OnForgot(handle);
    };
  }
  s->problem = s->modal->ShowReauth(std::move(options)).problem;
}

void StartOver::Start(const std::shared_ptr<Steps>& s, std::string_view current) {
  // A second confirmation during a request does nothing. The test for keys also lets the task and
  // Finished use them without checking.
  if (s->sending || !s->keys) return;
  // Copied now, because closing the wizard wipes the entries while the request may still be
  // running.
  std::array<std::string, 3> answers;
  // Stops at the shorter of the two: with only two entries the third answer would stay empty.
  for (size_t i = 0; i < answers.size() && i < s->answers.size(); ++i) answers[i] = std::string(s->answers[i]->Text());
  // The copies handed to the background are wiped there once the start-over returns.
  auto confirm = std::make_shared<std::string>(s->confirm->Text());
  auto password = std::make_shared<models::SecretBytes>(s->password->Text());
  auto current_copy = std::make_shared<models::SecretBytes>(current);
  // A retry finds the previous password here; it is wiped first because assigning a new string
  // need not overwrite the old bytes.
  models::WipeBuffer(s->attempt->Password);
  s->attempt->Password = std::string(s->password->Text());
  // Set here and cleared in Finished, both on the UI thread, so the flag needs no lock.
  s->sending = true;
  s->step = Step::kAttempt;
  const Context request = s->attempt->Begin(s->ctx);
  std::weak_ptr<StartOver> weak_self = weak_from_this();
  // The task holds the wizard strongly because it works on its keys, and is mutable so that it can
  // move that hold on to the UI thread. If the feature is gone by then, Finished is skipped and
  // the end of the wizard forgets the keys.
  lib::StartInBackground(
      [presenter = presenter_, weak_self, s, request, answers, confirm, password, current_copy]() mutable {
        std::string new_text(password->view());
        std::string current_text(current_copy->view());
        const Error err =
            presenter->StartOver(request, s->account, *s->keys, *confirm, new_text, current_text, answers);
        models::WipeBuffer(new_text);
        models::WipeBuffer(current_text);
        password->Clear();
        current_copy->Clear();
        // The UI thread takes the last hold of the wizard, so it ends there.
        (void)ui::RunOnUiThread([weak_self, s = std::move(s), err] {
          if (auto self = weak_self.lock()) self->Finished(s, err);
        });
      });
}

void StartOver::Finished(const std::shared_ptr<Steps>& s, const Error& err) {
  s->sending = false;
  // Tested before the refusals: on a closed wizard no step is shown again, the keys that Closed
  // had to leave are forgotten, and the attempt is still settled below.
  if (s->closed) {
    s->keys->Forget();
  } else if (errors::Is(err, consts::ErrRecoveryWordsMismatch)) {
    // The refusals handled here return without settling the attempt, as the wizard goes on with
    // the same keys.
    ShowAnswers(s);
    ui::Say(*s->problem, ui::Tr("register_words_wrong"));
    s->modal->Refit();
    return;
  } else if (errors::Is(err, consts::ErrConfirmHandleMismatch)) {
    ShowConfirm(s);
    ui::Say(*s->problem, ui::Tr("start_over_confirm_wrong"));
    s->modal->Refit();
    return;
  } else if (errors::Is(err, consts::ErrEncryptionPasswordWeak)) {
    ShowPassword(s);
    return;
  }
  // After a failure the two entries keep their text, so a retry can send it again.
  if (!err) {
    s->password->Wipe();
    s->repeat->Wipe();
  }
  s->attempt->Settle(err);
}

void StartOver::Closed(const std::shared_ptr<Steps>& s) {
  // Nothing sent yet: the start-over stops before it reaches the service. A
  // sent one runs on with its own copies, and its result forgets the keys.
  if (s->attempt->Closed()) s->cancel();
  s->closed = true;
  // Closed during a request, sending is true and the keys stay until Finished sees the closed
  // flag; closed at any other time, they are forgotten at once.
  if (s->keys && !s->sending) s->keys->Forget();
  models::WipeBuffer(s->attempt->Password);
  for (const ui::EntryRef& e : s->answers) e->Wipe();
  // Only the current wizard is moved; if another has been opened since, it stays open. The move
  // also releases the wizard that was parked before.
  if (open_ == s) closed_ = std::move(open_);
}

StartOver::Step StartOver::CurrentStep() const {
  // A hidden modal counts as closed even while open_ is still set.
  if (!open_ || !open_->modal->Visible()) return Step::kClosed;
  return open_->step;
}
// This and the pointers below belong to the open wizard and must not be kept beyond it.
ui::Modal* StartOver::Dialog() const { return open_ ? open_->modal.get() : nullptr; }
entities::account::Attempt* StartOver::CurrentAttempt() const { return open_ ? open_->attempt.get() : nullptr; }
ui::Entry* StartOver::ConfirmEntry() const { return open_ ? open_->confirm.get() : nullptr; }
ui::Entry* StartOver::PasswordEntry() const { return open_ ? open_->password.get() : nullptr; }
ui::Entry* StartOver::RepeatEntry() const { return open_ ? open_->repeat.get() : nullptr; }
std::vector<ui::Entry*> StartOver::AnswerEntries() const {
  std::vector<ui::Entry*> out;
  // The entries outlive their step, since Start reads them later, but they are reported only while
  // that step shows.
  if (open_ && open_->step == Step::kAnswers) {
    for (const ui::EntryRef& e : open_->answers) out.push_back(e.get());
  }
  return out;
}
const ui::ProblemLabel* StartOver::Problem() const { return open_ ? open_->problem.get() : nullptr; }
std::vector<std::string> StartOver::Words() const {
  return open_ && open_->keys ? open_->keys->Words() : std::vector<std::string>{};
}
std::vector<int> StartOver::Asked() const {
  if (!open_ || !open_->keys) return {};
  return std::vector<int>(open_->keys->Ask().begin(), open_->keys->Ask().end());
}
bool StartOver::Cancelled() const {
  // Closing cancels the context and then moves the wizard to closed_, so the answer has to be
  // found there too. False when no wizard was ever opened.
  const Steps* s = open_ ? open_.get() : closed_.get();
  return s != nullptr && s->ctx.Done();
}

}  // namespace hollvane::features::start_over
