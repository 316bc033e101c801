/*
 * Runs the start screen as a state machine: Load reads the gate, Open tries a typed secret and
 * RunPreparation runs the owner's step, and each has a matching Done method that picks what comes
 * next. Each of them raises serial_ for its background task, and the Done method acts only while
 * that number is still current, so the work begun last wins. busy_ marks a running task, while
 * preparing_ stays set from the first preparation until Relock. Build draws whatever view_ says,
 * and the buttons it draws call back into the same methods.
 */
#include "services/desktop/features/unlock_library/unlock_library.h"

#include <imgui.h>

#include <algorithm>
#include <tuple>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/entities/account/recovery_phrase.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::unlock_library {

void WorkerGroup::Add() {
  std::lock_guard<std::mutex> lock(mu_);
  ++running_;
}

void WorkerGroup::Done() {
  std::lock_guard<std::mutex> lock(mu_);
  // Notified under the lock, so a waiter cannot return from Wait before this call lets go of the
  // mutex.
  if (--running_ == 0) cv_.notify_all();
}

void WorkerGroup::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate makes Wait return at once when nothing runs and go back to sleep after a
  // spurious wakeup.
  cv_.wait(lock, [this] { return running_ == 0; });
}

int WorkerGroup::Running() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

// The screen has to be owned by a shared_ptr: otherwise weak_from_this gives an empty pointer,
// every posted result is dropped and the loading view stays up.
std::shared_ptr<UnlockLibrary> NewUnlockLibrary(std::shared_ptr<UnlockPresenter> p) {
  return std::make_shared<UnlockLibrary>(std::move(p));
}

namespace {

// The card's problem line for a refused unlock; first match wins.
std::string DescribeUnlockError(const Error& err) {
  if (errors::Is(err, consts::ErrEncryptionPasswordWrong)) return ui::Tr("library_password_wrong");
  if (errors::Is(err, consts::ErrEncryptionPasswordCharacters)) return ui::Tr("password_ascii_only");
  if (errors::Is(err, consts::ErrRecoveryPhraseWrong)) return ui::Tr("library_phrase_wrong");
  // A phrase of the wrong length, with an unknown word or with a bad checksum gets the same text
  // as a wrong one. OpenDone tries to name unknown words first, so that case comes here only when
  // it had no text for them.
  if (errors::As<consts::PhraseLengthError>(err) || errors::As<consts::PhraseWordError>(err) ||
      errors::Is(err, consts::ErrPhraseChecksum)) {
    return ui::Tr("library_phrase_wrong");
  }
  return ui::Tr("library_unlock_failed");
}

}  // namespace

UnlockLibrary::UnlockLibrary(std::shared_ptr<UnlockPresenter> p) : p_(std::move(p)) {
  // One context serves the screen for its whole life. Once cancelled it cannot be used again, so
  // only Close and the destructor cancel it.
  std::tie(ctx_, cancel_) = Context::Background().WithCancel();
  password_->OnSubmitted = [this](std::string_view) { Submit(); };
  // The 24 words wrap over the lines shown and can be read back before they
  // are sent; Return sends them, as in the password entry.
  phrase_->SetRows(5);
  phrase_->SetRevealable(true);
  phrase_->OnSubmitted = [this](std::string_view) { Submit(); };
}

// Does not wait for workers: running tasks hold their own references to what they use, and their
// results find the weak pointer expired.
UnlockLibrary::~UnlockLibrary() { cancel_(); }

void UnlockLibrary::Start() { Load(); }

// The flags are reset before Load because Load does nothing while preparing_ is set, and a
// successful preparation leaves it set.
void UnlockLibrary::Relock() {
  if (closed_) return;
  if (OnRelock) OnRelock();
  ++serial_;
  busy_ = false;
  preparing_ = false;
  opening_ = false;
  recovery_ = false;
  phrase_->Wipe();
  problem_.clear();
  Load();
}

void UnlockLibrary::Close() {
  if (closed_) return;
  // Set before the hook runs, so a Close called from OnStop returns at once and the hook is not
  // called twice.
  closed_ = true;
  if (OnStop) OnStop();
  ++serial_;
  cancel_();
  p_->Read().Close();
  progress_.Stop();
  password_->Wipe();
  phrase_->Wipe();
}

// Since preparing_ outlives a failed preparation, Escape is ignored on that card too and its retry
// button is the way on.
void UnlockLibrary::TypedKey(int key) {
  if (closed_ || preparing_ || key != kEscapeKey) return;
  // With an overlay on top, Escape belongs to the overlay and the card beneath keeps its state and
  // typed words.
  if (OverlayOnTop && OverlayOnTop()) {
    if (OnDismissRecovery) OnDismissRecovery();
    return;
  }
  // Cancels through the read use case and not through ctx_, which the Load below still needs.
  p_->Read().Cancel();
  ++serial_;
  recovery_ = false;
  phrase_->Wipe();
  busy_ = false;
  Load();
}

void UnlockLibrary::Submit() {
  if (closed_ || busy_ || (view_ != View::kPassword && view_ != View::kRecovery)) return;
  ui::Entry& entry = Field();
  if (entry.Text().empty()) return;
  // Copied out first, because the Wipe below empties the entry.
  std::string text(entry.Text());
  // The words stay in their entry until the library opens: one mistyped
  // word must not cost all 24 again. A password is typed anew.
  if (!recovery_) entry.Wipe();
  Open(std::move(text));
}

void UnlockLibrary::FlipRecovery() {
  if (closed_ || busy_) return;
  // No new read is needed: both cards open the same record, so generation_ stays valid.
  recovery_ = !recovery_;
  if (!recovery_) phrase_->Wipe();
  ShowCard("");
}

void UnlockLibrary::ShowCard(std::string problem) {
  problem_ = std::move(problem);
  // The view and Field both follow recovery_, so callers set that flag first and the focus lands
  // in the entry of the card shown.
  Show(recovery_ ? View::kRecovery : View::kPassword);
  Field().RequestFocus();
}

void UnlockLibrary::Open(std::string text) {
  busy_ = true;
  opening_ = true;
  const uint64_t serial = ++serial_;
  const bool recovery = recovery_;
  problem_.clear();
  Show(View::kProgress);
  std::weak_ptr<UnlockLibrary> self = weak_from_this();
  std::shared_ptr<UnlockPresenter> p = p_;
  std::shared_ptr<WorkerGroup> workers = workers_;
  Context ctx = ctx_;
  const int64_t generation = generation_;
  // Counted before the task starts, so a WaitWorkers call right after this cannot miss it.
  workers->Add();
  lib::StartInBackground([self, p, workers, ctx, serial, generation, recovery, text = std::move(text)]() mutable {
    Error err = p->Open(ctx, generation, text, recovery);
    // The typed secret is dropped here, not when the task object goes.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    ui::RunOnUiThread([self, serial, err] {
      if (auto screen = self.lock()) screen->OpenDone(serial, err);
    });
    // Comes after the post, so once WaitWorkers returns no task has a result left to post. The
    // posted results may still be waiting for the UI thread.
    workers->Done();
  });
}

void UnlockLibrary::OpenDone(uint64_t serial, Error err) {
  if (closed_ || serial != serial_) return;
  busy_ = false;
  opening_ = false;
  // No error is not enough: the gate itself must report access. Otherwise the code falls through
  // to the general failure text at the end.
  if (!err && p_->Read().Granted()) {
    phrase_->Wipe();
    RunPreparation();
    return;
  }
  // The record is no longer the one generation_ names, so it is read again. recovery_ and the
  // typed words are kept, and the recovery card comes back with them.
  if (errors::Is(err, consts::ErrLibraryAccessChanged)) {
    Load();
    return;
  }
  if (recovery_ && errors::As<consts::PhraseWordError>(err)) {
    // The entry still holds the phrase here, since Submit wipes only a password.
    std::string named = entities::account::DescribeUnknownWords(phrase_->Text(), p_->UnknownWords(phrase_->Text()));
    if (!named.empty()) {
      ShowCard(std::move(named));
      return;
    }
  }
  ShowCard(DescribeUnlockError(err ? err : errors::New("access was not granted")));
}

void UnlockLibrary::Load() {
  if (closed_ || preparing_) return;
  const uint64_t serial = ++serial_;
  busy_ = true;
  Show(View::kProgress);
  std::weak_ptr<UnlockLibrary> self = weak_from_this();
  std::shared_ptr<usecases::ILibraryAccessReadUseCase> read = p_->ReadPtr();
  std::shared_ptr<WorkerGroup> workers = workers_;
  Context ctx = ctx_;
  workers->Add();
  lib::StartInBackground([self, read, workers, ctx, serial] {
    Result<models::LibraryAccess> got = read->Execute(ctx);
    ui::RunOnUiThread([self, serial, got = std::move(got)]() mutable {
      if (auto screen = self.lock()) screen->LoadDone(serial, std::move(got));
    });
    workers->Done();
  });
}

void UnlockLibrary::LoadDone(uint64_t serial, Result<models::LibraryAccess> read) {
  if (closed_ || serial != serial_) return;
  busy_ = false;
  if (read.ok() && p_->Read().Granted()) {
    RunPreparation();
    return;
  }
  // Kept for the next Open, which sends it along to say which record the secret is meant for.
  generation_ = read.ok() ? read->Generation : 0;
  if (!read.ok()) {
    problem_.clear();
    Show(View::kStateFailed);
    return;
  }
  ShowCard("");
}

void UnlockLibrary::RunPreparation() {
  // Both flags together mean a preparation is running. After a failed one busy_ is false, which
  // lets the retry button through.
  if (closed_ || (preparing_ && busy_)) return;
  if (!p_->Read().Granted()) return;
  // Without a preparation step the screen opens at once, on the UI thread and with no worker.
  if (!Prepare) {
    progress_.Stop();
    OnOpened();
    return;
  }
  busy_ = true;
  preparing_ = true;
  problem_.clear();
  const uint64_t serial = ++serial_;
  Show(View::kProgress);
  std::weak_ptr<UnlockLibrary> self = weak_from_this();
  std::shared_ptr<WorkerGroup> workers = workers_;
  std::function<Error(const Context&)> prepare = Prepare;
  Context ctx = ctx_;
  workers->Add();
  lib::StartInBackground([self, workers, prepare, ctx, serial] {
    Error err = prepare(ctx);
    ui::RunOnUiThread([self, serial, err] {
      if (auto screen = self.lock()) screen->PrepareDone(serial, err);
    });
    workers->Done();
  });
}

void UnlockLibrary::PrepareDone(uint64_t serial, Error err) {
  if (closed_ || serial != serial_ || !p_->Read().Granted()) return;
  // preparing_ is left set on purpose of the failure card: Load and Escape stay blocked there,
  // while RunPreparation accepts a retry.
  busy_ = false;
  if (err) {
    // The preparation's own text stays in the log; only a library held by
    // another instance is worth telling, since the user can act on it.
    if (errors::As<LibraryInUseError>(err) != nullptr) problem_ = ui::Tr("library_in_use");
    Show(View::kPreparationFailed);
    return;
  }
  progress_.Stop();
  OnOpened();
}

void UnlockLibrary::Show(View view) {
  view_ = view;
  if (view == View::kProgress) {
    progress_.Start();
  } else {
    progress_.Stop();
  }
}

std::string UnlockLibrary::Detail() const {
  switch (view_) {
    case View::kProgress:
      // The progress view serves reading, unlocking and preparing; preparing_ tells the last from
      // the other two.
      if (!preparing_) return ui::Tr("library_opening_detail");
      return ui::Tr(preparing_detail_.empty() ? "library_preparing_detail" : preparing_detail_);
    case View::kPreparationFailed:
      return ui::Tr("library_preparing_failed_detail");
    case View::kStateFailed:
      return ui::Tr("library_state_text");
    case View::kPassword:
      return ui::Tr("library_password_text");
    case View::kRecovery:
      return ui::Tr("library_recovery_text");
  }
  return "";
}

void UnlockLibrary::Build() {
  // The frame is cleared to the background: a screen-sized fill would only
  // double what the software renderer draws while a scan runs.
  if (view_ == View::kProgress) {
    DrawProgress();
  } else {
    DrawCard(view_);
  }
}

void UnlockLibrary::DrawProgress() {
  constexpr float kWidth = 480;
  const ImVec2 size = ImGui::GetWindowSize();
  // In a 1280 by 720 window the group starts at (400, 320). The clamps keep it on screen when the
  // window is narrower than 480 or lower than 80.
  ImGui::SetCursorPos(ImVec2(std::max(0.0f, (size.x - kWidth) / 2), std::max(0.0f, size.y / 2 - 40)));
  ImGui::BeginGroup();
  ui::Text(ui::Tr("library_opening"), ui::ColorText, true, 20);
  ImGui::Dummy(ImVec2(0, 8));
  ui::Text(Detail(), ui::ColorTextMuted, false, 13);
  ImGui::Dummy(ImVec2(0, 24));
  progress_.Draw();
  ImGui::EndGroup();
}

void UnlockLibrary::DrawCard(View view) {
  constexpr float kWidth = 420;
  constexpr float kPad = 28;
  constexpr float kGap = 12;
  constexpr float kInner = kWidth - 2 * kPad;
  constexpr float kTopAboveMiddle = 140;
  const ImVec2 size = ImGui::GetWindowSize();
  // The card's top stays where it is when its content changes (another card,
  // a problem line), so nothing moves under the pointer; only in a window
  // too low for it does the card rise, by the height it had when last drawn.
  const float top = std::max(0.0f, std::min(size.y / 2 - kTopAboveMiddle, size.y - card_height_ - kPad));
  ImGui::SetCursorPos(ImVec2(std::max(0.0f, (size.x - kWidth) / 2), top));
  const ui::Body badge = [this] { DrawLockBadge(); };
  // The outer lambda is called at once, so the title is chosen here and the returned body owns its
  // string.
  const ui::Body heading = [](std::string text) {
    return [text = std::move(text)] { ui::ModalHeading(text); };
  }(ui::Tr(view == View::kPreparationFailed ? "library_preparing_failed"
           : view == View::kStateFailed     ? "library_state_title"
           : view == View::kRecovery        ? "library_recovery_title"
                                            : "library_sign_in"));
  const ui::Body detail = [this] { ui::ModalParagraph(Detail()); };
  const ui::Body problem = [this] {
    if (!problem_.empty()) ui::ModalProblem(problem_);
  };
  const auto field = [](std::string label, ui::Entry* entry) -> ui::Body {
    return [label = std::move(label), entry] {
      ui::Col(4, {[&] { ui::Text(label, ui::ColorText, false, 13); }, [&] { entry->Draw(kInner); }});
    };
  };
  std::vector<ui::Body> rows;
  // The rows are chosen before any is drawn, so a click that changes view_ shows its new card from
  // the next frame.
  switch (view) {
    case View::kPreparationFailed:
      rows = {heading, detail, problem, [this] {
                if (ui::Primary(ui::Tr("library_preparing_retry"))) RunPreparation();
              }};
      break;
    case View::kStateFailed:
      rows = {badge, heading, detail, [] { ui::ModalParagraph(ui::Tr("library_state_help")); }, [this] {
                if (ui::Button(ui::Tr("library_retry"))) Load();
              }};
      break;
    case View::kPassword:
      rows = {badge, heading, detail, field(ui::Tr("library_password"), password_.get()), problem,
              [this] {
                if (ui::Button(ui::Tr("library_enter"), ui::Importance::High, busy_)) Submit();
              },
              [this] {
                if (ui::Button(ui::Tr("library_forgot"), ui::Importance::Low)) FlipRecovery();
              }};
      break;
    case View::kRecovery:
      rows = {badge, heading, detail, field(ui::Tr("library_phrase"), phrase_.get()),
              [] { ui::ModalParagraph(ui::Tr("library_recovery_note")); }, problem,
              [this] {
                if (ui::Button(ui::Tr("library_open"), ui::Importance::High, busy_)) Submit();
              },
              [this] {
                // The hook is tested again before the call, because calling an empty std::function
                // throws.
                if (ui::Button(ui::Tr("library_new_password"), ui::Importance::Medium, !OnNewPassword) &&
                    OnNewPassword) {
                  OnNewPassword();
                }
              },
              [this] {
                if (ui::Button(ui::Tr("library_back"), ui::Importance::Low)) FlipRecovery();
              }};
      break;
    case View::kProgress:
      break;
  }
  ui::Surface([&] { ui::Pad(kPad, kPad, kPad, kPad, [&] { ui::Bounded(kInner, [&] { ui::Col(kGap, rows); }); }); },
              ui::ColorSurface, 12, ui::ColorSeparator);
  const float drawn = ImGui::GetItemRectSize().y;
  // The top was placed with the previous height, so a change asks for one more frame to place the
  // card correctly. An unchanged height asks for none, which ends the redraws.
  if (drawn != card_height_) {
    card_height_ = drawn;
    ui::RequestAnimationFrame();
  }
}

void UnlockLibrary::DrawLockBadge() {
  constexpr float kBadge = 40;
  constexpr float kIcon = 18;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 local = ImGui::GetCursorPos();
  ui::DrawRect(dl, at, ImVec2(at.x + kBadge, at.y + kBadge), ui::ColorSurface, 10, ui::ColorBorder);
  // (40 - 18) / 2 = 11 on each side centres the icon in the badge.
  const float inset = (kBadge - kIcon) / 2;
  ImGui::SetCursorPos(ImVec2(local.x + inset, local.y + inset));
  ui::Icon(ui::IconLock(), "primary", ImVec2(kIcon, kIcon));
  // Drawing the square and moving the cursor reserve no such space, so the cursor goes back and a
  // 40 by 40 dummy gives the layout the badge's full size.
  ImGui::SetCursorPos(local);
  ImGui::Dummy(ImVec2(kBadge, kBadge));
}

}  // namespace hollvane::features::unlock_library
