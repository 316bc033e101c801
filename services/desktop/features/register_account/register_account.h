// RegisterAccount: the account menu's "Create an account…" entry and its
// wizard, one dialog of four steps: (1) the handle and an optional
// signature, checked with the service; (2) the password, typed twice and
// rated; (3) the 24 recovery words to write down; (4) three of them typed
// back, then the creation itself. The handle check and the creation run in
// the background; Next and Create stay disabled meanwhile. Once the
// creation's request is staged, step 4 offers no Back: Create continues the
// staged request.
//
// Closing the wizard (Cancel, Escape, the shell's Close or a final outcome)
// cancels its context, empties the password and answer entries and abandons
// the registration (its keys are zeroed at once, or when a running creation
// returns). Late results of a closed wizard are dropped.
//
// Threading: every method, callback and handler runs on the UI thread; the
// registration is begun there too, when step 3 is first shown. Background
// work starts through the host's starter, results come back through its post.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/features/register_account/model/register_presenter.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::register_account {

// What the wizard needs of the window.
struct RegisterHost {
  ui::OverlayStack* Window = nullptr;
  // Hands a task to the UI thread; ui::RunOnUiThread when unset.
  std::function<bool(ui::UiTask)> Post;
  // Starts background work; lib::StartInBackground when unset.
  lib::BackgroundStarter Start;
};

// The text for a handle check's answer; other errors are logged.
std::string DescribeHandle(usecases::PublicNameAvailability availability, const Error& err,
                           adapters::ILoggerAdapter& log);

class RegisterAccount : public std::enable_shared_from_this<RegisterAccount> {
 public:
  enum class Step { kClosed, kHandle, kPassword, kWords, kAnswers };
  static constexpr float kWidth = 560;

  RegisterAccount(RegisterHost host, std::shared_ptr<RegisterPresenter> presenter,
                  std::shared_ptr<adapters::ILoggerAdapter> log);
  ~RegisterAccount();
  RegisterAccount(const RegisterAccount&) = delete;
  RegisterAccount& operator=(const RegisterAccount&) = delete;

  // Announces one line; set by the shell.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};

  RegisterPresenter& Presenter() const { return *presenter_; }
  // The "Create an account…" entry while a new account is wanted; else none.
  std::vector<ui::MenuItem> MenuItems();
  // The menu entry's action: opens the wizard at step 1; nothing while open.
  void Open();
  // Hides the wizard while its dialog is the window's top overlay.
  void Escape();
  // Hides the open wizard, if any (the shell, when it stops).
  void Close();

  // What is shown, for the shell and tests; null while closed.
  Step CurrentStep() const;
  ui::Modal* Dialog() const;
  ui::Entry* HandleEntry() const;
  ui::Entry* SignatureEntry() const;
  ui::Entry* PasswordEntry() const;
  ui::Entry* RepeatEntry() const;
  std::vector<ui::Entry*> AnswerEntries() const;
  // The problem label of the current step (steps 1, 2 and 4).
  const ui::ProblemLabel* Problem() const;
  // The registration of the open wizard, once step 3 was shown.
  std::shared_ptr<usecases::AccountRegistration> Registration() const;

 private:
  struct Steps;

  void ShowHandle(Steps* s);
  void ShowPassword(Steps* s);
  void ShowWords(Steps* s);
  void ShowAnswers(Steps* s);
  // Step 4 with the answer entries as they are.
  void LayoutAnswers(Steps* s);
  // Lays out `rows` with the actions under them; returns the buttons.
  std::vector<ui::ModalButton> Show(Steps* s, Step step, std::vector<ui::Body> rows,
                                    std::vector<ui::ModalAction> actions);
  void CheckHandle(Steps* s);
  void CheckPassword(Steps* s);
  void Register(Steps* s);
  void Registered(Steps* s, const Error& err);
  void Closed(Steps* s);
  // Hides the wizard and announces `text`.
  void End(Steps* s, const std::string& text);
  bool Current(const Steps* s) const;

  ui::OverlayStack* const window_;
  const std::function<bool(ui::UiTask)> post_;
  const lib::BackgroundStarter start_;
  const std::shared_ptr<RegisterPresenter> presenter_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<Steps> current_;  // the open wizard, or null
  // The wizard closed last: kept until the next one opens, since it closes
  // from inside its own handlers.
  std::shared_ptr<Steps> closed_;
};

std::shared_ptr<RegisterAccount> NewRegisterAccount(RegisterHost host, std::shared_ptr<RegisterPresenter> presenter,
                                                    std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::register_account
