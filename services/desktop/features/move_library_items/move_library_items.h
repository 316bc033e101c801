// MoveLibraryItems: the dialog that moves a folder or photo into another
// folder of its album, shows each stage of the run, lets the user stop it
// until files are committed, and offers the reconciliation of interrupted
// moves.
//
// Threading: every method and field is for the UI thread. A run has one
// background task (lib::StartInBackground) with its own cancellable context;
// stages and the result come back through ui::RunOnUiThread. A generation
// counter drops stages and results of runs that were superseded or disposed;
// stages after a stop request are dropped too.
//
// Lifetime: create with NewMoveLibraryItems (posted results hold it weakly);
// the window's overlay stack must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/context.h"
#include "services/desktop/features/move_library_items/model/move_library_items_presenter.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/overlay.h"

namespace hollvane::features::move_library_items {

class MoveLibraryItems : public std::enable_shared_from_this<MoveLibraryItems> {
 public:
  MoveLibraryItems(std::shared_ptr<MoveLibraryItemsPresenter> presenter, ui::OverlayStack* window,
                   std::shared_ptr<adapters::ILoggerAdapter> log);
  ~MoveLibraryItems();
  MoveLibraryItems(const MoveLibraryItems&) = delete;
  MoveLibraryItems& operator=(const MoveLibraryItems&) = delete;

  // Called after every render with the state shown.
  std::function<void(const std::string&)> OnStateChanged;
  // Called when a run has ended (not after Dispose), with the request as the
  // run left it and its result (all false after a failure without one).
  std::function<void(const MoveRequest&, const usecases::LibraryMoveResult&)> OnSettled;

  // Starts a move run; ignored while busy, while shown, or after Dispose.
  void Start(const MoveRequest& request);
  // Shows an interrupted move for reconciliation; the same guards; no run.
  void Review(const MoveRequest& request);
  // Stops a run that can still be stopped, or hides the dialog.
  void Close();
  // Dismisses the dialog when it is the window's top overlay.
  void Escape() { modal_.Escape(); }
  // The page has stopped: nothing is shown or reported any more.
  void Dispose();

  // A run is under way or the dialog is shown.
  bool Busy() const { return busy_ || modal_.Visible(); }
  // The state shown; empty while hidden.
  const std::string& State() const { return state_; }
  ui::Modal& Dialog() { return modal_; }

  // For tests: the request of the current or last run, the last failure.
  const MoveRequest& Request() const { return request_; }
  const Error& Failure() const { return failure_; }
  // The labels of the paths block of the current render (empty when it has
  // none), and the issue or status text shown.
  const std::vector<std::string>& PathLabels() const { return path_labels_; }
  const std::string& Heading() const { return heading_; }
  const std::string& Message() const { return message_; }
  // The paragraphs below the issue or status row.
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  void Run(bool reconcile);
  void Stage(uint64_t generation, const Context& ctx, const std::string& stage);
  void Settle(uint64_t generation, const MoveRequest& ran, const Error& err,
              const usecases::LibraryMoveResult& result);
  void Hide();
  void Render();
  void DrawBody();
  void LogError(const char* message, const MoveRequest& request, const Error& err);

  const std::shared_ptr<MoveLibraryItemsPresenter> presenter_;
  ui::Modal modal_;
  bool activity_ = false;  // a spinner is part of the current render
  MoveRequest request_;
  std::string state_;
  Error failure_;
  Context::CancelFunc cancel_;
  uint64_t generation_ = 0;
  bool busy_ = false;
  bool disposed_ = false;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;

  // What the current render shows.
  std::string heading_;
  std::string message_;
  std::vector<std::string> path_labels_;
  std::vector<std::string> notes_;
};

std::shared_ptr<MoveLibraryItems> NewMoveLibraryItems(std::shared_ptr<MoveLibraryItemsPresenter> presenter,
                                                      ui::OverlayStack* window,
                                                      std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::move_library_items
