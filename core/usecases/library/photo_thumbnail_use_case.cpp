#include "core/usecases/library/photo_thumbnail_use_case.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/data/adapters/fs/fs_errors.h"

namespace hollvane::usecases {

void RemoveUnfinishedThumbnails(adapters::IFsAdapter& fs, const std::string& dir, Time now,
                                adapters::ILoggerAdapter& log) {
  const std::string suffix = "_" + std::to_string(kThumbnailSize) + ".jpg";
  Result<int> removed = fs.RemoveLeftoverTemps(dir, suffix, now - kUnfinishedThumbnailAge);
  if (!removed.ok()) {
    log.Warn("remove unfinished thumbnails", {{"err", removed.error()}});
  } else if (removed.value() > 0) {
    log.Info("removed unfinished thumbnails", {{"count", removed.value()}});
  }
}

std::string PhotoThumbnailReadUseCase::PathFor(const models::FileHash& hash) {
  Result<std::string> rel = hash.ThumbnailPath(kThumbnailSize);
  if (!rel.ok()) return "";
  return fs_->Child(dir_, {*rel});
}

std::string PhotoThumbnailReadUseCase::Execute(const models::FileHash& hash) {
  std::string path = PathFor(hash);
  if (path.empty() || !fs_->IsFile(path)) return "";
  // A zero-length file can only be the remains of an interrupted write that
  // did not reach the disk; a real JPEG is never empty.
  std::optional<int64_t> size = fs_->Size(path);
  if (!size || *size <= 0) return "";
  return path;
}

std::string PhotoThumbnailEnsureUseCase::Execute(const std::string& album_path, const std::string& rel,
                                                 const models::FileHash& hash) {
  if (std::string existing = read_->Execute(hash); !existing.empty()) return existing;
  std::string path = read_->PathFor(hash);
  if (path.empty()) return "";
  // The decoder reads the photo from the file as it shrinks it, whatever
  // the file's size.
  Result<adapters::OpenedFile> file = fs_->OpenFileIn(album_path, rel);
  if (!file.ok()) {
    // A missing or unreadable file is an ordinary placeholder; a link on
    // the way is worth telling.
    if (log_ && errors::Is(file.error(), adapters::fs_errors::ErrOutsideAlbum)) {
      log_->Warn("thumbnail refused", {{"err", file.error()}});
    }
    return "";
  }
  std::optional<std::vector<uint8_t>> jpeg =
      img_->ThumbnailJPEG(adapters::ImageData::File(file->Descriptor()), kThumbnailSize);
  if (!jpeg || jpeg->empty()) return "";
  std::string folder = path.substr(0, path.rfind('/'));
  Error err = fs_->MakeDir(folder);
  if (!err) err = fs_->WriteBytes(path, *jpeg);
  if (!err) return path;
  if (log_) log_->Warn("cannot store thumbnail", {{"path", path}, {"err", err}});
  return "";
}

}  // namespace hollvane::usecases
