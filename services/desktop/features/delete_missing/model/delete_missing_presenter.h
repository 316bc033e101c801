// DeleteMissingPresenter: previews and removal of photos whose files are
// gone, and the confirmation text of a preview.
//
// Thread safety: ForAlbum, ForPhoto and Delete wait for the library write
// scope, so the view calls them from a background task; Describe is pure
// apart from the translation look-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/photo_missing_delete_use_case.h"

namespace hollvane::features::delete_missing {

class DeleteMissingPresenter {
 public:
  DeleteMissingPresenter(std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> preview,
                         std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> album_preview,
                         std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> delete_missing)
      : preview_(std::move(preview)),
        album_preview_(std::move(album_preview)),
        delete_missing_(std::move(delete_missing)) {}

  [[nodiscard]] Result<usecases::MissingPhotosDeletion> ForAlbum(const Context& ctx, int64_t album_id) {
    return album_preview_->Execute(ctx, album_id);
  }
  [[nodiscard]] Result<usecases::MissingPhotosDeletion> ForPhoto(const Context& ctx, int64_t photo_id) {
    return preview_->Execute(ctx, {photo_id});
  }
  [[nodiscard]] Result<int> Delete(const Context& ctx, const usecases::MissingPhotosDeletion& preview) {
    return delete_missing_->Execute(ctx, preview);
  }
  // The confirmation text: counts, the people named, those left without a
  // face, and that only records go; paragraphs split by an empty line.
  std::string Describe(const usecases::MissingPhotosDeletion& preview) const;

 private:
  const std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> preview_;
  const std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> album_preview_;
  const std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> delete_missing_;
};

std::shared_ptr<DeleteMissingPresenter> NewDeleteMissingPresenter(
    std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> preview,
    std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> album_preview,
    std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> delete_missing);

}  // namespace hollvane::features::delete_missing
