/*
 * Runs the password recovery dialog. OpenFor builds it, Restore checks the input and starts the
 * recovery in the background, Finished turns the outcome into a message, a result page or a
 * callback, and Closed cancels and wipes. The state of one opening lives in an OpenDialog, held by
 * open_ while it is current and by closed_ afterwards. Widgets and state are touched on the UI
 * thread, while the background task works on its own copies of the secrets and posts its error
 * back.
 */
#include "services/desktop/features/recover_password/recover_password.h"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/context.h"
#include "services/desktop/entities/account/key_change_messages.h"
#include "services/desktop/entities/account/recovery_phrase.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::recover_password {

namespace {

// The action's name in the log, for errors no sentence fits.
constexpr char kRecoverAction[] = "native password recovery";

// These two errors leave the form through OnPending, when that is set, instead of being shown in
// it for another try.
bool RecoverStoredChange(const Error& err) {
  return errors::As<consts::AccountCommitPendingError>(err) != nullptr ||
         errors::Is(err, consts::ErrRegistrationAnswerUnknown);
}

// Empty for every other origin, which the drawing code takes as no paragraph at all.
std::string RecoverNote(RecoverFrom from) {
  return from == RecoverFrom::kKeyRotation ? ui::Tr("recover_rotation_stopped") : std::string();
}

}  // namespace

// Goes from the most specific message to the general one. The list of unknown positions wins over
// the error's single one: with Position 3 and a list of 3 and 7 both words are named, with an
// empty list only the third. If no word can be named, the later cases decide.
std::string DescribePhrase(const Error& err, std::string_view phrase, const std::vector<int>& unknown) {
  if (const auto* word = errors::As<consts::PhraseWordError>(err)) {
    std::string named = entities::account::DescribeUnknownWords(phrase, unknown.empty() ? std::vector<int>{word->Position} : unknown);
    if (!named.empty()) return named;
  }
  if (const auto* length = errors::As<consts::PhraseLengthError>(err)) {
    return ui::Tr("recover_phrase_length", {{"Words", length->Words}});
  }
  if (errors::Is(err, consts::ErrPhraseChecksum)) return ui::Tr("recover_phrase_checksum");
  return ui::Tr("recover_phrase_wrong");
}

// The state of one opening of the dialog. The modal's handlers refer to it
// weakly; a running recovery holds it.
struct RecoverPassword::OpenDialog {
  explicit OpenDialog(ui::OverlayStack* window)
      : modal(std::make_shared<ui::Modal>(ui::Tr("native_recover_title"), window)) {
    // Each opening has a context of its own, so cancelling one leaves the next untouched.
    std::tie(ctx, cancel) = Context::Background().WithCancel();
    phrase->SetRows(4);
    phrase->SetRevealable(true);
  }

  std::shared_ptr<ui::Modal> modal;
  Context ctx;
  Context::CancelFunc cancel;
  ui::EntryRef handle = ui::Entry::New(ui::Tr("register_handle"));
  ui::EntryRef phrase = ui::Entry::NewPassword(ui::Tr("recover_phrase"));
  ui::EntryRef first = ui::Entry::NewPassword(ui::Tr("native_new_password"));
  ui::EntryRef second = ui::Entry::NewPassword(ui::Tr("native_repeat_password"));
  ui::ProblemLabel problem = ui::Problem();
  ui::ModalButton restore;
  bool busy = false;
  RecoverFrom from = RecoverFrom::kElsewhere;
  // Set once the result page shows: announced when the dialog closes.
  std::optional<std::string> done;

  // Kept apart from WipeSecrets because a started recovery empties the passwords but leaves the
  // phrase for correction.
  void WipePasswords() {
    first->Wipe();
    second->Wipe();
  }
  void WipeSecrets() {
    phrase->Wipe();
    WipePasswords();
  }
};

RecoverPassword::RecoverPassword(std::shared_ptr<RecoverPresenter> presenter, ui::OverlayStack* window,
                                 std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), window_(window), log_(std::move(log)) {}

std::shared_ptr<RecoverPassword> NewRecoverPassword(std::shared_ptr<RecoverPresenter> presenter,
                                                    ui::OverlayStack* window,
                                                    std::shared_ptr<adapters::ILoggerAdapter> log) {
  // Must be owned by a shared pointer: OpenFor takes weak_from_this, and without an owner that
  // would be empty and the handlers would do nothing.
  return std::make_shared<RecoverPassword>(std::move(presenter), window, std::move(log));
}

void RecoverPassword::Open() { OpenFor(presenter_->Account().View().Handle()); }

void RecoverPassword::OpenFor(const std::string& handle, RecoverFrom from) {
  // A dialog already on screen stays as it is; the new handle and origin are ignored.
  if (open_ && open_->modal->Visible()) return;
  if (open_) closed_ = std::move(open_);
  auto d = std::make_shared<OpenDialog>(window_);
  d->handle->SetText(handle);
  d->from = from;

  // The handlers are stored inside the dialog's own entries and modal, so a strong pointer here
  // would form a cycle and keep the dialog alive for good.
  std::weak_ptr<RecoverPassword> weak_self = weak_from_this();
  std::weak_ptr<OpenDialog> weak = d;
  auto restore = [weak_self, weak] {
    auto self = weak_self.lock();
    auto dialog = weak.lock();
    if (self && dialog) self->Restore(dialog);
  };
  d->second->OnSubmitted = [restore](std::string_view) { restore(); };
  d->phrase->OnSubmitted = [restore](std::string_view) { restore(); };
  d->modal->OnClosed = [weak_self, weak] {
    auto self = weak_self.lock();
    auto dialog = weak.lock();
    if (self && dialog) self->Closed(dialog.get());
  };

  // A plain pointer for the drawing code: the dialog owns the modal that stores it, so a shared
  // pointer would be a cycle again.
  OpenDialog* raw = d.get();
  std::vector<ui::ModalAction> actions;
  actions.push_back({ui::Tr("cancel"), ui::Importance::Medium, 0, false, [weak] {
                       if (auto dialog = weak.lock()) dialog->modal->Hide();
                     }});
  actions.push_back({ui::Tr("native_recover_confirm"), ui::Importance::High, 0, false, restore});
  const std::vector<ui::ModalButton> buttons = d->modal->SetContent(
      [raw] {
        ui::Col(12, {[raw] {
                       if (const std::string note = RecoverNote(raw->from); !note.empty()) {
                         ui::ModalParagraph(note);
                         ImGui::Dummy(ImVec2(0, 6));  // the note apart from the instructions
                       }
                       ui::ModalParagraph(ui::Tr("native_recover_text"));
                     },
                     ui::ModalField(ui::Tr("register_handle"), raw->handle),
                     ui::ModalField(ui::Tr("native_recovery_phrase"), raw->phrase),
                     ui::ModalField(ui::Tr("native_new_password"), raw->first),
                     ui::ModalField(ui::Tr("native_repeat_password"), raw->second),
                     [] { ui::ModalParagraph(ui::Tr("native_recover_note")); },
                     [raw] { ui::DrawProblem(raw->problem); }});
      },
      std::move(actions));
  // The confirm action is added last, so its button is the last one returned. Another action
  // placed after it would make Restore disable the wrong button.
  d->restore = buttons.back();
  // Set before the modal shows, so that the accessors and Closed already find this dialog.
  open_ = d;
  d->modal->Show();
  d->handle->RequestFocus();
}

// Checks the phrase, then the repeated password, then its strength, and stops at the first
// problem, so nothing is started with input that fails here. Each message is followed by a refit
// because it changes the height of the content.
void RecoverPassword::Restore(const std::shared_ptr<OpenDialog>& d) {
  // Submitting from an entry also leads here, so disabling the button alone would not prevent a
  // second recovery.
  if (d->busy) return;
  if (const Error err = presenter_->CheckPhrase(d->phrase->Text())) {
    ui::Say(d->problem, DescribePhrase(err, d->phrase->Text(), presenter_->UnknownWords(d->phrase->Text())));
    d->modal->Refit();
    return;
  }
  if (d->first->Text() != d->second->Text()) {
    ui::Say(d->problem, ui::Tr("register_password_mismatch"));
    d->modal->Refit();
    return;
  }
  // Copied once, so the password is judged against the same handle that is sent, even if the entry
  // is edited meanwhile.
  const std::string handle(d->handle->Text());
  const consts::PasswordWeakness verdict = presenter_->CheckPasswordFor(d->first->Text(), handle);
  if (verdict != consts::PasswordStrong) {
    ui::Say(d->problem, lib::DescribePassword(verdict));
    d->modal->Refit();
    return;
  }
  // The copies handed to the background are wiped there once the recovery
  // returns; the password entries are emptied now. The words stay in their
  // entry until the dialog closes: a refused phrase is corrected, not typed
  // again.
  auto phrase = std::make_shared<models::SecretBytes>(d->phrase->Text());
  auto password = std::make_shared<models::SecretBytes>(d->first->Text());
  // Only after the copies are made; wiped earlier, the entries would hand over an empty password.
  d->WipePasswords();
  d->problem = ui::Problem();
  d->busy = true;
  d->restore->disabled = true;
  std::weak_ptr<RecoverPassword> weak_self = weak_from_this();
  // The task holds the dialog strongly because it uses the dialog's context, which must outlast a
  // close. The presenter is held too, but the owner only weakly: if it is gone by the end, the
  // result is dropped.
  lib::StartInBackground([weak_self, presenter = presenter_, d, handle, phrase, password]() mutable {
    // RecoverFor takes strings, so these plain copies are needed; they are overwritten as soon as
    // it returns.
    std::string phrase_text(phrase->view());
    std::string password_text(password->view());
    const Error err = presenter->RecoverFor(d->ctx, handle, phrase_text, password_text);
    models::WipeBuffer(phrase_text);
    models::WipeBuffer(password_text);
    phrase->Clear();
    password->Clear();
    // The UI thread takes the last hold of the dialog, so it ends there.
    (void)ui::RunOnUiThread([weak_self, d = std::move(d), err] {
      if (auto self = weak_self.lock()) self->Finished(d, err);
    });
  });
}

void RecoverPassword::Finished(const std::shared_ptr<OpenDialog>& d, const Error& err) {
  // Closed during the recovery: the entries are already wiped and there is no form left to update.
  if (!d->modal->Visible()) return;
  // The form is unlocked before the outcome is looked at, so every error shown below allows
  // another try. The passwords must then be typed again, as Restore emptied them.
  d->busy = false;
  d->restore->disabled = false;
  if (!err) {
    std::string text = ui::Tr("recover_done");
    if (d->from == RecoverFrom::kKeyRotation) text += " " + ui::Tr("recover_rotation_again");
    // The result is announced on either path: with a result page when that page closes, otherwise
    // right after hiding. On the second path done stays unset, so Closed does not announce it as
    // well.
    if (ShowsResult) {
      ShowDone(d, std::move(text));
      return;
    }
    d->modal->Hide();
    OnResult(text);
    return;
  }
  // Closing the dialog or a newer account operation ended it: the user
  // asked for nothing to be said.
  if (errors::Is(err, context_errors::ErrCanceled)) return;
  // The service refused the proof, or the words do not open this account's
  // (or this library's) keys: that is about the words, not the connection.
  if (errors::Is(err, consts::ErrOpaqueCredentialsInvalid) || errors::Is(err, consts::ErrRecoveryPhraseWrong)) {
    ui::Say(d->problem, ui::Tr("recover_phrase_wrong"));
    d->modal->Refit();
    return;
  }
  const std::string text = entities::account::DescribeKeyChange(kRecoverAction, err, *log_);
  // Without an OnPending handler the text is shown in the form like any other error.
  if (RecoverStoredChange(err) && OnPending) {
    d->modal->Hide();
    OnPending(text);
    return;
  }
  ui::Say(d->problem, text);
  d->modal->Refit();
}

void RecoverPassword::ShowDone(const std::shared_ptr<OpenDialog>& d, std::string text) {
  // After success the phrase is not needed for another try, so it goes now rather than at the
  // close.
  d->WipeSecrets();
  // Copied, since the text itself is moved into the page below. A set value is what makes Closed
  // announce the result.
  d->done = text;
  d->modal->SetTitle(ui::Tr("recover_done_title"));
  std::weak_ptr<OpenDialog> weak = d;
  std::vector<ui::ModalAction> actions;
  actions.push_back({ui::Tr("close"), ui::Importance::High, 0, false, [weak] {
                       if (auto dialog = weak.lock()) dialog->modal->Hide();
                     }});
  (void)d->modal->SetContent([text = std::move(text)] { ui::ModalParagraph(text); }, std::move(actions));
  d->modal->Refit();
}

// Reached when the modal closes, whatever closed it. Cancelling comes first, so a recovery still
// running is told to stop; after a finished one it has nothing to stop.
void RecoverPassword::Closed(OpenDialog* d) {
  d->cancel();
  d->WipeSecrets();
  // Taken out before the callback runs, so the same result cannot be announced twice.
  std::optional<std::string> done = std::move(d->done);
  d->done.reset();
  // Only the current dialog is moved; a late close of an older one must not displace a newer one.
  // With open_ empty, OnResult may open the dialog again.
  if (open_.get() == d) closed_ = std::move(open_);
  // The result page was read: the change is announced as every other one.
  if (done) OnResult(*done);
}

// Leaves the decision to the modal's own Escape handling, whereas Close hides it outright.
void RecoverPassword::Escape() {
  if (open_) open_->modal->Escape();
}

void RecoverPassword::Close() {
  if (open_) open_->modal->Hide();
}

// These accessors give null, false or an empty string once the dialog has closed, because Closed
// empties open_. Their pointers belong to the dialog and must not be kept beyond it.
ui::Modal* RecoverPassword::Dialog() const { return open_ ? open_->modal.get() : nullptr; }
ui::Entry* RecoverPassword::HandleEntry() const { return open_ ? open_->handle.get() : nullptr; }
ui::Entry* RecoverPassword::PhraseEntry() const { return open_ ? open_->phrase.get() : nullptr; }
ui::Entry* RecoverPassword::NewPasswordEntry() const { return open_ ? open_->first.get() : nullptr; }
ui::Entry* RecoverPassword::RepeatEntry() const { return open_ ? open_->second.get() : nullptr; }
const ui::ProblemLabel* RecoverPassword::Problem() const { return open_ ? &open_->problem : nullptr; }
ui::ButtonModel* RecoverPassword::RestoreButton() const { return open_ ? open_->restore.get() : nullptr; }
bool RecoverPassword::Busy() const { return open_ && open_->busy; }
std::string RecoverPassword::Note() const { return open_ ? RecoverNote(open_->from) : std::string(); }
// Looks at the current dialog, or else at the last closed one. As Closed cancels every time, this
// is also true after a recovery that succeeded and was then closed.
bool RecoverPassword::Cancelled() const {
  const OpenDialog* d = open_ ? open_.get() : closed_.get();
  return d != nullptr && d->ctx.Done();
}

}  // namespace hollvane::features::recover_password
