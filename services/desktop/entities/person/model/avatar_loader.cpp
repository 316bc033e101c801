/*
 * Finds a portrait for each requested person in the background and caches the answer. Request
 * queues an id and starts a worker unless one is running; the worker gathers a batch, resolves it
 * without the lock, stores the results and then tells the listeners. The mutex guards the queue,
 * the in-flight set, the cache, the listeners and the generation counter, which Reset raises so
 * that a batch begun earlier is dropped.
 */
#include "services/desktop/entities/person/model/avatar_loader.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/lib/context.h"
#include "services/desktop/entities/face/face_crop.h"
#include "services/desktop/shared/lib/background.h"

namespace hollvane::entities::person {

AvatarLoader::AvatarLoader(std::shared_ptr<repositories::IFaceRepository> faces,
                           std::shared_ptr<repositories::IPhotoRepository> photos,
                           std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb, DecodePortrait decode)
    : faces_(std::move(faces)),
      photos_(std::move(photos)),
      read_thumb_(std::move(read_thumb)),
      decode_(std::move(decode)) {}

void AvatarLoader::Listen(Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

// The flag separates "not looked up yet" from "looked up, no portrait", which is {nullptr, true}.
std::pair<Avatar, bool> AvatarLoader::Get(int64_t person_id) const {
  std::lock_guard lock(mu_);
  auto it = cache_.find(person_id);
  if (it == cache_.end()) return {nullptr, false};
  return {it->second, true};
}

void AvatarLoader::Request(int64_t person_id) {
  {
    std::lock_guard lock(mu_);
    // An id already in flight needs no second look-up, as its batch will reach the listeners
    // anyway.
    if (cache_.count(person_id) > 0 || in_flight_.count(person_id) > 0) return;
    queued_.insert(person_id);
    // The running worker looks at the queue again before it ends, so it will pick this id up.
    if (running_) return;
    running_ = true;
  }
  // The captured shared pointer keeps the loader alive until Work returns.
  lib::StartInBackground([self = shared_from_this()] { self->Work(); });
}

// Leaves running_ alone on purpose of keeping one worker: a worker in the middle of a batch sees
// the new generation, drops its results and goes on with whatever was requested since.
void AvatarLoader::Reset() {
  std::lock_guard lock(mu_);
  ++gen_;
  cache_.clear();
  queued_.clear();
  in_flight_.clear();
}

void AvatarLoader::Work() {
  for (;;) {
    // The wait lets requests made close together collect into one batch, and so into fewer
    // repository calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(kGatherMs));
    std::vector<int64_t> batch;
    uint64_t gen = 0;
    {
      std::lock_guard lock(mu_);
      if (queued_.empty()) {
        // Cleared under the same lock that found the queue empty; otherwise a Request in between
        // would see a running worker and its id would stay queued.
        running_ = false;
        return;
      }
      batch.assign(queued_.begin(), queued_.end());  // a set: ascending
      in_flight_.insert(batch.begin(), batch.end());
      queued_.clear();
      gen = gen_;
    }
    std::map<int64_t, Avatar> found = Resolve(batch);
    std::vector<Listener> listeners;
    {
      std::lock_guard lock(mu_);
      // A Reset meanwhile emptied the in-flight set and the cache: the
      // batch's answers belong to a library state nobody shows any more.
      if (gen != gen_) continue;
      for (int64_t id : batch) {
        auto it = found.find(id);
        // A person without a portrait is cached as null, so Request does not look again until a
        // Reset.
        cache_[id] = it == found.end() ? nullptr : it->second;
        in_flight_.erase(id);
      }
      listeners = listeners_;
    }
    // Called on the worker's thread from a copy and without the lock, so a listener may call Get
    // or Request. The batch also lists the people who got no portrait.
    for (const Listener& listener : listeners) listener(batch);
  }
}

std::map<int64_t, Avatar> AvatarLoader::Resolve(const std::vector<int64_t>& person_ids) {
  std::map<int64_t, Avatar> found;
  std::vector<int64_t> pending = person_ids;
  std::size_t tried = 0;
  // Each round doubles the number of faces asked for, only for people still without a crop. With n
  // = 4, someone whose 4 faces all fail is asked for again with 8, and the first 4 are skipped.
  // This relies on a larger n returning the same faces first.
  for (int n = kFirstCandidates; !pending.empty(); n *= 2) {
    Result<std::map<int64_t, std::vector<models::FaceInfo>>> candidates =
        faces_->PortraitCandidates(Context(), pending, n);
    // Nothing is reported: the people not resolved yet simply get no avatar.
    if (!candidates.ok()) return found;
    std::map<int64_t, std::vector<models::FaceInfo>> untried;
    std::vector<int64_t> photo_ids;
    for (auto& [person, faces] : candidates.value()) {
      if (faces.size() <= tried) continue;
      std::vector<models::FaceInfo>& mine = untried[person];
      mine.assign(faces.begin() + static_cast<std::ptrdiff_t>(tried), faces.end());
      for (const models::FaceInfo& f : mine) photo_ids.push_back(f.PhotoID);
    }
    std::sort(photo_ids.begin(), photo_ids.end());
    photo_ids.erase(std::unique(photo_ids.begin(), photo_ids.end()), photo_ids.end());
    Result<std::vector<models::PhotoInfo>> photos = photos_->ByIDs(Context(), photo_ids);
    if (!photos.ok()) return found;
    std::map<int64_t, const models::PhotoInfo*> by_id;
    for (const models::PhotoInfo& p : photos.value()) by_id[p.ID] = &p;

    std::vector<int64_t> next;
    for (int64_t person : pending) {
      auto all = candidates.value().find(person);
      const std::size_t count = all == candidates.value().end() ? 0 : all->second.size();
      if (Avatar avatar = FirstCrop(untried[person], by_id)) {
        found[person] = std::move(avatar);
      } else if (count == static_cast<std::size_t>(n)) {
        // Fewer than n means the candidates are used up, so the person drops out; this is what
        // ends the loop.
        next.push_back(person);  // exactly n: there may be more faces
      }
    }
    pending = std::move(next);
    tried = static_cast<std::size_t>(n);
  }
  return found;
}

Avatar AvatarLoader::FirstCrop(const std::vector<models::FaceInfo>& faces,
                               const std::map<int64_t, const models::PhotoInfo*>& photos) {
  // The first face that decodes wins, so the candidates' order is the order of preference.
  for (const models::FaceInfo& face : faces) {
    auto it = photos.find(face.PhotoID);
    if (it == photos.end()) continue;
    const models::PhotoInfo& photo = *it->second;
    if (!photo.IsMissing()) {
      if (std::optional<adapters::Image> image = decode_(face, photo.Path, photo.Width, photo.Height)) {
        return std::make_shared<const adapters::Image>(std::move(*image));
      }
    }
    // Reached when the photo is missing or did not decode. The thumbnail is decoded with the
    // photo's recorded size, because the face box is in those pixels.
    const std::string thumb = read_thumb_->Execute(photo.FileHash);
    if (thumb.empty()) continue;
    if (std::optional<adapters::Image> image = decode_(face, thumb, photo.Width, photo.Height)) {
      return std::make_shared<const adapters::Image>(std::move(*image));
    }
  }
  return nullptr;
}

std::shared_ptr<AvatarLoader> NewAvatarLoader(std::shared_ptr<repositories::IFaceRepository> faces,
                                              std::shared_ptr<repositories::IPhotoRepository> photos,
                                              std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                                              DecodePortrait decode) {
  return std::make_shared<AvatarLoader>(std::move(faces), std::move(photos), std::move(read_thumb),
                                        std::move(decode));
}

DecodePortrait FaceCropPortrait(std::shared_ptr<adapters::IImageAdapter> images,
                                std::shared_ptr<const std::atomic<int>> pixel_size) {
  return [images = std::move(images), pixel_size = std::move(pixel_size)](
             const models::FaceInfo& face, const std::string& path, int64_t width,
             int64_t height) -> std::optional<adapters::Image> {
    face::FaceScene scene;
    scene.Src = path;
    scene.PhotoWidth = width;
    scene.PhotoHeight = height;
    // The size is read at each call, so a change applies to later crops; the floor of 1 rules out
    // an empty one.
    return face::ReadFaceCrop(*images, &scene, std::max(1, pixel_size->load()), face);
  };
}

}  // namespace hollvane::entities::person
