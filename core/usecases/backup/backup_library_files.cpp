#include "core/usecases/backup/backup_library_files.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <string_view>

#include "core/lib/time.h"

namespace hollvane::usecases {

Result<BackupFiles> ListBackupFiles(const Context& ctx, repositories::IAlbumRepository& albums,
                                    repositories::IPhotoRepository& photos, adapters::IFsAdapter& fs) {
  HV_ASSIGN_OR_RETURN(BackupFiles out, ListBackupPhotos(ctx, albums, photos));
  ReadBackupFileFacts(out, fs);
  return out;
}

Result<BackupFiles> ListBackupPhotos(const Context& ctx, repositories::IAlbumRepository& albums,
                                     repositories::IPhotoRepository& photos) {
  BackupFiles out;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> all, albums.All(ctx));
  for (const models::AlbumInfo& album : all) {
    HV_ASSIGN_OR_RETURN(std::vector<repositories::PhotoFile> listed, photos.PresentFiles(ctx, album.ID));
    if (listed.empty()) continue;
    out.AlbumPaths.push_back(album.Path);
    // Room for the album at once, still growing geometrically over many
    // albums.
    if (const size_t need = out.Photos.size() + listed.size(); need > out.Photos.capacity())
      out.Photos.reserve(std::max(need, out.Photos.capacity() * 3 / 2));
    for (repositories::PhotoFile& p : listed) {
      out.Photos.push_back({std::move(p.Path), out.AlbumPaths.size() - 1, p.RelPath.str(), std::move(p.Filename),
                            p.FileHash.str(), {}});
    }
  }
  return out;
}

void ReadBackupFileFacts(BackupFiles& files, adapters::IFsAdapter& fs) {
  // One status read per file gives both its size and its time; the photos
  // come folder by folder, so each file costs one call relative to its
  // folder. The reads are the kernel's walks of the names, which run side by
  // side on several cores, so a large library is read in a few slices at
  // once.
  std::vector<std::string_view> paths;
  paths.reserve(files.Photos.size());
  for (const BackupFile& photo : files.Photos) paths.push_back(photo.Path);
  constexpr size_t kSliceAtLeast = 2048;
  constexpr unsigned kSlicesAtMost = 4;
  const size_t slices = std::clamp<size_t>(paths.size() / kSliceAtLeast, 1,
                                           std::clamp(std::thread::hardware_concurrency(), 1u, kSlicesAtMost));
  std::vector<models::FileFacts> facts(paths.size());
  auto read_slice = [&](size_t slice) {
    const size_t begin = paths.size() * slice / slices, end = paths.size() * (slice + 1) / slices;
    std::vector<models::FileFacts> part =
        fs.FactsOf(std::span<const std::string_view>(paths).subspan(begin, end - begin));
    std::copy_n(part.begin(), std::min(part.size(), end - begin), facts.begin() + static_cast<std::ptrdiff_t>(begin));
  };
  {
    std::vector<std::jthread> others;
    for (size_t slice = 1; slice < slices; ++slice) others.emplace_back(read_slice, slice);
    read_slice(0);
  }
  files.TotalBytes = 0;
  for (size_t i = 0; i < files.Photos.size(); ++i) {
    files.Photos[i].Facts = facts[i];
    if (facts[i].Known()) files.TotalBytes += facts[i].Size;
  }
}

int64_t ModifiedUnixSeconds(const models::FileFacts& facts) {
  return UnixSeconds(Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(facts.ModifiedNs))));
}

models::BackupObjectRecord FileObjectRecord(std::string id, std::string path, const models::FileFacts& facts,
                                            std::string sha256) {
  models::BackupObjectRecord r;
  r.ID = std::move(id);
  r.Path = std::move(path);
  r.Size = facts.Size;
  r.Sha256 = std::move(sha256);
  r.ModifiedAt = ModifiedUnixSeconds(facts);
  r.MimeType = r.IsVideo() ? "video" : "image";
  return r;
}

}  // namespace hollvane::usecases
