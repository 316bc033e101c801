// RecoverPassword: the "Restore access" dialog, which sets a new password
// for a forgotten one with the 24 recovery words. It asks for the @name,
// the phrase and the new password twice, checks on this computer what it
// can (the phrase's words and checksum, the repeat, the strength), and runs
// the recovery in the background. It keeps its own busy flag and problem
// line rather than the sensitive-action attempt: there is no password to
// prove, and nothing to resume but a stored change, which goes to OnPending.
//
// Closing the dialog cancels its context, so a running recovery stops at its
// next step and its late result is dropped.
//
// Threading: UI thread only. The recovery runs through lib::StartInBackground
// and comes back with ui::RunOnUiThread.
//
// Lifetime: made by NewRecoverPassword and kept in a shared_ptr; a running
// recovery holds its dialog until its result is posted. The window's overlay
// stack must outlive them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/error.h"
#include "services/desktop/features/recover_password/model/recover_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::recover_password {

// The problem line for a phrase that CheckPhrase refused; an unknown word
// is named from `phrase` with the others at `unknown` (positions from 1).
std::string DescribePhrase(const Error& err, std::string_view phrase, const std::vector<int>& unknown);

// The way the dialog was reached, when it stops something the user began.
enum class RecoverFrom { kElsewhere, kKeyRotation };

class RecoverPassword : public std::enable_shared_from_this<RecoverPassword> {
 public:
  RecoverPassword(std::shared_ptr<RecoverPresenter> presenter, ui::OverlayStack* window,
                  std::shared_ptr<adapters::ILoggerAdapter> log);
  RecoverPassword(const RecoverPassword&) = delete;
  RecoverPassword& operator=(const RecoverPassword&) = delete;

  // Set by the shell: the one line after a success, and (may stay unset)
  // the hand-over of a change the service took but this computer has not
  // yet accepted. Without OnPending that text stays in the dialog.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};
  std::function<void(const std::string& text)> OnPending;
  // Set by the shell for the account menu's dialog: a success is shown in
  // the dialog, with Close, and OnResult follows once it is closed.
  // Otherwise the dialog closes on success and OnResult follows at once.
  bool ShowsResult = false;

  // For the account view's handle; nothing while the dialog shows.
  void Open();
  // With `handle` filled in (empty: nobody in particular). From a key
  // rotation, the dialog says that the rotation stopped and is to be started
  // again, before and after the recovery.
  void OpenFor(const std::string& handle, RecoverFrom from = RecoverFrom::kElsewhere);
  // Escape for the open dialog, if any.
  void Escape();
  // Hides the open dialog, if any.
  void Close();

  // For the shell and tests; null while no dialog was opened since the last
  // one closed.
  ui::Modal* Dialog() const;
  ui::Entry* HandleEntry() const;
  ui::Entry* PhraseEntry() const;
  ui::Entry* NewPasswordEntry() const;
  ui::Entry* RepeatEntry() const;
  const ui::ProblemLabel* Problem() const;
  ui::ButtonModel* RestoreButton() const;
  bool Busy() const;
  // The paragraph above the fields that says what the opening stopped;
  // empty when it stopped nothing.
  std::string Note() const;
  // Whether the context of the dialog shown or closed last was cancelled.
  bool Cancelled() const;

 private:
  struct OpenDialog;

  void Restore(const std::shared_ptr<OpenDialog>& d);
  // The success as the dialog shows it (ShowsResult).
  void ShowDone(const std::shared_ptr<OpenDialog>& d, std::string text);
  void Finished(const std::shared_ptr<OpenDialog>& d, const Error& err);
  void Closed(OpenDialog* d);

  const std::shared_ptr<RecoverPresenter> presenter_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<OpenDialog> open_;  // the open dialog, or null
  // The dialog closed last: kept until the next one opens, since it closes
  // from inside its own handlers.
  std::shared_ptr<OpenDialog> closed_;
};

[[nodiscard]] std::shared_ptr<RecoverPassword> NewRecoverPassword(std::shared_ptr<RecoverPresenter> presenter,
                                                                  ui::OverlayStack* window,
                                                                  std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::recover_password
