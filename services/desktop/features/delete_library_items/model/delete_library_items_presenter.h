// DeleteLibraryItemsPresenter: the two steps of removing an album, folder or
// photo (preview, then delete), plus the dialog's texts for a target and
// for a failure.
//
// Thread safety: Preview and Delete block on the library write scope and the
// disk, so the dialog calls them from a background task; the text helpers
// are pure apart from the translation look-up (any thread).
#pragma once

#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_item_delete_use_case.h"

namespace hollvane::features::delete_library_items {

class DeleteLibraryItemsPresenter {
 public:
  DeleteLibraryItemsPresenter(std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> preview,
                              std::shared_ptr<usecases::ILibraryItemDeleteUseCase> del)
      : preview_(std::move(preview)), delete_(std::move(del)) {}

  [[nodiscard]] Result<usecases::LibraryDeletion> Preview(const Context& ctx, const models::LibraryItem& item) {
    return preview_->Execute(ctx, item);
  }
  usecases::LibraryDeletionOutcome Delete(const Context& ctx, const usecases::LibraryDeletion& preview,
                                          bool from_disk) {
    return delete_->Execute(ctx, preview, from_disk);
  }

 private:
  const std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> preview_;
  const std::shared_ptr<usecases::ILibraryItemDeleteUseCase> delete_;
};

std::shared_ptr<DeleteLibraryItemsPresenter> NewDeleteLibraryItemsPresenter(
    std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> preview,
    std::shared_ptr<usecases::ILibraryItemDeleteUseCase> del);

struct Description {
  std::string Title;
  std::string Name;
  std::string Body;
};

// The dialog's title, name line and body for what the deletion covers;
// all empty for a kind that names no item.
Description Describe(const usecases::LibraryDeletion& deletion);

// The screen text of a failed preview or deletion; the first matching
// cause in the error's chain decides.
std::string DeletionError(const Error& err);

}  // namespace hollvane::features::delete_library_items
