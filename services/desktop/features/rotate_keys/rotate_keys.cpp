/*
 * Runs two dialogs over the account's keys: a five-step wizard that replaces them, and a mismatch
 * dialog that signs in again to take over newer ones. The wizard goes from warning to password,
 * words, answers and commit, each step swapping the content of one modal held by a Flow. Password
 * check, commit and sync run in the background on a strong hold of their dialog's state and come
 * back to the UI thread in Checked, Committed and Synced. Those must first see whether the dialog
 * was closed meanwhile, since closing does not wait for them.
 */
#include "services/desktop/features/rotate_keys/rotate_keys.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <tuple>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/entities/account/key_change_messages.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::rotate_keys {
namespace {

constexpr float kRotateRowGap = 12;
constexpr float kRotateAnswerGap = 8;

// The row owns its text, because it is drawn long after the call that built it has returned.
ui::Body RotateParagraph(std::string text) {
  return [text = std::move(text)] { ui::ModalParagraph(text); };
}
// Captures the label and not its text, so a later ui::Say on the same label shows without building
// the step again.
ui::Body RotateProblem(const ui::ProblemRef& problem) {
  return [problem] { ui::DrawProblem(*problem); };
}
// Any character counts, spaces included: passwords and words are taken as typed.
std::function<bool()> RotateAllTyped(const std::vector<ui::EntryRef>& entries) {
  // Weak holds do not keep the entries of a replaced step alive; one that is gone counts as not
  // typed.
  std::vector<std::weak_ptr<ui::Entry>> weak(entries.begin(), entries.end());
  return [weak] {
    for (const auto& w : weak) {
      auto e = w.lock();
      if (!e || e->Text().empty()) return false;
    }
    // An empty list must not enable a button. With three entries, two filled and one empty, the
    // loop has already returned false.
    return !weak.empty();
  };
}
// Return in `entry` taps the button while it is enabled.
void RotateSubmitWith(const ui::EntryRef& entry, const ui::ModalButton& button) {
  std::weak_ptr<ui::ButtonModel> weak = button;
  entry->OnSubmitted = [weak](std::string_view text) {
    if (auto b = weak.lock()) ui::SubmitTo(b.get())(text);
  };
}
// Two different errors both mean that the typed password was refused; callers answer them with a
// password message instead of the general one.
bool WrongCurrentPassword(const Error& err) {
  return errors::Is(err, consts::ErrEncryptionPasswordWrong) || errors::Is(err, consts::ErrOpaqueCredentialsInvalid);
}

}  // namespace

// One open wizard. The modal's handlers refer to it weakly; a running
// commit holds it.
struct RotateKeys::Flow {
  explicit Flow(ui::OverlayStack* window)
      : modal(std::make_shared<ui::Modal>(ui::Tr("rotate_keys_wizard_title"), window)) {
    // Each wizard gets its own context, so closing one cancels only its own password check.
    std::tie(ctx, cancel) = Context::Background().WithCancel();
  }
  ~Flow() {
    // Open creates the Flow before it assigns the keys, so they may still be null here. This also
    // covers a wizard whose owner went away while background work held it.
    if (keys) keys->Forget();
    models::WipeBuffer(password);
  }

  std::shared_ptr<ui::Modal> modal;
  std::shared_ptr<usecases::AccountRotateKeys> keys;
  std::string password;  // confirmed on step 2; wiped when the wizard closes
  ui::EntryRef password_entry;
  std::vector<ui::EntryRef> answers;  // made anew on each visit of step 4
  ui::ProblemRef problem = std::make_shared<ui::ProblemLabel>();
  std::vector<int> ask;  // taken from the keys on the first visit of step 4
  std::shared_ptr<ui::ButtonModel> forgot;
  std::vector<ui::ModalButton> password_buttons;  // step 2's Back and Confirm
  std::shared_ptr<ui::LoadingBar> progress = std::make_shared<ui::LoadingBar>(0);
  // The password check of step 2: cancelled when the wizard closes.
  Context ctx;
  Context::CancelFunc cancel;
  Step step = Step::kWarning;
  // The three flags are changed on the UI thread. checking and sending span one background call
  // each and decide who forgets the keys; closed is never reset, since a new wizard gets a new
  // Flow.
  bool checking = false;
  bool sending = false;
  bool closed = false;
};

// One open mismatch dialog.
struct RotateKeys::Mismatch {
  Mismatch(ui::OverlayStack* window, std::string handle, uint32_t epoch)
      : modal(std::make_shared<ui::Modal>(ui::Tr("mismatch_title"), window)), handle(std::move(handle)), epoch(epoch) {}

  std::shared_ptr<ui::Modal> modal;
  const std::string handle;
  // Fixed when the dialog opens, so the warning and the message after a sync name the same epoch.
  const uint32_t epoch;
  ui::EntryRef password = ui::Entry::NewPassword();
  ui::ProblemRef problem = std::make_shared<ui::ProblemLabel>();
  ui::ModalButton sync;
  bool syncing = false;
  bool closed = false;
};

RotateKeys::RotateKeys(std::shared_ptr<RotatePresenter> presenter,
                       std::shared_ptr<const entities::account::AttemptCheck> check, ui::OverlayStack* window,
                       std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), check_(std::move(check)), window_(window), log_(std::move(log)) {}

RotateKeys::~RotateKeys() = default;

std::shared_ptr<RotateKeys> NewRotateKeys(std::shared_ptr<RotatePresenter> presenter,
                                          std::shared_ptr<const entities::account::AttemptCheck> check,
                                          ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<RotateKeys>(std::move(presenter), std::move(check), window, std::move(log));
}

std::vector<ui::MenuItem> RotateKeys::MenuItems() {
  if (!presenter_->Wanted()) return {};
  return {ui::MenuItemOpening(ui::Tr("account_security_rotate_keys"), weak_from_this())};
}

// Leaves both flow_ and mismatch_ empty, which is why the accessors below can look at the wizard
// first and then at the mismatch dialog.
void RotateKeys::CloseCurrent() {
  if (flow_) {
    // The local hold keeps the wizard alive through Hide, whose close handler may already move
    // flow_ away. The comparison then fails and the move is not done twice; otherwise it is done
    // here.
    std::shared_ptr<Flow> f = flow_;
    f->modal->Hide();
    if (flow_ == f) closed_flow_ = std::move(flow_);
  }
  if (mismatch_) {
    std::shared_ptr<Mismatch> m = mismatch_;
    m->modal->Hide();
    if (mismatch_ == m) closed_mismatch_ = std::move(mismatch_);
  }
}

// ---- The wizard -----------------------------------------------------------------

void RotateKeys::Open() {
  CloseCurrent();
  auto f = std::make_shared<Flow>(window_);
  // The keys and words are made once for each wizard, so going back and forth between steps shows
  // the same words.
  f->keys = std::make_shared<usecases::AccountRotateKeys>(presenter_->Begin());
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  std::weak_ptr<Flow> weak = f;
  f->modal->OnClosed = [weak_self, weak] {
    auto f = weak.lock();
    if (!f) return;
    f->closed = true;
    // Stops only a running password check; a commit uses a context of its own and goes on.
    f->cancel();
    // While a check or a commit runs the use case owns the keys; its result
    // forgets them.
    if (!f->sending && !f->checking) f->keys->Forget();
    models::WipeBuffer(f->password);
    if (f->password_entry) f->password_entry->Wipe();
    for (const ui::EntryRef& e : f->answers) e->Wipe();
    auto self = weak_self.lock();
    // Another dialog may have taken the place by now, so only this wizard is moved. closed_flow_
    // keeps it alive after its handler returns, until the next closed wizard replaces it.
    if (self && self->flow_ == f) self->closed_flow_ = std::move(self->flow_);
  };
  // Escape leaves the wizard, except while the commit runs.
  f->modal->OnDismiss = [weak] {
    auto f = weak.lock();
    if (f && !f->sending) f->modal->Hide();
  };
  flow_ = f;
  ShowWarning(f);
  f->modal->Show();
}

// Every step goes through here: it records the step, puts the subtitle above the rows and swaps
// the modal's content. The buttons come back in the order of the actions, and callers rely on the
// confirming one being last.
std::vector<ui::ModalButton> RotateKeys::ShowStep(const std::shared_ptr<Flow>& f, Step step, const char* subtitle,
                                                  std::vector<ui::Body> rows, std::vector<ui::ModalAction> actions) {
  f->step = step;
  // The keyboard leaves the entries of the step before: their edit state
  // would otherwise come back over their text when they are drawn again.
  if (ImGui::GetCurrentContext() != nullptr) ImGui::ClearActiveID();
  rows.insert(rows.begin(), [text = ui::Tr(subtitle)] { (void)ui::Text(text, ui::ColorTextMuted, false, 12); });
  f->modal->SetTitle(ui::Tr("rotate_keys_wizard_title"));
  std::vector<ui::ModalButton> buttons =
      f->modal->SetContent([rows = std::move(rows)] { ui::Col(kRotateRowGap, rows); }, std::move(actions));
  f->modal->Refit();
  return buttons;
}

void RotateKeys::ShowWarning(const std::shared_ptr<Flow>& f) {
  // The flow owns the modal and the modal owns these handlers, so a strong capture would be a
  // cycle that never frees the keys. The other steps capture weakly for the same reason.
  std::weak_ptr<Flow> weak = f;
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  ShowStep(f, Step::kWarning, "rotate_keys_step1_subtitle",
           {[title = ui::Tr("rotate_keys_step1_warning_title"), text = ui::Tr("rotate_keys_step1_warning_text")] {
              ui::WarningBanner(title, text, false);
            },
            RotateParagraph(ui::Tr("rotate_keys_step1_info_text"))},
           {ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 0, false,
                            [weak] {
                              if (auto f = weak.lock()) f->modal->Hide();
                            }},
            ui::ModalAction{ui::Tr("rotate_keys_step1_btn_continue"), ui::Importance::High, 0, false,
                            [weak_self, weak] {
                              auto self = weak_self.lock();
                              auto f = weak.lock();
                              if (self && f) self->ShowPassword(f);
                            }}});
}

// Serves the first visit, the way back from the words and a refused password alike. Entry, problem
// label and forgot button are made anew each time, so references to the earlier ones no longer
// reach what is shown.
void RotateKeys::ShowPassword(const std::shared_ptr<Flow>& f) {
  std::weak_ptr<Flow> weak = f;
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  const std::string handle = presenter_->Account().View().Handle();
  if (f->password_entry) f->password_entry->Wipe();
  f->password_entry = ui::Entry::NewPassword();
  // Only a password that was submitted is filled in again. One that was typed and then left with
  // Back is wiped above and has to be typed once more.
  if (!f->password.empty()) f->password_entry->SetText(f->password);
  f->problem = std::make_shared<ui::ProblemLabel>();
  f->forgot = std::make_shared<ui::ButtonModel>();
  f->forgot->text = ui::Tr("rotate_keys_step2_forgot");
  f->forgot->importance = ui::Importance::Low;
  f->forgot->on_tapped = [weak_self, weak, handle] {
    auto self = weak_self.lock();
    // The local hold keeps the flow alive while Hide runs the close handler. Hiding comes first,
    // so the wizard is already gone when OnForgot opens something else.
    auto f = weak.lock();
    if (!self || !f) return;
    f->modal->Hide();  // the keys are forgotten with it
    if (self->OnForgot) self->OnForgot(handle);
  };
  std::vector<ui::ModalButton> buttons = ShowStep(
      f, Step::kPassword, "rotate_keys_step2_subtitle",
      {[heading = ui::Tr("rotate_keys_step2_heading", {{"Handle", handle}})] { ui::ModalHeading(heading); },
       RotateParagraph(ui::Tr("rotate_keys_step2_summary")), RotateParagraph(ui::Tr("rotate_keys_step2_hint")),
       ui::ModalField(ui::Tr("rotate_keys_step2_field_password"), f->password_entry),
       [b = f->forgot] {
         if (ui::DrawButton(*b)) {
           // Runs a copy of the handler, so the call does not depend on the button keeping it
           // while the dialog closes.
           std::function<void()> tap = b->on_tapped;
           if (tap) tap();
         }
       },
       RotateParagraph(ui::Tr("rotate_keys_step2_forgot_hint")),
       [weak] {
         // Looked up on each draw, so the line comes and goes with the flag without new content.
         auto f = weak.lock();
         if (f && f->checking) (void)ui::Text(ui::Tr("rotate_keys_step2_checking"), ui::ColorTextMuted, false, 13);
       },
       RotateProblem(f->problem)},
      {ui::ModalAction{ui::Tr("btn_back"), ui::Importance::Medium, 0, false,
                       [weak_self, weak] {
                         auto self = weak_self.lock();
                         auto f = weak.lock();
                         if (self && f) self->ShowWarning(f);
                       }},
       ui::ModalAction{ui::Tr("rotate_keys_step2_btn_confirm"), ui::Importance::High, 0, true, [weak_self, weak] {
                         auto self = weak_self.lock();
                         auto f = weak.lock();
                         if (self && f) self->CheckPassword(f);
                       }}});
  // Kept so that CheckPassword can disable Back as well as Confirm; leaving the step during a
  // check would let the result replace whatever step is shown by then.
  f->password_buttons = buttons;
  ui::EnableWhen(
      buttons.back(),
      [weak, typed = RotateAllTyped({f->password_entry})] {
        auto f = weak.lock();
        // The checking flag is part of the condition, so the button does not come back while a
        // check is still running.
        return f && !f->checking && typed();
      },
      {f->password_entry});
  RotateSubmitWith(f->password_entry, buttons.back());
  f->password_entry->RequestFocus();
}

// Hands the password to the service in the background, with Checked taking the answer. Going
// forward again after Back passes through here too, so the words always follow a fresh check.
void RotateKeys::CheckPassword(const std::shared_ptr<Flow>& f) {
  if (f->checking || f->sending || f->password_entry->Text().empty()) return;
  models::WipeBuffer(f->password);
  // Kept in the flow for the commit two steps later, when the entry it came from is no longer
  // shown.
  f->password = std::string(f->password_entry->Text());
  f->checking = true;
  for (const ui::ModalButton& b : f->password_buttons) b->disabled = true;
  f->forgot->disabled = true;
  f->problem->visible = false;
  // The copy handed to the background is wiped there once the check returns.
  auto password = std::make_shared<models::SecretBytes>(f->password);
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  // The strong hold of the flow keeps the keys alive for Prove even if the wizard is closed; the
  // weak one lets the answer be dropped if the owner is gone.
  lib::StartInBackground([presenter = presenter_, weak_self, f, password]() mutable {
    std::string current(password->view());
    const Error err = presenter->Prove(f->ctx, *f->keys, current);
    models::WipeBuffer(current);
    password->Clear();
    (void)ui::RunOnUiThread([weak_self, f = std::move(f), err] {
      if (auto self = weak_self.lock()) self->Checked(f, err);
    });
  });
}

// Ends a password check on the UI thread and picks the next step from its error: the words on
// success, otherwise the password step again with a reason.
void RotateKeys::Checked(const std::shared_ptr<Flow>& f, const Error& err) {
  f->checking = false;
  if (f->closed) {
    // The close handler left the keys alone because the check was still using them, so forgetting
    // them falls to this point.
    f->keys->Forget();
    return;
  }
  if (!err) {
    // The words are shown only for a password the service took.
    ShowWords(f);
    return;
  }
  // Must come before the message: ShowPassword replaces the problem label, and text put on the old
  // one would never be seen. It also brings back enabled buttons.
  ShowPassword(f);
  if (WrongCurrentPassword(err) || errors::Is(err, consts::ErrReauthenticationRequired)) {
    ui::Say(*f->problem, ui::Tr("reauth_wrong"));
  } else {
    ui::Say(*f->problem, entities::account::DescribeKeyChange("rotate keys", err, *log_));
  }
}

void RotateKeys::ShowWords(const std::shared_ptr<Flow>& f) {
  std::weak_ptr<Flow> weak = f;
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  ShowStep(f, Step::kWords, "rotate_keys_step3_subtitle",
           {RotateParagraph(ui::Tr("rotate_keys_step3_hint")),
            [grid = ui::RecoveryWords(f->keys->Words())] { ui::DrawWordGrid(grid); },
            [text = ui::Tr("rotate_keys_step3_warning")] { ui::WarningBanner("", text, false); }},
           {ui::ModalAction{ui::Tr("btn_back"), ui::Importance::Medium, 0, false,
                            [weak_self, weak] {
                              auto self = weak_self.lock();
                              auto f = weak.lock();
                              if (self && f) self->ShowPassword(f);
                            }},
            ui::ModalAction{ui::Tr("rotate_keys_step3_btn_written"), ui::Importance::High, 0, false,
                            [weak_self, weak] {
                              auto self = weak_self.lock();
                              auto f = weak.lock();
                              if (self && f) self->ShowAnswers(f);
                            }}});
}

// Builds one entry for each asked position. It is also the way back after a failed commit, where
// the same positions are asked again but the answers have to be retyped.
void RotateKeys::ShowAnswers(const std::shared_ptr<Flow>& f) {
  std::weak_ptr<Flow> weak = f;
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  if (f->ask.empty()) f->ask.assign(f->keys->Ask().begin(), f->keys->Ask().end());
  // Wiped before the list is cleared, as clearing only drops this hold on them.
  for (const ui::EntryRef& e : f->answers) e->Wipe();
  f->answers.clear();
  for (const ui::WordAnswer& answer : ui::WordAnswers(f->ask)) {
    f->answers.push_back(ui::Entry::New(ui::Tr("register_word_n", {{"N", std::to_string(answer.position)}})));
  }
  f->problem = std::make_shared<ui::ProblemLabel>();
  std::vector<ui::Body> entries;
  for (const ui::EntryRef& e : f->answers) entries.push_back([e] { e->Draw(ui::AvailableWidth()); });
  std::vector<ui::ModalButton> buttons = ShowStep(
      f, Step::kAnswers, "rotate_keys_step4_subtitle",
      {RotateParagraph(ui::Tr("rotate_keys_step4_hint")),
       [entries = std::move(entries)] { ui::Col(kRotateAnswerGap, entries); }, RotateProblem(f->problem)},
      {ui::ModalAction{ui::Tr("btn_back"), ui::Importance::Medium, 0, false,
                       [weak_self, weak] {
                         auto self = weak_self.lock();
                         auto f = weak.lock();
                         if (self && f) self->ShowWords(f);
                       }},
       ui::ModalAction{ui::Tr("rotate_keys_step4_btn_rotate"), ui::Importance::Danger, 0, true, [weak_self, weak] {
                         auto self = weak_self.lock();
                         auto f = weak.lock();
                         if (self && f) self->Commit(f);
                       }}});
  ui::EnableWhen(buttons.back(), RotateAllTyped(f->answers), f->answers);
  // Return submits from the last entry only. The check also keeps front and back from being called
  // on an empty list.
  if (!f->answers.empty()) {
    RotateSubmitWith(f->answers.back(), buttons.back());
    f->answers.front()->RequestFocus();
  }
}

// The step has no way out: its single button does nothing, and Escape is ignored because Commit
// sets sending before it calls this.
void RotateKeys::ShowCommit(const std::shared_ptr<Flow>& f) {
  f->progress->Start();
  ShowStep(f, Step::kCommit, "rotate_keys_step5_subtitle",
           {[bar = f->progress] { bar->Draw(); },
            [text = ui::Tr("rotate_keys_step5_status")] { (void)ui::Text(text, ui::ColorText, true, 13); },
            RotateParagraph(ui::Tr("rotate_keys_step5_detail"))},
           {ui::ModalAction{ui::Tr("rotate_keys_step5_waiting"), ui::Importance::Medium, 0, true, [] {}}});
}

// Compares the answers here first, so a slip in copying costs no network call, then runs the
// rotation in the background with Committed taking the result.
void RotateKeys::Commit(const std::shared_ptr<Flow>& f) {
  if (f->sending) return;
  const std::vector<std::string>& words = f->keys->Words();
  for (size_t i = 0; i < f->answers.size() && i < f->ask.size(); ++i) {
    const int position = f->ask[i];
    // Positions count from 1: position 5 is compared with words[4]. One outside the list is not
    // judged here, and its answer still goes along with the others to the use case.
    if (position < 1 || static_cast<size_t>(position) > words.size()) continue;
    if (f->answers[i]->Text() != words[static_cast<size_t>(position - 1)]) {
      ui::Say(*f->problem, ui::Tr("register_words_wrong"));
      f->modal->Refit();
      return;
    }
  }
  std::array<std::string, 3> answers;
  for (size_t i = 0; i < answers.size() && i < f->answers.size(); ++i) answers[i] = std::string(f->answers[i]->Text());
  // Set before the step changes: from here on a second tap returns early, and the close handler
  // leaves the keys to Committed.
  f->sending = true;
  ShowCommit(f);
  // Read before the rotation starts, because the view is reloaded afterwards and may already show
  // the new epoch. With 3 in the view the success message says 4, where adding 1 later could give
  // 5.
  const uint32_t epoch = presenter_->Epoch() + 1;
  // The copy handed to the background is wiped there once the rotation returns.
  auto password = std::make_shared<models::SecretBytes>(f->password);
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  lib::StartInBackground([presenter = presenter_, weak_self, f, password, answers, epoch]() mutable {
    std::string current(password->view());
    // Not the wizard's to cancel: once begun, the change is left to finish.
    const Error err = presenter->Rotate(Context::Background(), *f->keys, current, answers);
    models::WipeBuffer(current);
    password->Clear();
    // The UI thread takes the last hold of the wizard, so it ends there.
    (void)ui::RunOnUiThread([weak_self, f = std::move(f), err, epoch] {
      if (auto self = weak_self.lock()) self->Committed(f, err, epoch);
    });
  });
}

// Ends the commit on the UI thread. Success closes the wizard and reports; a failure returns to
// the step where the user can mend it, with the same keys and words still in use.
void RotateKeys::Committed(const std::shared_ptr<Flow>& f, const Error& err, uint32_t epoch) {
  f->sending = false;
  f->progress->Stop();
  if (f->closed) {
    // The close handler skipped this while the commit was running.
    f->keys->Forget();
    // Replaced by another dialog meanwhile: a success is still the owner's news.
    if (!err) OnResult(ui::Tr("rotate_keys_toast", {{"Epoch", std::to_string(epoch)}}));
    return;
  }
  if (!err) {
    // sending was cleared above, so the close handler run by Hide now forgets the keys itself.
    f->modal->Hide();
    OnResult(ui::Tr("rotate_keys_toast", {{"Epoch", std::to_string(epoch)}}));
    return;
  }
  if (errors::Is(err, consts::ErrRecoveryWordsMismatch)) {
    // In each of these branches the step is shown first, since it makes a new problem label for
    // the message to go on.
    ShowAnswers(f);
    ui::Say(*f->problem, ui::Tr("register_words_wrong"));
  } else if (WrongCurrentPassword(err) || errors::Is(err, consts::ErrReauthenticationRequired)) {
    ShowPassword(f);
    ui::Say(*f->problem, ui::Tr("reauth_wrong"));
  } else {
    ShowAnswers(f);
    ui::Say(*f->problem, entities::account::DescribeKeyChange("rotate keys", err, *log_));
  }
  f->modal->Refit();
}

// ---- The mismatch dialog ----------------------------------------------------------

void RotateKeys::OpenMismatch(const std::string& handle, uint32_t epoch) {
  if ((flow_ && flow_->modal->Visible()) || (mismatch_ && mismatch_->modal->Visible())) return;
  // Nothing is visible at this point, so this only clears away a dialog that is hidden but still
  // held.
  CloseCurrent();
  auto m = std::make_shared<Mismatch>(window_, handle, epoch);
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  std::weak_ptr<Mismatch> weak = m;
  m->modal->OnClosed = [weak_self, weak] {
    auto m = weak.lock();
    if (!m) return;
    m->closed = true;
    m->password->Wipe();
    auto self = weak_self.lock();
    // As with the wizard, the closed dialog is parked and not freed, because this handler belongs
    // to its modal.
    if (self && self->mismatch_ == m) self->closed_mismatch_ = std::move(self->mismatch_);
  };
  std::vector<ui::Body> rows = {
      [title = ui::Tr("mismatch_warning_title"),
       text = ui::Tr("mismatch_warning", {{"Epoch", std::to_string(epoch)}})] { ui::WarningBanner(title, text, false); },
      RotateParagraph(ui::Tr("mismatch_text", {{"Handle", handle}})),
      ui::ModalField(ui::Tr("mismatch_field_password"), m->password), RotateProblem(m->problem)};
  std::vector<ui::ModalButton> buttons = m->modal->SetContent(
      [rows = std::move(rows)] { ui::Col(kRotateRowGap, rows); },
      {ui::ModalAction{ui::Tr("mismatch_btn_logout"), ui::Importance::Medium, 0, false,
                       [weak_self, weak] {
                         auto self = weak_self.lock();
                         auto m = weak.lock();
                         if (!self || !m) return;
                         // Hidden before OnSignOut runs, so the password entry is wiped and the
                         // dialog is gone by the time the shell acts.
                         m->modal->Hide();
                         if (self->OnSignOut) self->OnSignOut();
                       }},
       ui::ModalAction{ui::Tr("mismatch_btn_sync"), ui::Importance::High, 0, true, [weak_self, weak] {
                         auto self = weak_self.lock();
                         auto m = weak.lock();
                         if (self && m) self->Sync(m);
                       }}});
  m->sync = buttons.back();
  ui::EnableWhen(
      m->sync,
      [weak, typed = RotateAllTyped({m->password})] {
        auto m = weak.lock();
        return m && !m->syncing && typed();
      },
      {m->password});
  RotateSubmitWith(m->password, m->sync);
  mismatch_ = m;
  m->modal->Show();
  m->modal->Refit();
  m->password->RequestFocus();
}

// Signs in again in the background for the handle the dialog was opened with. Closing the dialog
// does not cancel this, so the account view can be updated even when Synced has nothing left to
// show.
void RotateKeys::Sync(const std::shared_ptr<Mismatch>& m) {
  if (m->syncing || m->password->Text().empty()) return;
  m->syncing = true;
  // Disabled directly as well, for the time until the enabling condition is asked again.
  m->sync->disabled = true;
  auto password = std::make_shared<models::SecretBytes>(m->password->Text());
  std::weak_ptr<RotateKeys> weak_self = weak_from_this();
  lib::StartInBackground([presenter = presenter_, weak_self, m, password]() mutable {
    std::string typed(password->view());
    const Error err = presenter->SyncEpoch(Context::Background(), m->handle, typed);
    models::WipeBuffer(typed);
    password->Clear();
    (void)ui::RunOnUiThread([weak_self, m = std::move(m), err] {
      if (auto self = weak_self.lock()) self->Synced(m, err);
    });
  });
}

// Ends the sync on the UI thread: success closes the dialog and reports, a failure stays on it so
// that the password can be corrected.
void RotateKeys::Synced(const std::shared_ptr<Mismatch>& m, const Error& err) {
  m->syncing = false;
  // The button returns only if there is text to send; after a close the entry is wiped, so it
  // stays disabled.
  m->sync->disabled = m->password->Text().empty();
  if (m->closed) return;
  if (!err) {
    // Hide may move mismatch_ away, but the epoch is still read from m, which the caller holds.
    m->modal->Hide();
    OnResult(ui::Tr("rotate_keys_toast", {{"Epoch", std::to_string(m->epoch)}}));
    return;
  }
  if (WrongCurrentPassword(err)) {
    ui::Say(*m->problem, ui::Tr("mismatch_wrong_password"));
  } else {
    // The error's own text goes to the log only; the dialog shows a general message.
    log_->Error("sync account keys",
                models::LogValue(models::LogFields{models::LogAttr{"err", models::LogValue(err.Message())}}));
    ui::Say(*m->problem, ui::Tr("mismatch_sync_error"));
  }
  m->modal->Refit();
}

// ---- For the shell and tests --------------------------------------------------------

RotateKeys::Step RotateKeys::CurrentStep() const {
  if (flow_ && flow_->modal->Visible()) return flow_->step;
  if (mismatch_ && mismatch_->modal->Visible()) return Step::kMismatch;
  return Step::kClosed;
}
ui::Modal* RotateKeys::Dialog() const {
  // Does not ask for visibility. It turns null on closing because the close handler empties flow_
  // or mismatch_.
  if (flow_) return flow_->modal.get();
  return mismatch_ ? mismatch_->modal.get() : nullptr;
}
ui::Entry* RotateKeys::PasswordEntry() const {
  // While a wizard is held the answer comes from it alone, and is null outside the password step
  // even though the last entry still exists.
  if (flow_) return flow_->step == Step::kPassword ? flow_->password_entry.get() : nullptr;
  return mismatch_ ? mismatch_->password.get() : nullptr;
}
std::vector<ui::Entry*> RotateKeys::AnswerEntries() const {
  std::vector<ui::Entry*> out;
  if (flow_ && flow_->step == Step::kAnswers) {
    for (const ui::EntryRef& e : flow_->answers) out.push_back(e.get());
  }
  return out;
}
const ui::ProblemLabel* RotateKeys::Problem() const {
  // The label changes with each visit to the password or answers step, so a pointer taken earlier
  // should not be kept.
  if (flow_) return flow_->problem.get();
  return mismatch_ ? mismatch_->problem.get() : nullptr;
}
bool RotateKeys::Checking() const { return flow_ && flow_->checking; }
ui::ButtonModel* RotateKeys::ForgotButton() const {
  return flow_ && flow_->step == Step::kPassword ? flow_->forgot.get() : nullptr;
}
std::vector<std::string> RotateKeys::Words() const { return flow_ ? flow_->keys->Words() : std::vector<std::string>{}; }
// Empty until the answers step has been visited once, as the positions are taken from the keys
// there.
std::vector<int> RotateKeys::Asked() const { return flow_ ? flow_->ask : std::vector<int>{}; }

}  // namespace hollvane::features::rotate_keys
