// DeleteLibraryItems: the dialog that removes an album, a folder or a photo
// from the library, on request with its files on disk. Opening it reads a
// preview; confirming deletes; failures stay in the dialog.
//
// Threading: every method and field is for the UI thread. The preview and
// the deletion wait for the library write scope and the disk, so they run
// through lib::StartInBackground (with the background context: they are not
// cancellable) and come back through ui::RunOnUiThread. At most one of them
// runs at a time. A preview arriving after Close is dropped; any result
// arriving after Dispose is dropped.
//
// Lifetime: create with NewDeleteLibraryItems (posted results hold it
// weakly); the window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/features/delete_library_items/model/delete_library_items_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::delete_library_items {

class DeleteLibraryItems : public std::enable_shared_from_this<DeleteLibraryItems> {
 public:
  DeleteLibraryItems(std::shared_ptr<DeleteLibraryItemsPresenter> presenter, ui::OverlayStack* window,
                     std::shared_ptr<adapters::ILoggerAdapter> log);
  DeleteLibraryItems(const DeleteLibraryItems&) = delete;
  DeleteLibraryItems& operator=(const DeleteLibraryItems&) = delete;

  // Run whenever a deletion changed the library, also one that then failed.
  std::function<void(const usecases::LibraryDeletion&, const usecases::LibraryDeletionResult&)> OnChanged =
      [](const usecases::LibraryDeletion&, const usecases::LibraryDeletionResult&) {};

  ui::MenuItem MenuItem(const models::LibraryItem& target, std::optional<std::string> title = std::nullopt);
  void Show(const models::LibraryItem& target, std::optional<std::string> title = std::nullopt);
  void Close();
  void Escape() { modal_.Escape(); }
  void Dispose();

  // For the page and tests.
  bool Reading() const { return reading_; }
  bool Busy() const { return busy_; }
  bool Closed() const { return closed_; }
  bool Checked() const { return checked_; }
  // Ticks or unticks deletion from disk, as the checkbox does.
  void SetChecked(bool checked);
  const usecases::LibraryDeletion& Snapshot() const { return snapshot_; }
  ui::Modal& Dialog() { return modal_; }
  const ui::ModalButton& Confirm() const { return confirm_; }
  // The problem paragraphs of the current render, in order.
  const std::vector<std::string>& Problems() const { return problems_; }
  // What the current render says happens to the files ("" while deleting
  // from disk is ticked: the warning among the problems says it then).
  const std::string& Body() const { return body_; }

 private:
  void Load();
  void LoadDone(Result<usecases::LibraryDeletion> preview);
  void Submit();
  void SubmitDone(const usecases::LibraryDeletion& ran, usecases::LibraryDeletionOutcome out);
  void Render();
  void DrawBody(const Description& desc, const std::string& note);

  const std::shared_ptr<DeleteLibraryItemsPresenter> presenter_;
  ui::Modal modal_;
  usecases::LibraryDeletion snapshot_;
  bool checked_ = false;
  bool reading_ = false;
  bool busy_ = false;
  bool closed_ = true;
  bool disposed_ = false;
  Error read_error_;
  Error delete_error_;
  ui::ModalButton confirm_;
  std::vector<std::string> problems_;
  std::string body_;
  // A deletion failed part-way: the next confirm reads the preview again
  // first, since the one shown no longer matches the library or the disk.
  bool stale_ = false;
  bool resubmit_ = false;  // the preview being read is for a retry
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
};

std::shared_ptr<DeleteLibraryItems> NewDeleteLibraryItems(std::shared_ptr<DeleteLibraryItemsPresenter> presenter,
                                                          ui::OverlayStack* window,
                                                          std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::delete_library_items
