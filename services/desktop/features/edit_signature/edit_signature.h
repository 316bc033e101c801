// EditSignature: the account panel's signature entry and its dialog, which
// edits the short text the user attaches to the account on this computer.
// A refused text or a failed store is told inside the dialog, which stays
// open with the text as typed.
//
// Threading: UI thread only; the store is local and the dialog waits for it.
//
// Lifetime: made by NewEditSignature and kept in a shared_ptr (menu items
// hold it weakly); the window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/features/edit_signature/model/edit_signature_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::edit_signature {

class EditSignature : public std::enable_shared_from_this<EditSignature> {
 public:
  static constexpr float kWidth = 480;
  static constexpr int kMaxSignature = 64;

  EditSignature(std::shared_ptr<EditSignaturePresenter> presenter, ui::OverlayStack* window,
                std::shared_ptr<adapters::ILoggerAdapter> log);
  EditSignature(const EditSignature&) = delete;
  EditSignature& operator=(const EditSignature&) = delete;

  // One line for the user after a save; does nothing until the shell
  // replaces it.
  std::function<void(const std::string& text)> OnResult = [](const std::string&) {};

  // None unless Wanted; then one entry naming the current signature, or
  // asking to add one. Computed when asked.
  std::vector<ui::MenuItem> MenuItems();
  // Opens the dialog with the current signature in the entry.
  void Open();

  // For the shell and tests: the dialog as last opened.
  ui::Modal& Dialog() { return modal_; }
  const ui::EntryRef& Text() const { return entry_; }
  const ui::ModalButton& Save() const { return save_; }
  const ui::ProblemLabel& Problem() const { return problem_; }

 private:
  void Submit();

  const std::shared_ptr<EditSignaturePresenter> presenter_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  ui::Modal modal_;
  ui::EntryRef entry_;
  ui::ProblemLabel problem_;
  ui::ModalButton save_;
};

[[nodiscard]] std::shared_ptr<EditSignature> NewEditSignature(std::shared_ptr<EditSignaturePresenter> presenter,
                                                              ui::OverlayStack* window,
                                                              std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::edit_signature
