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

#include <chrono>
#include <memory>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/file_hash.h"

namespace hollvane::usecases {

// The longer side of every thumbnail, in pixels.
inline constexpr int kThumbnailSize = 256;

// How long a thumbnail's temporary file may stand before it counts as left
// by a process that died while writing it (a write in progress in another
// instance is far younger).
inline constexpr std::chrono::minutes kUnfinishedThumbnailAge{10};

// Removes from the thumbnails folder `dir` the temporary files
// ("<hash>_256.jpg.<random>.tmp") of thumbnails that a killed process never
// finished, older than kUnfinishedThumbnailAge at `now`. Run once at start.
// A failure is only logged: a leftover costs disk space and nothing else.
void RemoveUnfinishedThumbnails(adapters::IFsAdapter& fs, const std::string& dir, Time now,
                                adapters::ILoggerAdapter& log);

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
  // The path of the thumbnail of the photo `rel` of the album folder
  // `album_path` (whose recorded hash is `hash`, trusted as given) once it
  // exists; "" when it could not be made. The photo is read beneath the
  // album folder, so a folder swapped for a link to elsewhere never gives
  // another file's picture under the recorded hash.
  [[nodiscard]] virtual std::string Execute(const std::string& album_path, const std::string& rel,
                                            const models::FileHash& hash) = 0;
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
  // `log` (may be null) is told why a made thumbnail could not be stored
  // (a full disk, a folder without write access), and of a photo refused
  // because it leads outside its album folder.
  PhotoThumbnailEnsureUseCase(std::shared_ptr<adapters::IFsAdapter> fs,
                              std::shared_ptr<adapters::IImageAdapter> img,
                              std::shared_ptr<IPhotoThumbnailReadUseCase> read,
                              std::shared_ptr<adapters::ILoggerAdapter> log = nullptr)
      : fs_(std::move(fs)), img_(std::move(img)), read_(std::move(read)), log_(std::move(log)) {}

  std::string Execute(const std::string& album_path, const std::string& rel, const models::FileHash& hash) override;

 private:
  std::shared_ptr<adapters::IFsAdapter> fs_;  // all constant after construction
  std::shared_ptr<adapters::IImageAdapter> img_;
  std::shared_ptr<IPhotoThumbnailReadUseCase> read_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
};

}  // namespace hollvane::usecases
