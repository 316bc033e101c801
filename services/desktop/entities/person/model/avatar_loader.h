// AvatarLoader: one face crop per person, found in the background and kept
// until Reset, for the people list and the person detail.
//
// Requests made within 50 ms of one another are resolved as one batch by a
// worker task (at most one per loader, started through
// lib::StartInBackground; it ends by itself after a pause with nothing
// queued). For each person the faces with the lowest ids are tried first,
// in rounds of 3, 6, 12, ... candidates; each face is tried from its photo
// file while the file is present, then from the photo's thumbnail. A person
// none of whose faces gives a crop is remembered as having no avatar.
//
// Thread safety: every method may be called from any thread and holds the
// lock only briefly. Listeners are called on the worker's thread, outside
// the lock, and must move to the UI thread themselves. Reset drops the
// batch in progress: none of its results is stored and no listener hears
// of it. The worker keeps the loader alive while it runs; the repositories
// must outlive that (the program closes the background tasks before the
// database).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/data/adapters/image.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/models/face.h"
#include "core/data/models/library.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"

namespace hollvane::entities::person {

// One face of a photo file (the photo or its thumbnail) made into an avatar
// image; none when the file gives nothing. `width` and `height` are the
// photo's recorded size, in which the face box lies. Runs on the worker.
using DecodePortrait = std::function<std::optional<adapters::Image>(
    const models::FaceInfo& face, const std::string& path, int64_t width, int64_t height)>;

// A cached avatar; null when the person has none. Immutable once stored.
using Avatar = std::shared_ptr<const adapters::Image>;

class AvatarLoader : public std::enable_shared_from_this<AvatarLoader> {
 public:
  using Listener = std::function<void(const std::vector<int64_t>& person_ids)>;

  AvatarLoader(std::shared_ptr<repositories::IFaceRepository> faces,
               std::shared_ptr<repositories::IPhotoRepository> photos,
               std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb, DecodePortrait decode);
  AvatarLoader(const AvatarLoader&) = delete;
  AvatarLoader& operator=(const AvatarLoader&) = delete;

  // Called after every stored batch with its person ids, ascending.
  void Listen(Listener listener);
  // The cached avatar and whether the person is known: known also when the
  // person was looked at and has no avatar.
  std::pair<Avatar, bool> Get(int64_t person_id) const;
  // Queues the person unless cached or being resolved; starts the worker
  // when it is not running.
  void Request(int64_t person_id);
  // Forgets every avatar and drops the batch in progress.
  void Reset();

  // How long the worker gathers requests before each batch.
  static constexpr int kGatherMs = 50;
  // Candidates per person in the first round; doubled every round.
  static constexpr int kFirstCandidates = 3;

 private:
  void Work();
  std::map<int64_t, Avatar> Resolve(const std::vector<int64_t>& person_ids);
  Avatar FirstCrop(const std::vector<models::FaceInfo>& faces,
                   const std::map<int64_t, const models::PhotoInfo*>& photos);

  // Constant after construction.
  std::shared_ptr<repositories::IFaceRepository> faces_;
  std::shared_ptr<repositories::IPhotoRepository> photos_;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb_;
  DecodePortrait decode_;

  mutable std::mutex mu_;
  uint64_t gen_ = 0;                   // guarded by mu_; raised by Reset
  std::map<int64_t, Avatar> cache_;    // guarded by mu_
  std::set<int64_t> queued_;           // guarded by mu_
  std::set<int64_t> in_flight_;        // guarded by mu_
  bool running_ = false;               // guarded by mu_
  std::vector<Listener> listeners_;    // guarded by mu_
};

std::shared_ptr<AvatarLoader> NewAvatarLoader(std::shared_ptr<repositories::IFaceRepository> faces,
                                              std::shared_ptr<repositories::IPhotoRepository> photos,
                                              std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                                              DecodePortrait decode);

// The people page's decoder: the face crop (ReadFaceCrop) at the pixel size
// held in `pixel_size` when it runs, which the page sets on entering.
DecodePortrait FaceCropPortrait(std::shared_ptr<adapters::IImageAdapter> images,
                                std::shared_ptr<const std::atomic<int>> pixel_size);

}  // namespace hollvane::entities::person
