/*
 * Asks before deleting a library item, with an optional tick to remove it from disk as well, and
 * runs the deletion. Show starts a background preview whose result replaces the provisional
 * snapshot; Submit then deletes from a copy of that snapshot. The flags reading_, busy_, closed_
 * and disposed_ decide which calls are accepted and which late results are dropped. State changes
 * that stay on screen go through Render, which rebuilds the whole modal. Background tasks capture
 * values and a weak pointer, and come back through the UI loop.
 */
#include "services/desktop/features/delete_library_items/delete_library_items.h"

#include <imgui.h>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::delete_library_items {

DeleteLibraryItems::DeleteLibraryItems(std::shared_ptr<DeleteLibraryItemsPresenter> presenter,
                                       ui::OverlayStack* window, std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), modal_("", window), log_(std::move(log)) {
  modal_.SetWidth(520);
  // The raw pointer is enough here because the modal is a member and cannot outlive this object.
  modal_.OnDismiss = [this] { Close(); };
}

std::shared_ptr<DeleteLibraryItems> NewDeleteLibraryItems(std::shared_ptr<DeleteLibraryItemsPresenter> presenter,
                                                          ui::OverlayStack* window,
                                                          std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<DeleteLibraryItems>(std::move(presenter), window, std::move(log));
}

ui::MenuItem DeleteLibraryItems::MenuItem(const models::LibraryItem& target, std::optional<std::string> title) {
  std::weak_ptr<DeleteLibraryItems> weak = weak_from_this();
  // The action keeps its own copies, as it may run long after the caller's target and title are
  // gone.
  return ui::MenuItem{ui::Tr("delete"), [weak, target, title] {
                        if (auto self = weak.lock()) self->Show(target, title);
                      },
                      ui::CurrentTheme().Icon("delete").source};
}

void DeleteLibraryItems::Show(const models::LibraryItem& target, std::optional<std::string> title) {
  // Refusing a new target during a read means that the next LoadDone always belongs to the target
  // in snapshot_.
  if (busy_ || reading_ || disposed_) return;
  if (modal_.Visible()) modal_.Hide();
  // A provisional snapshot from what the caller knows, so the dialog can name the item before the
  // preview arrives.
  snapshot_ = usecases::LibraryDeletion{};
  snapshot_.Target = target;
  snapshot_.Album.ID = target.AlbumID;
  if (title) snapshot_.Album.Title = *title;
  checked_ = false;
  closed_ = false;
  read_error_ = Error();
  delete_error_ = Error();
  Load();
}

void DeleteLibraryItems::Close() {
  // A running deletion cannot be stopped from here, so its dialog stays until SubmitDone.
  if (busy_) return;
  closed_ = true;
  modal_.Hide();
}

void DeleteLibraryItems::Dispose() {
  // Final, and unlike Close accepted even during a deletion; the result then only clears busy_.
  disposed_ = true;
  modal_.Hide();
}

void DeleteLibraryItems::SetChecked(bool checked) {
  if (reading_ || busy_ || checked == checked_) return;
  checked_ = checked;
  Render();
}

// Used for the first read and for a retry after a failed one. Rendering before the task starts
// shows the dialog at once, with its confirm button disabled.
void DeleteLibraryItems::Load() {
  reading_ = true;
  Render();
  std::weak_ptr<DeleteLibraryItems> weak = weak_from_this();
  auto presenter = presenter_;
  auto target = snapshot_.Target;
  lib::StartInBackground([weak, presenter, target] {
    auto preview = presenter->Preview(Context::Background(), target);
    (void)ui::RunOnUiThread([weak, preview = std::move(preview)]() mutable {
      if (auto self = weak.lock()) self->LoadDone(std::move(preview));
    });
  });
}

void DeleteLibraryItems::LoadDone(Result<usecases::LibraryDeletion> preview) {
  // Cleared before the early return: if the dialog was closed during the read, a flag left set
  // would make Show refuse every later item.
  reading_ = false;
  if (closed_ || disposed_) return;
  if (preview.ok()) {
    read_error_ = Error();
    snapshot_ = std::move(preview).value();
  } else {
    // The provisional snapshot stays, so the dialog still names the item while it offers the
    // retry.
    read_error_ = preview.error();
  }
  Render();
}

void DeleteLibraryItems::Submit() {
  if (busy_ || reading_ || closed_ || disposed_) return;
  // After a failed read the same button is labelled as a retry, so a press reads again and deletes
  // nothing.
  if (read_error_) {
    Load();
    return;
  }
  busy_ = true;
  delete_error_ = Error();
  Render();
  std::weak_ptr<DeleteLibraryItems> weak = weak_from_this();
  auto presenter = presenter_;
  // The copy fixes what the user confirmed, and SubmitDone passes the same copy to OnChanged.
  auto ran = snapshot_;
  const bool from_disk = checked_;
  lib::StartInBackground([weak, presenter, ran, from_disk] {
    auto out = presenter->Delete(Context::Background(), ran, from_disk);
    (void)ui::RunOnUiThread([weak, ran, out]() {
      if (auto self = weak.lock()) self->SubmitDone(ran, out);
    });
  });
}

void DeleteLibraryItems::SubmitDone(const usecases::LibraryDeletion& ran, usecases::LibraryDeletionOutcome out) {
  busy_ = false;
  if (disposed_) return;
  // Comes before the error check because a partial run may already have changed the library. With
  // Changed true and Complete false, listeners are told first and the dialog then shows the
  // failure.
  if (out.Result.Changed) OnChanged(ran, out.Result);
  if (out.Err || !out.Result.Complete) {
    // An incomplete run without an error of its own must still not look
    // like a success: the dialog stays open and says files were left.
    delete_error_ = out.Err ? out.Err : errors::New("deletion incomplete");
    if (log_) {
      log_->Error("delete library item",
                  models::LogValue(models::LogFields{{"album", models::LogValue(snapshot_.Album.ID)},
                                                     {"kind", models::LogValue(snapshot_.Target.Kind)},
                                                     {"err", models::LogValue(delete_error_.Message())}}));
    }
    Render();
    return;
  }
  closed_ = true;
  modal_.Hide();
}

void DeleteLibraryItems::Render() {
  const Description desc = Describe(snapshot_);
  // Kept in a member, not in the closure, because DrawBody reads the list on each draw.
  problems_.clear();
  if (checked_) {
    problems_.push_back(ui::Tr(snapshot_.Target.Kind == models::LibraryItemPhoto ? "library_delete_file_warning"
                                                                                 : "library_delete_folder_warning"));
  }
  if (delete_error_) problems_.push_back(DeletionError(delete_error_));
  if (read_error_) {
    // A required move recovery gets its own explanation; other read errors share one general text.
    problems_.push_back(errors::Is(read_error_, consts::ErrMoveRecoveryRequired) ? DeletionError(read_error_)
                                                                                 : ui::Tr("library_delete_read_failed"));
  }
  std::string note;
  if (reading_) note = ui::Tr("library_delete_preparing");
  if (busy_) note = ui::Tr("library_delete_progress");

  std::weak_ptr<DeleteLibraryItems> weak = weak_from_this();
  ui::ModalAction confirm{ui::Tr(read_error_ ? "retry" : "delete"), ui::Importance::Danger, 0, reading_ || busy_,
                          [weak] {
                            if (auto self = weak.lock()) self->Submit();
                          }};
  std::vector<ui::ModalAction> actions;
  // Cancel is left out during a deletion, in step with Close, which would refuse it.
  if (busy_) {
    confirm.Text = ui::Tr("library_delete_deleting");
  } else {
    actions.push_back(ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 0, false, [weak] {
                                        if (auto self = weak.lock()) self->Close();
                                      }});
  }
  actions.push_back(std::move(confirm));
  modal_.SetTitle(desc.Title);
  // The title texts and the note are captured by value, since the body is drawn after Render has
  // returned.
  auto buttons = modal_.SetContent([weak, desc, note] {
    if (auto self = weak.lock()) self->DrawBody(desc, note);
  }, std::move(actions));
  // Confirm is pushed last whether or not Cancel is there, so the last button is the right one in
  // both layouts.
  confirm_ = buttons.empty() ? nullptr : buttons.back();
  modal_.Show();
  modal_.Refit();
}

void DeleteLibraryItems::DrawBody(const Description& desc, const std::string& note) {
  std::vector<ui::Body> parts{
      [&] { ui::ModalParagraph(desc.Name, ui::TextStyle{.bold = true}); },
      [&] { ui::ModalParagraph(desc.Body); },
      [] { ui::ModalParagraph(ui::Tr("library_delete_metadata")); },
      [this] {
        // ImGui writes into this local copy; checked_ itself changes only in SetChecked, which
        // also draws the matching warning.
        bool checked = checked_;
        ImGui::BeginDisabled(reading_ || busy_);
        const bool changed = ImGui::Checkbox(ui::Tr("library_delete_checkbox").c_str(), &checked);
        ImGui::EndDisabled();
        // The tick re-renders this very body, so it waits for the next loop turn.
        if (changed) {
          (void)ui::RunOnUiThread([weak = weak_from_this(), checked] {
            if (auto self = weak.lock()) self->SetChecked(checked);
          });
        }
      },
  };
  // The references stay valid because ui::Col draws the parts before this method returns, and the
  // tick's Render, which clears problems_, is put off to a later turn.
  for (const auto& problem : problems_) parts.push_back([&problem] { ui::ModalProblem(problem); });
  if (!note.empty()) parts.push_back([&note] { ui::ModalParagraph(note); });
  ui::Col(16, parts);
}

}  // namespace hollvane::features::delete_library_items
