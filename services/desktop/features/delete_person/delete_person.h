// DeletePerson: the people page's one long-lived "Delete person?" dialog. It
// reads a preview of the person and their faces, and deletes only while that
// preview still holds; the photographs stay and the faces become unnamed.
//
// Threading: UI thread only. The preview read and the deletion run through
// lib::StartInBackground, one at a time, and come back with
// ui::RunOnUiThread; a closed dialog drops late results (a finished deletion
// is still reported), a disposed one drops all of them.
//
// Lifetime: made by NewDeletePerson and kept in a shared_ptr (posted results
// hold it weakly); the window's overlay stack must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/person.h"
#include "services/desktop/features/delete_person/model/delete_person_presenter.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::delete_person {

class DeletePerson : public std::enable_shared_from_this<DeletePerson> {
 public:
  enum class State {
    kReading = 0,
    kReady = 1,
    kReadFailed = 2,
    kDeleteFailed = 3,
    kChanged = 4,
    kGone = 5,
  };

  // One text under the person's name; a problem is drawn as a failure.
  struct Message {
    std::string Text;
    bool Problem = false;
    friend bool operator==(const Message&, const Message&) = default;
  };

  DeletePerson(std::shared_ptr<DeletePersonPresenter> presenter, ui::OverlayStack* window,
               std::shared_ptr<adapters::ILoggerAdapter> log);
  DeletePerson(const DeletePerson&) = delete;
  DeletePerson& operator=(const DeletePerson&) = delete;

  // The dialog closed because the person is no longer there: `deleted` is
  // true when this dialog deleted them, false when they were already gone.
  std::function<void(int64_t person_id, bool deleted)> OnRemoved = [](int64_t, bool) {};

  // Opens the dialog for the person and reads the preview; ignored while a
  // read or deletion runs and after Dispose.
  void Show(const models::PersonInfo& person);
  // The Cancel button; a running read's result is then dropped.
  void Close();
  // The page has stopped: nothing is shown or applied any more.
  void Dispose();
  // The Escape key, for the dialog when it is the top overlay.
  void Escape();

  // For the page and tests.
  ui::Modal& Dialog() { return modal_; }
  State CurrentState() const { return state_; }
  bool Pending() const { return pending_; }
  bool Closed() const { return closed_; }
  const models::PersonInfo& Person() const { return person_; }
  // The texts under the name, as last rendered.
  const std::vector<Message>& Messages() const { return messages_; }
  // The delete (or retry) button of the current content; null in the gone state.
  const ui::ModalButton& Confirm() const { return confirm_; }

 private:
  void Load();
  void Submit();
  void Loaded(Result<usecases::PersonDeletion> preview);
  void Deleted(const usecases::PersonDeletion& sent, Result<usecases::PersonDeleteResult> result);
  void Render();
  void Acknowledge();

  const std::shared_ptr<DeletePersonPresenter> presenter_;
  ui::Modal modal_;
  models::PersonInfo person_;
  usecases::PersonDeletion snapshot_;
  State state_ = State::kReading;
  bool pending_ = false;
  bool closed_ = true;
  bool disposed_ = false;
  ui::ModalButton confirm_;
  std::vector<Message> messages_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
};

[[nodiscard]] std::shared_ptr<DeletePerson> NewDeletePerson(std::shared_ptr<DeletePersonPresenter> presenter,
                                                            ui::OverlayStack* window,
                                                            std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::delete_person
