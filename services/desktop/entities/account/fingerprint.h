// The account's public-key fingerprint as the account panel offers it: a
// menu item that opens a dialog with the eight groups in two lines, which
// people read out to each other to check that a key is the account's.
//
// UI thread only. The dialog holds itself while shown and lets go when it
// closes; the window's overlay stack must outlive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "services/desktop/entities/account/model/account_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::entities::account {

class FingerprintDialog {
 public:
  FingerprintDialog(ui::OverlayStack* window, std::string first, std::string second);
  FingerprintDialog(const FingerprintDialog&) = delete;
  FingerprintDialog& operator=(const FingerprintDialog&) = delete;

  ui::Modal& Dialog() { return modal_; }
  const std::string& First() const { return first_; }
  const std::string& Second() const { return second_; }
  // The copy notice, hidden until Copy.
  const ui::ProblemLabel& Notice() const { return notice_; }
  // Puts the eight groups on the clipboard as one line; the dialog stays.
  void Copy();

 private:
  friend std::shared_ptr<FingerprintDialog> ShowFingerprint(ui::OverlayStack*, const std::string&,
                                                            const std::string&);
  void DrawBody();

  ui::Modal modal_;
  const std::string first_;
  const std::string second_;
  ui::ProblemLabel notice_;
  std::shared_ptr<FingerprintDialog> self_;  // set while shown
};

// One "Fingerprint…" item that opens the dialog, or none while the
// presenter gives no fingerprint (keys locked here, no account, a key the
// adapter refuses). Computed when called.
std::vector<ui::MenuItem> FingerprintItems(std::shared_ptr<AccountPresenter> presenter,
                                           std::shared_ptr<adapters::e2e::IFingerprintAdapter> adapter,
                                           ui::OverlayStack* window);

// Shows the fingerprint dialog; the returned handle is for tests (the
// dialog keeps itself alive while shown).
std::shared_ptr<FingerprintDialog> ShowFingerprint(ui::OverlayStack* window, const std::string& first,
                                                   const std::string& second);

}  // namespace hollvane::entities::account
