// Thumbnails on demand: 256-pixel JPEG copies of photo files, filed by the
// file's content hash as "<thumbnails>/<first two hex>/<hash>_256.jpg".
//
// Guarantees: both use cases are stateless after construction and safe from
// any background thread; they block on disk I/O (and Ensure on decoding).
// They never return an error: an empty path is the only failure, and the
// caller shows a placeholder and may ask again later. They never delete a
// thumbnail. A thumbnail only ever appears at its final name whole (written
// to a temporary name beside it, then renamed); an empty file found at that
// name is not served, so a crash between creating and filling a file can
// never show as a blank thumbnail.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/models/file_hash.h"

namespace hollvane::usecases {

// The longer side of every thumbnail, in pixels.
inline constexpr int kThumbnailSize = 256;

class IPhotoThumbnailReadUseCase {
 public:
  virtual ~IPhotoThumbnailReadUseCase() = default;
  // The absolute path where the thumbnail of `hash` lives, whether or not it
  // exists; "" when `hash` is not a valid file hash, so that no text other
  // than a hash can ever choose a path.
  [[nodiscard]] virtual std::string PathFor(const models::FileHash& hash) = 0;
  // PathFor when a non-empty regular file exists there, else "".
  [[nodiscard]] virtual std::string Execute(const models::FileHash& hash) = 0;
};

class IPhotoThumbnailEnsureUseCase {
 public:
  virtual ~IPhotoThumbnailEnsureUseCase() = default;
  // The path of the thumbnail of the photo file at `photo_path` (whose
  // recorded hash is `hash`, trusted as given) once it exists; "" when it
  // could not be made.
  [[nodiscard]] virtual std::string Execute(const std::string& photo_path, const models::FileHash& hash) = 0;
};

class PhotoThumbnailReadUseCase final : public IPhotoThumbnailReadUseCase {
 public:
  // `dir` is the thumbnails folder (the database's folder joined with
  // "thumbnails").
  PhotoThumbnailReadUseCase(std::shared_ptr<adapters::IFsAdapter> fs, std::string dir)
      : fs_(std::move(fs)), dir_(std::move(dir)) {}

  std::string PathFor(const models::FileHash& hash) override;
  std::string Execute(const models::FileHash& hash) override;

 private:
  std::shared_ptr<adapters::IFsAdapter> fs_;  // constant after construction
  std::string dir_;
};

class PhotoThumbnailEnsureUseCase final : public IPhotoThumbnailEnsureUseCase {
 public:
  PhotoThumbnailEnsureUseCase(std::shared_ptr<adapters::IFsAdapter> fs,
                              std::shared_ptr<adapters::IImageAdapter> img,
                              std::shared_ptr<IPhotoThumbnailReadUseCase> read)
      : fs_(std::move(fs)), img_(std::move(img)), read_(std::move(read)) {}

  std::string Execute(const std::string& photo_path, const models::FileHash& hash) override;

 private:
  std::shared_ptr<adapters::IFsAdapter> fs_;  // all constant after construction
  std::shared_ptr<adapters::IImageAdapter> img_;
  std::shared_ptr<IPhotoThumbnailReadUseCase> read_;
};

}  // namespace hollvane::usecases
