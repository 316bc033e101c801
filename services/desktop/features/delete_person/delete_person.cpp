/*
 * Runs the dialog as a small state machine: Show starts a read, Loaded turns its result into a
 * state, Submit sends the snapshot for deletion, and Deleted closes the dialog or picks the next
 * state. Render rebuilds text and buttons from the current state. Two flags guard the path:
 * pending_ allows one background task at a time, and closed_ makes results that arrive late have
 * no effect on the dialog, apart from a completed deletion.
 */
#include "services/desktop/features/delete_person/delete_person.h"

#include <string>
#include <utility>
#include <vector>

#include "core/data/consts/errors.h"
#include "services/desktop/entities/person/model/person_captions.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::delete_person {

DeletePerson::DeletePerson(std::shared_ptr<DeletePersonPresenter> presenter, ui::OverlayStack* window,
                           std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), modal_(ui::Tr("person_delete_title"), window), log_(std::move(log)) {
  modal_.OnClosed = [this] { closed_ = true; };
}

std::shared_ptr<DeletePerson> NewDeletePerson(std::shared_ptr<DeletePersonPresenter> presenter,
                                              ui::OverlayStack* window,
                                              std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<DeletePerson>(std::move(presenter), window, std::move(log));
}

void DeletePerson::Show(const models::PersonInfo& person) {
  if (pending_ || disposed_) return;
  modal_.Hide();
  closed_ = true;
  person_ = person;
  snapshot_ = usecases::PersonDeletion{};
  // Cleared after Hide, so a close callback cannot mark the new showing as closed, and before
  // Load, which returns at once while closed_ is set.
  closed_ = false;
  Load();
}

void DeletePerson::Close() {
  // pending_ is left alone: a task already started still runs, and Show is ignored until its
  // result has come back.
  closed_ = true;
  modal_.Hide();
}

void DeletePerson::Dispose() {
  disposed_ = true;
  Close();
}

void DeletePerson::Escape() { modal_.Escape(); }

void DeletePerson::Load() {
  if (pending_ || closed_) return;
  // Set before Render, which passes it on as the disabled flag of the delete button.
  pending_ = true;
  state_ = State::kReading;
  Render();
  std::weak_ptr<DeletePerson> weak = weak_from_this();
  // The task owns a share of the presenter and a copy of the id, but holds the dialog weakly, so
  // it can finish after the dialog is destroyed.
  lib::StartInBackground([weak, presenter = presenter_, id = person_.ID] {
    Result<usecases::PersonDeletion> preview = presenter->Read(Context::Background(), id);
    (void)ui::RunOnUiThread([weak, preview = std::move(preview)]() mutable {
      if (auto self = weak.lock()) self->Loaded(std::move(preview));
    });
  });
}

void DeletePerson::Loaded(Result<usecases::PersonDeletion> preview) {
  // Cleared even for a closed dialog, or no later Show could start. The closed_ check covers a
  // disposed dialog too, because Dispose closes it and Show cannot reopen it.
  pending_ = false;
  if (closed_) return;
  if (!preview.ok() && errors::Is(preview.error(), consts::ErrNotFound)) {
    state_ = State::kGone;
  } else if (!preview.ok()) {
    if (log_) log_->Error("read person deletion", {{"person", person_.ID}, {"err", preview.error().Message()}});
    state_ = State::kReadFailed;
  } else {
    snapshot_ = std::move(preview).value();
    // The stored person replaces the one the page passed in, so the heading shows current details.
    person_ = snapshot_.Person;
    state_ = State::kReady;
  }
  Render();
}

void DeletePerson::Submit() {
  if (pending_ || closed_) return;
  switch (state_) {
    case State::kReady:
    case State::kChanged:
      break;
    case State::kReadFailed:
    case State::kDeleteFailed:
      // A failed deletion re-reads the preview before it can be confirmed again.
      Load();
      return;
    case State::kReading:
    case State::kGone:
      return;
  }
  // There is no Render here, so the button on screen is disabled directly to match pending_.
  pending_ = true;
  if (confirm_) confirm_->disabled = true;
  std::weak_ptr<DeletePerson> weak = weak_from_this();
  // The task gets its own copy of the snapshot, and the same copy returns to Deleted, so the
  // report and the log name the person that was actually sent.
  lib::StartInBackground([weak, presenter = presenter_, sent = snapshot_] {
    Result<usecases::PersonDeleteResult> result = presenter->Delete(Context::Background(), sent);
    (void)ui::RunOnUiThread([weak, sent, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->Deleted(sent, std::move(result));
    });
  });
}

void DeletePerson::Deleted(const usecases::PersonDeletion& sent, Result<usecases::PersonDeleteResult> result) {
  pending_ = false;
  // Checked before the outcome, so after Dispose even a successful deletion is not reported,
  // whereas a merely closed dialog still reports it.
  if (disposed_) return;
  if (result.ok() && result.value().Outcome == consts::PersonDeleted) {
    // The page is told even when the dialog was closed meanwhile: the
    // person is gone whatever the dialog shows.
    closed_ = true;
    modal_.Hide();
    OnRemoved(sent.Person.ID, true);
    return;
  }
  if (closed_) return;
  if (!result.ok()) {
    if (log_) log_->Error("delete person", {{"person", sent.Person.ID}, {"err", result.error().Message()}});
    state_ = State::kDeleteFailed;
  } else if (result.value().Outcome == consts::PersonDeleteGone) {
    state_ = State::kGone;
  } else {
    // Any other outcome is treated as a changed preview. Keeping Current as the new snapshot means
    // the next confirmation sends the updated details, not the refused ones.
    snapshot_ = std::move(result).value().Current;
    person_ = snapshot_.Person;
    state_ = State::kChanged;
  }
  Render();
}

void DeletePerson::Acknowledge() {
  closed_ = true;
  modal_.Hide();
  OnRemoved(person_.ID, false);
}

void DeletePerson::Render() {
  const std::string name = person_.FullName();
  const std::string years = entities::person::LifeYears(person_);
  std::vector<Message> messages;
  switch (state_) {
    case State::kReading:
      messages = {{ui::Tr("person_delete_reading"), false}};
      break;
    case State::kReady:
      messages = {{ui::Tr("person_delete_warning"), false}};
      break;
    case State::kReadFailed:
      messages = {{ui::Tr("person_delete_read_failed"), true}};
      break;
    case State::kDeleteFailed:
      messages = {{ui::Tr("person_delete_warning"), false}, {ui::Tr("person_delete_failed"), true}};
      break;
    case State::kChanged:
      messages = {{ui::Tr("person_delete_warning"), false}, {ui::Tr("person_delete_changed"), false}};
      break;
    case State::kGone:
      messages = {{ui::Tr("person_delete_gone"), false}};
      break;
  }
  messages_ = messages;
  // The body captures copies, so what is drawn stays the same until the next Render, even if
  // person_ or state_ changes.
  ui::Body body = [name, years, messages] {
    std::vector<ui::Body> blocks;
    blocks.push_back([name, years] {
      std::vector<ui::Body> heading{[name] { ui::ModalHeading(name); }};
      if (!years.empty()) heading.push_back([years] { ui::Text(years, ui::ColorTextMuted, false, 12); });
      ui::Col(4, heading);
    });
    for (const Message& m : messages) {
      blocks.push_back([m] {
        if (m.Problem) {
          ui::ModalProblem(m.Text);
        } else {
          ui::ModalParagraph(m.Text);
        }
      });
    }
    ui::Col(12, blocks);
  };
  std::vector<ui::ModalAction> actions;
  if (state_ == State::kGone) {
    actions.push_back(ui::ModalAction{ui::Tr("ok"), ui::Importance::Medium, 0, false, [this] { Acknowledge(); }});
  } else {
    actions.push_back(ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 80, false, [this] { Close(); }});
    // The label is "retry" after a failed read alone; after a failed deletion it stays "delete",
    // although Submit then reads the preview first.
    actions.push_back(ui::ModalAction{ui::Tr(state_ == State::kReadFailed ? "retry" : "delete"),
                                      ui::Importance::Danger, 100, pending_, [this] { Submit(); }});
  }
  const std::vector<ui::ModalButton> buttons = modal_.SetContent(std::move(body), std::move(actions));
  // Buttons follow the order of the actions, so index 1 is the confirming one. The gone state has
  // a single button and leaves confirm_ null.
  confirm_ = buttons.size() == 2 ? buttons[1] : nullptr;
  modal_.Show();
}

}  // namespace hollvane::features::delete_person
