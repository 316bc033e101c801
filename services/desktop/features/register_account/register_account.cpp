/*
 * Runs a four-step dialog that collects a handle, a password and proof that the recovery words
 * were written down, then has the account created. The state of one wizard lives in a Steps object
 * owned by current_, and the step functions lay out the dialog anew over it through Show, so typed
 * text survives going back. CheckHandle and Register copy their input on the UI thread, work in
 * the background and post the result back, where it counts only if the same wizard is still open.
 * Registered turns the creation's outcome into a message, a step to return to, or the end of the
 * wizard.
 */
#include "services/desktop/features/register_account/register_account.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/account.h"
#include "core/data/models/unicode.h"
#include "services/desktop/entities/account/key_change_messages.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::register_account {
namespace {

constexpr float kRegisterGap = 12;
// Used only in the message text. NormalizeSignature decides whether a signature is valid, so
// changing this number alone changes no limit.
constexpr char kRegisterMaxSignature[] = "64";

// The text is moved into the closure because the body is drawn later and repeatedly, long after
// the caller's string is gone.
ui::Body RegisterText(std::string text) {
  return [text = std::move(text)] { ui::ModalParagraph(text); };
}
// The closure holds its own reference, so a row still on show stays valid when ShowAnswers clears
// the list of answer entries.
ui::Body RegisterEntry(const ui::EntryRef& entry) {
  return [entry] { entry->Draw(ui::AvailableWidth()); };
}
// Takes a pointer, not a copy: the label is replaced after the row is built, and drawing must show
// its present content. The label therefore has to outlive the dialog's content, which it does as a
// member of the same Steps.
ui::Body RegisterProblem(const ui::ProblemLabel* label) {
  return [label] { ui::DrawProblem(*label); };
}

// Shared by the handle check and the creation, so both send the same string: " ann.lee " goes out
// as "ann.lee" each time.
std::string TrimmedText(const ui::Entry& entry) { return std::string(models::TrimSpace(entry.Text())); }

}  // namespace

// Errors are looked at before the availability, so with an error the availability passed in has no
// effect. An availability other than invalid or reserved gets the general unavailable text.
std::string DescribeHandle(usecases::PublicNameAvailability availability, const Error& err,
                           adapters::ILoggerAdapter& log) {
  if (const auto* limited = errors::As<consts::TooManyRequestsError>(err)) {
    // A wait of 0 or less is shown as 1 second, so the user is never told to wait 0 seconds.
    return ui::Tr("handle_wait", {{"Seconds", std::to_string(std::max<int64_t>(limited->RetryAfter, 1))}});
  }
  if (errors::As<consts::ServiceBusyError>(err)) return ui::Tr("account_service_busy");
  if (err) {
    // The user sees only a general text for this error, so the details go to the log.
    log.Error("check handle", models::LogValue(models::LogFields{models::LogAttr{"err", models::LogValue(err.Message())}}));
    return ui::Tr("account_request_failed");
  }
  if (availability == usecases::PublicNameInvalid) return ui::Tr("handle_malformed");
  if (availability == usecases::PublicNameReserved) return ui::Tr("handle_reserved");
  return ui::Tr("handle_unavailable");
}

// One open wizard; the dialog's handlers refer to it by address, posted work
// weakly.
struct RegisterAccount::Steps {
  explicit Steps(ui::OverlayStack* window) : dialog(ui::Tr("register_title"), window) {
    // One context spans the whole wizard: both background tasks carry it and Closed cancels it.
    std::tie(ctx, cancel) = Context::Background().WithCancel();
  }

  ui::Modal dialog;
  Step step = Step::kHandle;
  Context ctx;
  Context::CancelFunc cancel;
  std::shared_ptr<usecases::AccountRegistration> reg;  // made when step 3 is first shown
  ui::EntryRef handle = ui::Entry::New(ui::Tr("register_handle"));
  ui::EntryRef signature = ui::Entry::New(ui::Tr("register_signature"));
  ui::EntryRef password = ui::Entry::NewPassword(ui::Tr("register_password"));
  ui::EntryRef repeat = ui::Entry::NewPassword(ui::Tr("register_password_repeat"));
  std::vector<ui::EntryRef> answers;  // made anew each time step 4 is shown
  ui::ProblemLabel handle_problem = ui::Problem();
  ui::ProblemLabel password_problem = ui::Problem();
  ui::ProblemLabel answers_problem = ui::Problem();
  // Kept so that CheckHandle can switch the button off and on without laying out the step again.
  ui::ModalButton handle_next;
  ui::ModalButton confirm;
  bool checking = false;     // a handle check runs
  bool registering = false;  // a creation runs
  bool unsettled = false;    // a request of the registration is staged
};

RegisterAccount::RegisterAccount(RegisterHost host, std::shared_ptr<RegisterPresenter> presenter,
                                 std::shared_ptr<adapters::ILoggerAdapter> log)
    : window_(host.Window),
      post_(host.Post ? std::move(host.Post) : std::function<bool(ui::UiTask)>(ui::RunOnUiThread)),
      start_(host.Start ? std::move(host.Start) : lib::BackgroundStarter([](std::function<void()> task) {
        lib::StartInBackground(std::move(task));
      })),
      presenter_(std::move(presenter)),
      log_(std::move(log)) {}

RegisterAccount::~RegisterAccount() = default;

std::vector<ui::MenuItem> RegisterAccount::MenuItems() {
  if (!presenter_->Wanted()) return {};
  ui::MenuItem item;
  item.label = ui::Tr("register_account");
  // Held weakly, so a menu still on show neither keeps this object alive nor calls into it after
  // it is gone.
  item.action = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Open();
  };
  return {std::move(item)};
}

void RegisterAccount::Open() {
  if (current_) return;
  // The previous wizard is freed here, when none of its handlers is running any more, and not in
  // Closed.
  closed_.reset();
  auto s = std::make_shared<Steps>(window_);
  // The handlers are stored in the dialog, which is part of Steps. Capturing the shared pointer in
  // them would form a cycle and Steps would never be freed.
  Steps* raw = s.get();
  current_ = s;
  raw->dialog.SetWidth(kWidth);
  raw->dialog.OnClosed = [this, raw] { Closed(raw); };
  ShowHandle(raw);
  raw->dialog.Show();
  raw->handle->RequestFocus();
}

// Every step is laid out here. Cancel is put in front of the given actions, so the buttons come
// back as, for example, Cancel, Back, Next, and callers rely on back() being the step's main
// button. Callers must set OnSubmitted after this call, because it clears the handlers of all
// entries.
std::vector<ui::ModalButton> RegisterAccount::Show(Steps* s, Step step, std::vector<ui::Body> rows,
                                                   std::vector<ui::ModalAction> actions) {
  s->step = step;
  // The keyboard leaves the entries of the step before: their edit state
  // would otherwise come back over their text when they are drawn again.
  if (ImGui::GetCurrentContext() != nullptr) ImGui::ClearActiveID();
  // Return in an entry of an earlier step must not reach that step's buttons.
  for (const ui::EntryRef& e : {s->handle, s->signature, s->password, s->repeat}) e->OnSubmitted = nullptr;
  for (const ui::EntryRef& e : s->answers) e->OnSubmitted = nullptr;
  actions.insert(actions.begin(), ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 0, false,
                                                  [s] { s->dialog.Hide(); }});
  std::vector<ui::ModalButton> buttons = s->dialog.SetContent(
      [rows = std::move(rows)] { ui::Col(kRegisterGap, rows); }, std::move(actions));
  s->dialog.Refit();
  return buttons;
}

// Also reached by Back and after a refused creation. It leaves handle_problem alone, so a message
// set by Registered is still there to read.
void RegisterAccount::ShowHandle(Steps* s) {
  std::vector<ui::ModalButton> buttons =
      Show(s, Step::kHandle,
           {RegisterText(ui::Tr("register_handle_text")), RegisterEntry(s->handle),
            RegisterText(ui::Tr("register_signature_text")), RegisterEntry(s->signature),
            RegisterProblem(&s->handle_problem)},
           {ui::ModalAction{ui::Tr("register_next"), ui::Importance::High, 0, s->checking,
                            [this, s] { CheckHandle(s); }}});
  // Each layout makes new buttons; a kept older one would no longer be the button on show.
  s->handle_next = buttons.back();
  s->handle->OnSubmitted = ui::SubmitTo(s->handle_next.get());
}

void RegisterAccount::ShowPassword(Steps* s) {
  std::vector<ui::ModalButton> buttons =
      Show(s, Step::kPassword,
           {RegisterText(ui::Tr("register_password_text")), RegisterEntry(s->password), RegisterEntry(s->repeat),
            RegisterProblem(&s->password_problem)},
           {ui::ModalAction{ui::Tr("register_back"), ui::Importance::Medium, 0, false, [this, s] { ShowHandle(s); }},
            ui::ModalAction{ui::Tr("register_next"), ui::Importance::High, 0, false,
                            [this, s] { CheckPassword(s); }}});
  // Return submits from the second entry only, when both can have been filled in.
  s->repeat->OnSubmitted = ui::SubmitTo(buttons.back().get());
  s->password->RequestFocus();
}

void RegisterAccount::ShowWords(Steps* s) {
  // Begun once per wizard. Going back and forward again shows the same words, so what the user
  // already wrote down stays right.
  if (!s->reg) s->reg = presenter_->Registrar().Begin();
  // Checked before the words are read: a registration with a problem cannot be carried on, so the
  // wizard ends with a message.
  if (const Error& problem = s->reg->Problem()) {
    End(s, errors::Is(problem, consts::ErrRegistrationAnswerUnknown) ? ui::Tr("native_operation_pending")
                                                                      : ui::Tr("account_request_failed"));
    return;
  }
  ui::WordGrid grid = ui::RecoveryWords(presenter_->Words(*s->reg).Words);
  Show(s, Step::kWords,
       {RegisterText(ui::Tr("register_words_text")), [grid = std::move(grid)] { ui::DrawWordGrid(grid); },
        RegisterText(ui::Tr("register_words_warning"))},
       {ui::ModalAction{ui::Tr("register_back"), ui::Importance::Medium, 0, false, [this, s] { ShowPassword(s); }},
        ui::ModalAction{ui::Tr("register_words_written"), ui::Importance::High, 0, false,
                        [this, s] { ShowAnswers(s); }}});
}

// Makes fresh, empty entries, unlike LayoutAnswers, which keeps those that exist along with their
// text.
void RegisterAccount::ShowAnswers(Steps* s) {
  const RegistrationWords words = presenter_->Words(*s->reg);
  std::vector<int> asked(words.Ask.begin(), words.Ask.end());
  // The positions are put in rising order to match the written list: 17, 3, 9 becomes 3, 9, 17.
  std::sort(asked.begin(), asked.end());
  for (const ui::EntryRef& e : s->answers) e->Wipe();
  s->answers.clear();
  for (const ui::WordAnswer& answer : ui::WordAnswers(asked)) {
    s->answers.push_back(ui::Entry::New(ui::Tr("register_word_n", {{"N", std::to_string(answer.position)}})));
  }
  // LayoutAnswers keeps the label as it is, so a message from an earlier visit has to be cleared
  // here.
  s->answers_problem = ui::Problem();
  LayoutAnswers(s);
  if (!s->answers.empty()) s->answers.front()->RequestFocus();
}

// Called when the step opens, when a creation starts and when it returns. The buttons follow the
// registering and unsettled flags, so those must be set before the call. The entries are reused,
// so a mistyped word can be corrected in place.
void RegisterAccount::LayoutAnswers(Steps* s) {
  std::vector<ui::Body> rows = {RegisterText(ui::Tr("register_answers_text"))};
  for (const ui::EntryRef& e : s->answers) rows.push_back(RegisterEntry(e));
  rows.push_back(RegisterProblem(&s->answers_problem));
  std::vector<ui::ModalAction> actions;
  if (!s->unsettled) {
    // Not while a creation runs: its outcome belongs to this step.
    actions.push_back(ui::ModalAction{ui::Tr("register_back"), ui::Importance::Medium, 0, s->registering,
                                      [this, s] { ShowWords(s); }});
  }
  actions.push_back(ui::ModalAction{ui::Tr("register_create"), ui::Importance::High, 0, s->registering,
                                    [this, s] { Register(s); }});
  std::vector<ui::ModalButton> buttons = Show(s, Step::kAnswers, std::move(rows), std::move(actions));
  s->confirm = buttons.back();
  if (!s->answers.empty()) s->answers.back()->OnSubmitted = ui::SubmitTo(s->confirm.get());
}

void RegisterAccount::CheckHandle(Steps* s) {
  // Return in the handle entry leads here as well as the button, so the flag is tested besides
  // disabling the button.
  if (s->checking) return;
  // Checked locally first, so an invalid signature costs no request. The second member of the
  // result says whether it is valid.
  if (!models::NormalizeSignature(s->signature->Text()).second) {
    ui::Say(s->handle_problem, ui::Tr("register_signature_invalid", {{"Max", kRegisterMaxSignature}}));
    return;
  }
  std::string handle = TrimmedText(*s->handle);
  s->checking = true;
  s->handle_next->disabled = true;
  // Weak references let the wizard and this object go away while the request runs. The presenter
  // and the post function are copied as strong values, since the background task uses them without
  // touching this object.
  std::weak_ptr<RegisterAccount> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak_steps = current_;
  std::shared_ptr<RegisterPresenter> presenter = presenter_;
  const std::function<bool(ui::UiTask)> post = post_;
  start_([presenter, post, weak_self, weak_steps, ctx = s->ctx, handle = std::move(handle)] {
    if (ctx.Err()) return;
    Result<usecases::PublicNameAvailability> got = presenter->Registrar().CheckHandle(ctx, handle);
    post([weak_self, weak_steps, got] {
      auto self = weak_self.lock();
      auto steps = weak_steps.lock();
      // Locking the wizard is not proof that it is open: closed_ keeps a closed one alive until
      // the next Open. The cancelled context and Current rule that case out.
      if (!self || !steps || steps->ctx.Err() || !self->Current(steps.get())) return;
      steps->checking = false;
      if (steps->handle_next) steps->handle_next->disabled = false;
      if (!got.ok() || *got != usecases::PublicNameAvailable) {
        // The availability given with an error is only a filler, because *got may be read only
        // when got is ok.
        ui::Say(steps->handle_problem, DescribeHandle(got.ok() ? *got : usecases::PublicNameAvailable,
                                                      got.ok() ? Error() : got.error(), *self->log_));
        return;
      }
      // Cleared so that coming Back to this step does not show an outdated message.
      steps->handle_problem = ui::Problem();
      self->ShowPassword(steps.get());
    });
  });
}

void RegisterAccount::CheckPassword(Steps* s) {
  if (s->password->Text() != s->repeat->Text()) {
    ui::Say(s->password_problem, ui::Tr("register_password_mismatch"));
    return;
  }
  // The handle and signature go in as typed; the presenter trims and normalises them before it
  // compares them with the password.
  const consts::PasswordWeakness verdict = presenter_->CheckPassword(
      std::string(s->password->Text()), std::string(s->handle->Text()), std::string(s->signature->Text()));
  if (verdict != consts::PasswordStrong) {
    ui::Say(s->password_problem, lib::DescribePassword(verdict));
    return;
  }
  s->password_problem = ui::Problem();
  ShowWords(s);
}

void RegisterAccount::Register(Steps* s) {
  if (s->registering || !s->reg) return;
  usecases::AccountRegisterForm form;
  form.Handle = TrimmedText(*s->handle);
  form.Signature = std::string(s->signature->Text());
  form.Password = std::string(s->password->Text());
  // Bounded by both sizes, so with fewer entries than answers the remaining answers stay empty.
  for (size_t i = 0; i < form.Answers.size() && i < s->answers.size(); ++i) {
    form.Answers[i] = std::string(s->answers[i]->Text());
  }
  // Set before LayoutAnswers, which reads it to disable Back and Create.
  s->registering = true;
  LayoutAnswers(s);

  std::weak_ptr<RegisterAccount> weak_self = weak_from_this();
  std::weak_ptr<Steps> weak_steps = current_;
  std::shared_ptr<RegisterPresenter> presenter = presenter_;
  const std::function<bool(ui::UiTask)> post = post_;
  // The form (with the password) lives in this one task and is wiped with it.
  auto held = std::shared_ptr<usecases::AccountRegisterForm>(
      new usecases::AccountRegisterForm(std::move(form)), [](usecases::AccountRegisterForm* f) {
        // The deleter covers the ways out that never reach the wipe below, such as a task that
        // finds its context cancelled. Sharing one form also means that copying the task does not
        // copy the password.
        models::WipeBuffer(f->Password);
        delete f;
      });
  start_([presenter, post, weak_self, weak_steps, ctx = s->ctx, reg = s->reg, held] {
    // A wizard closed before the task starts sends nothing.
    if (ctx.Err()) return;
    const Error err = presenter->Register(ctx, reg, *held);
    // Wiped as soon as the call is over, without waiting for the last reference to the form to go.
    models::WipeBuffer(held->Password);
    // These errors mean the account view was out of date when it offered a new account. Reloading
    // it here, off the UI thread, lets the menu stop offering one.
    if (errors::Is(err, consts::ErrAccountExists) || errors::Is(err, consts::ErrAccountDeleting)) {
      presenter->Account().Reload(ctx);
    }
    const bool unsettled = presenter->Unsettled(*reg);
    post([weak_self, weak_steps, err, unsettled] {
      auto self = weak_self.lock();
      auto steps = weak_steps.lock();
      if (!self || !steps || steps->ctx.Err() || !self->Current(steps.get())) return;
      steps->registering = false;
      steps->unsettled = unsettled;
      // Must come before Registered, which may move to another step or hide the dialog; the other
      // way round, this layout would pull the user back to step 4.
      self->LayoutAnswers(steps.get());
      self->Registered(steps.get(), err);
    });
  });
}

// The first match wins. Outcomes that a new try cannot mend end the wizard, those tied to an entry
// lead to its step, and the rest leave a message on step 4, where Create can be pressed again.
void RegisterAccount::Registered(Steps* s, const Error& err) {
  using namespace consts;
  if (errors::As<AccountCommitPendingError>(err)) {
    End(s, entities::account::DescribeKeyChange("register account", err, *log_));
  } else if (errors::Is(err, ErrRecoveryWordsMismatch)) {
    ui::Say(s->answers_problem, ui::Tr("register_words_wrong"));
  } else if (errors::Is(err, ErrRegistrationAnswerUnknown)) {
    End(s, ui::Tr("native_operation_pending"));
  } else if (errors::Is(err, ErrHandleTaken)) {
    // The registration is kept, so after choosing another handle the user meets the same recovery
    // words.
    ui::Say(s->handle_problem, ui::Tr("handle_unavailable"));
    ShowHandle(s);
  } else if (errors::Is(err, ErrHandleInvalid) || errors::Is(err, ErrSignatureInvalid)) {
    ui::Say(s->handle_problem, ui::Tr("handle_malformed"));
    ShowHandle(s);
  } else if (errors::Is(err, ErrEncryptionPasswordWeak)) {
    ShowPassword(s);
  } else if (errors::Is(err, ErrAccountExists)) {
    End(s, ui::Tr("register_account_exists"));
  } else if (errors::Is(err, ErrAccountDeleting)) {
    End(s, ui::Tr("account_deleting"));
  } else if (errors::Is(err, ErrLibraryHeldByAccount)) {
    End(s, ui::Tr("register_library_held"));
  } else if (errors::As<ServiceBusyError>(err)) {
    ui::Say(s->answers_problem, ui::Tr("account_service_busy"));
  } else if (err) {
    log_->Error("register account",
                models::LogValue(models::LogFields{models::LogAttr{"err", models::LogValue(err.Message())}}));
    ui::Say(s->answers_problem, ui::Tr("account_request_failed"));
  } else {
    End(s, ui::Tr("register_done"));
  }
}

// Hides first, so the receiver of the text finds the wizard already closed. The dialog's OnClosed
// handler does the cleaning up.
void RegisterAccount::End(Steps* s, const std::string& text) {
  s->dialog.Hide();
  OnResult(text);
}

void RegisterAccount::Closed(Steps* s) {
  // Cancelled first, so a task that has not started yet stops and a result already posted is
  // dropped.
  s->cancel();
  s->password->Wipe();
  s->repeat->Wipe();
  for (const ui::EntryRef& e : s->answers) e->Wipe();
  // The keys are not touched here directly, because a creation may still be using them; the
  // presenter chooses the moment.
  if (s->reg) presenter_->Abandon(s->reg);
  // This runs inside a handler of s's own dialog, so dropping the last reference would destroy the
  // dialog under its caller. The move also leaves current_ null, which lets Open start a new
  // wizard.
  if (current_.get() == s) closed_ = std::move(current_);
}

void RegisterAccount::Escape() {
  // Left to the dialog to decide, whereas Close hides it in any case.
  if (current_) current_->dialog.Escape();
}

void RegisterAccount::Close() {
  if (current_) current_->dialog.Hide();
}

bool RegisterAccount::Current(const Steps* s) const { return current_.get() == s && s->dialog.Visible(); }

RegisterAccount::Step RegisterAccount::CurrentStep() const {
  if (!current_ || !current_->dialog.Visible()) return Step::kClosed;
  return current_->step;
}
// The pointers from these accessors are borrowed: the next Open after a close frees what they
// point to. Those from AnswerEntries can end sooner, when step 4 is opened anew.
ui::Modal* RegisterAccount::Dialog() const { return current_ ? &current_->dialog : nullptr; }
ui::Entry* RegisterAccount::HandleEntry() const { return current_ ? current_->handle.get() : nullptr; }
ui::Entry* RegisterAccount::SignatureEntry() const { return current_ ? current_->signature.get() : nullptr; }
ui::Entry* RegisterAccount::PasswordEntry() const { return current_ ? current_->password.get() : nullptr; }
ui::Entry* RegisterAccount::RepeatEntry() const { return current_ ? current_->repeat.get() : nullptr; }
std::vector<ui::Entry*> RegisterAccount::AnswerEntries() const {
  std::vector<ui::Entry*> out;
  if (current_) {
    for (const ui::EntryRef& e : current_->answers) out.push_back(e.get());
  }
  return out;
}
// Null on the words step too, which has no label because nothing is typed there.
const ui::ProblemLabel* RegisterAccount::Problem() const {
  if (!current_) return nullptr;
  switch (current_->step) {
    case Step::kHandle:
      return &current_->handle_problem;
    case Step::kPassword:
      return &current_->password_problem;
    case Step::kAnswers:
      return &current_->answers_problem;
    default:
      return nullptr;
  }
}
std::shared_ptr<usecases::AccountRegistration> RegisterAccount::Registration() const {
  return current_ ? current_->reg : nullptr;
}

// The object has to be owned by a shared_ptr: otherwise weak_from_this gives an empty reference,
// the menu action does nothing and background results are dropped.
std::shared_ptr<RegisterAccount> NewRegisterAccount(RegisterHost host, std::shared_ptr<RegisterPresenter> presenter,
                                                    std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<RegisterAccount>(std::move(host), std::move(presenter), std::move(log));
}

}  // namespace hollvane::features::register_account
