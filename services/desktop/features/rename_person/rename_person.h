// The rename person dialog: one line with the person's name and Save. The
// name is saved before the dialog closes: a refusal (a namesake, no name) or
// a failed write is shown in the dialog with the typed line kept, so an edit
// never disappears while it looks saved.
//
// UI thread only, the save included (one short write). An open dialog keeps
// itself alive until it is hidden; the overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/person.h"
#include "services/desktop/features/rename_person/model/rename_person_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::rename_person {

class RenamePerson {
 public:
  RenamePerson(ui::OverlayStack* window, std::shared_ptr<RenamePersonPresenter> presenter,
               std::function<void()> on_saved, std::shared_ptr<adapters::ILoggerAdapter> log,
               models::PersonInfo person);
  RenamePerson(const RenamePerson&) = delete;
  RenamePerson& operator=(const RenamePerson&) = delete;

  ui::Modal& Dialog() { return modal_; }
  const ui::EntryRef& NameEntry() const { return entry_; }
  const ui::ModalButton& SaveButton() const { return save_; }
  // The line's refusal or the save's failure, under the entry.
  const ui::ProblemLabel& NameProblem() const { return problem_; }

  // The Save action: nothing while the line is blank.
  void Save();

 private:
  friend std::shared_ptr<RenamePerson> Ask(ui::OverlayStack*, std::shared_ptr<RenamePersonPresenter>,
                                           std::function<void()>, std::shared_ptr<adapters::ILoggerAdapter>,
                                           models::PersonInfo);
  bool Validate();

  std::shared_ptr<RenamePersonPresenter> presenter_;
  std::function<void()> on_saved_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  models::PersonInfo person_;
  ui::Modal modal_;
  ui::EntryRef entry_;
  ui::ProblemLabel problem_;
  ui::ModalButton save_;
  std::shared_ptr<RenamePerson> self_;  // set while shown
};

// Shows the dialog with the focus in the entry and returns it; the dialog
// owns itself until it is hidden. `on_saved` runs after a saved rename.
std::shared_ptr<RenamePerson> Ask(ui::OverlayStack* window, std::shared_ptr<RenamePersonPresenter> presenter,
                                  std::function<void()> on_saved, std::shared_ptr<adapters::ILoggerAdapter> log,
                                  models::PersonInfo person);

}  // namespace hollvane::features::rename_person
