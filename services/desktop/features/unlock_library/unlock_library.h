// UnlockLibrary: the library start screen, the first thing every run shows.
//
// It reads the library's protection state in the background; a guest library
// is granted at once and the screen runs the owner's preparation step (album
// verification and the start-up scan) while it shows progress, then calls
// OnOpened. A protected library shows a card that asks for the account
// password, or for the 24 recovery words; the key derivation and check run in
// the background, and only a granted library is prepared. A failed read or
// preparation leaves a card with a retry.
//
// Threading: every operation, hook call and field runs on the UI thread.
// Reads and preparations run through lib::StartInBackground, each counted in
// the screen's worker group, and hand their results back with
// ui::RunOnUiThread; a result is dropped when the screen closed or a newer
// work started since (serial). Close cancels the screen's context, so a
// running preparation ends early; WaitWorkers then joins what is left.
//
// Lifetime: create with NewUnlockLibrary (posted results hold it weakly).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "services/desktop/features/unlock_library/model/unlock_presenter.h"
#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/layout.h"

namespace hollvane::features::unlock_library {

// A preparation that could not take the library's write lock because
// another running instance of the program holds it.
struct LibraryInUseError {
  std::string Message() const {
    return "the library is in use by another running Hollvane: close it, then try again";
  }
};

// Counts running background tasks; Wait blocks until none is left.
class WorkerGroup {
 public:
  void Add();
  void Done();
  void Wait();
  int Running();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;  // guarded by mu_
};

class UnlockLibrary : public std::enable_shared_from_this<UnlockLibrary> {
 public:
  enum class View {
    kProgress,           // reading or preparing; the loading bar runs
    kPreparationFailed,  // the preparation returned an error
    kStateFailed,        // the protection state could not be read
    kPassword,           // a protected library: asks for the password
    kRecovery,           // a protected library: asks for the recovery phrase
  };

  explicit UnlockLibrary(std::shared_ptr<UnlockPresenter> p);
  ~UnlockLibrary();
  UnlockLibrary(const UnlockLibrary&) = delete;
  UnlockLibrary& operator=(const UnlockLibrary&) = delete;

  // Hooks set by the owner right after creation.
  std::function<Error(const Context&)> Prepare;
  std::function<void()> OnOpened = [] {};
  std::function<void()> OnRelock;
  std::function<void()> OnStop;
  // Opens the password recovery dialog; the recovery card's button is
  // disabled without it.
  std::function<void()> OnNewPassword;
  // Escape while an overlay is on top of the window.
  std::function<void()> OnDismissRecovery;
  // Whether the window has an overlay on top (the recovery dialog).
  std::function<bool()> OverlayOnTop = [] { return false; };

  // Draws the full-window view at the cursor.
  void Build();
  // Starts the first read.
  void Start();
  // The screen is shown again after a lock: drops pending results, reads again.
  void Relock();
  // Final: cancels running work, closes the library gate, calls OnStop once.
  void Close();
  // Escape: voids a running read and reads again (ignored while preparing).
  void TypedKey(int key);
  // The card's primary button (and Return in its entry): opens the library
  // with the entry's text; ignored while busy or when it is empty. A
  // password is cleared at once; the recovery words stay until the library
  // opens or the card leaves the recovery phrase, so a refused phrase is
  // corrected, not typed again, and its unknown words are named.
  void Submit();
  // The card's link button: password card <-> recovery card.
  void FlipRecovery();
  // The entry of the shown card (tests type into it).
  ui::Entry& Field() { return recovery_ ? *phrase_ : *password_; }
  // Blocks until every background task of the screen has finished.
  void WaitWorkers() { workers_->Wait(); }
  int RunningWorkers() { return workers_->Running(); }

  // What is shown, for the owner and tests.
  View CurrentView() const { return view_; }
  bool Busy() const { return busy_; }
  bool Preparing() const { return preparing_; }
  // The translation key of the line under the title while the preparation
  // runs; empty for the usual one. UI thread only.
  void SetPreparingDetail(std::string key) { preparing_detail_ = std::move(key); }
  bool Closed() const { return closed_; }
  // The detail line of the view (its translated text).
  std::string Detail() const;
  // The extra problem line of the preparation-failed card, or "".
  const std::string& Problem() const { return problem_; }
  // The generation of the last read (0 after a failed one).
  int64_t Generation() const { return generation_; }
  bool RecoveryMode() const { return recovery_; }

  static constexpr int kEscapeKey = 256;  // GLFW_KEY_ESCAPE

 private:
  void Load();
  void RunPreparation();
  void LoadDone(uint64_t serial, Result<models::LibraryAccess> read);
  void PrepareDone(uint64_t serial, Error err);
  void Open(std::string text);
  void OpenDone(uint64_t serial, Error err);
  void ShowCard(std::string problem);
  void DrawLockBadge();
  void Show(View view);
  void DrawProgress();
  void DrawCard(View view);

  const std::shared_ptr<UnlockPresenter> p_;
  Context ctx_;
  Context::CancelFunc cancel_;
  bool busy_ = false;
  bool closed_ = false;
  bool preparing_ = false;
  std::string preparing_detail_;
  uint64_t serial_ = 0;
  int64_t generation_ = 0;
  bool recovery_ = false;
  bool opening_ = false;
  View view_ = View::kProgress;
  std::string problem_;
  float card_height_ = 0;  // of the card as drawn last
  ui::LoadingBar progress_{480};
  const std::shared_ptr<ui::Entry> password_ = ui::Entry::NewPassword();
  const std::shared_ptr<ui::Entry> phrase_ = ui::Entry::NewPassword();
  const std::shared_ptr<WorkerGroup> workers_ = std::make_shared<WorkerGroup>();
};

std::shared_ptr<UnlockLibrary> NewUnlockLibrary(std::shared_ptr<UnlockPresenter> p);

}  // namespace hollvane::features::unlock_library
