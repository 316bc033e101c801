// UnlockAccount: the account panel's "Unlock the account…" entry and its
// dialog, which asks for the account password and unlocks the account's
// keys on this computer by signing it in again.
//
// Threading: UI thread only. The unlock runs through lib::StartInBackground
// and comes back with ui::RunOnUiThread. A success that arrives after the
// dialog was closed still updates the account view (the presenter does that
// on the background task) and is still announced; a late failure is dropped.
//
// Lifetime: made by NewUnlockAccount and kept in a shared_ptr (posted
// results hold it weakly); the window's overlay stack must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/error.h"
#include "services/desktop/features/unlock_account/model/unlock_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::unlock_account {

// The translation key of the message for a failed unlock; the first
// matching rule wins. The unlock is a whole sign-in, so a wrong password
// comes back as the OPAQUE login's refusal and a password the exchange
// cannot take as its format error; `printable` tells whether every byte of
// the typed password was printable ASCII, which separates "not ASCII" from
// "empty or too long" (both the same format error).
std::string UnlockProblemKey(const Error& err, bool printable);

class UnlockAccount : public std::enable_shared_from_this<UnlockAccount> {
 public:
  UnlockAccount(std::shared_ptr<UnlockPresenter> presenter, ui::OverlayStack* window,
                std::shared_ptr<adapters::ILoggerAdapter> log);
  UnlockAccount(const UnlockAccount&) = delete;
  UnlockAccount& operator=(const UnlockAccount&) = delete;

  // One line for the user after a success; does nothing until the shell
  // replaces it.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  // Empty: the dialog offers no "Forgot the password?".
  std::function<void()> OnForgot;

  // The entry, only while the unlock is wanted; computed when asked.
  std::vector<ui::MenuItem> MenuItems();
  // Opens the dialog with an empty password entry.
  void Open();

  // For the shell and tests.
  ui::Modal& Dialog() { return modal_; }
  // Of the dialog as last opened; null before the first Open.
  const ui::EntryRef& Password() const { return password_; }
  const ui::ModalButton& Confirm() const { return confirm_; }
  const ui::ProblemLabel& Problem() const { return problem_; }
  bool Working() const { return working_; }

 private:
  void Submit();
  void Finished(uint64_t open, bool printable, const Error& err);

  const std::shared_ptr<UnlockPresenter> presenter_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  ui::Modal modal_;
  ui::EntryRef password_;
  ui::ProblemLabel problem_;
  ui::ModalButton confirm_;
  uint64_t opened_ = 0;  // counts openings, so a result finds out whether its dialog is still the one shown
  bool working_ = false;
};

[[nodiscard]] std::shared_ptr<UnlockAccount> NewUnlockAccount(std::shared_ptr<UnlockPresenter> presenter,
                                                              ui::OverlayStack* window,
                                                              std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::unlock_account
