// ForwardingPhotoRepository: an IPhotoRepository that hands every call to
// another one. Tests derive from it and override only the calls they watch,
// so a new operation is forwarded here once instead of in every watcher.
#pragma once

#include <memory>
#include <utility>

#include "core/data/repositories/photo_repository.h"

namespace hollvane::testing {

// Passes each repository call to the wrapped instance with its arguments as given and returns the
// result or error untouched; it keeps no state besides that pointer. A derived test class
// overrides the calls it wants to count, fail or alter, and reaches the wrapped repository through
// inner(). Calls the wrapped repository makes on itself do not come back through these overrides,
// so a watcher sees just the calls made on the wrapper.
class ForwardingPhotoRepository : public repositories::IPhotoRepository {
 public:
  // `inner` must not be null: the methods dereference it without a check. Ownership is shared, so
  // the wrapped repository lives at least as long as this object holds it.
  explicit ForwardingPhotoRepository(std::shared_ptr<repositories::IPhotoRepository> inner)
      : inner_(std::move(inner)) {}

  using PhotoPath = repositories::PhotoPath;
  using PhotoFileUpdate = repositories::PhotoFileUpdate;
  using Photos = std::vector<models::PhotoInfo>;
  using Ids = std::vector<int64_t>;
  using Paths = std::vector<models::RelPath>;

  Result<int64_t> Add(const Context& c, const models::PhotoInfo& p) override { return inner_->Add(c, p); }
  // A batch is handed over whole, not as a run of Add calls, so a test that watches Add alone
  // misses photos added here.
  Result<Ids> AddBatch(const Context& c, const Photos& p) override { return inner_->AddBatch(c, p); }
  Result<models::PhotoInfo> Photo(const Context& c, int64_t id, int64_t album, const models::RelPath& r) override {
    return inner_->Photo(c, id, album, r);
  }
  Result<Photos> ByIDs(const Context& c, const Ids& ids) override { return inner_->ByIDs(c, ids); }
  Result<Ids> IDsForPerson(const Context& c, int64_t person) override { return inner_->IDsForPerson(c, person); }
  Result<std::vector<PhotoPath>> RelPathsForAlbum(const Context& c, int64_t album) override {
    return inner_->RelPathsForAlbum(c, album);
  }
  Result<Photos> Sample(const Context& c, int64_t album, int n) override { return inner_->Sample(c, album, n); }
  // `marked` is passed on as it is, so what the caller finds in it is the wrapped repository's
  // doing.
  Error MarkMissing(const Context& c, int64_t album, const Paths& p, int* marked) override {
    return inner_->MarkMissing(c, album, p, marked);
  }
  Error MarkPresent(const Context& c, int64_t album, const Paths& p, int* marked) override {
    return inner_->MarkPresent(c, album, p, marked);
  }
  Result<std::map<models::FileHash, Paths>> RelPathsByHash(const Context& c, int64_t album, const Paths& p) override {
    return inner_->RelPathsByHash(c, album, p);
  }
  Error UpdateFiles(const Context& c, const std::vector<PhotoFileUpdate>& u) override { return inner_->UpdateFiles(c, u); }
  Error Move(const Context& c, int64_t id, const models::RelPath& r, const std::string& name) override {
    return inner_->Move(c, id, r, name);
  }
  Error SetFacesScannedNow(const Context& c, int64_t id) override { return inner_->SetFacesScannedNow(c, id); }
  Result<Photos> NeedingFaces(const Context& c, int64_t album) override { return inner_->NeedingFaces(c, album); }
  // Asked of the wrapped repository, not counted from NeedingFaces: a derived class that changes
  // that list must override this too if the two are to agree.
  Result<int> CountNeedingFaces(const Context& c, int64_t album) override { return inner_->CountNeedingFaces(c, album); }
  Result<Ids> MissingIDs(const Context& c, const Ids& ids) override { return inner_->MissingIDs(c, ids); }
  Result<Ids> MissingIDsForAlbum(const Context& c, int64_t album) override { return inner_->MissingIDsForAlbum(c, album); }
  Result<std::map<models::RelPath, models::FolderCount>> CountByFolder(const Context& c, int64_t album) override {
    return inner_->CountByFolder(c, album);
  }
  Result<Photos> ForSubtree(const Context& c, int64_t album, const models::RelPath& folder,
                            consts::FacesFilter filter) override {
    return inner_->ForSubtree(c, album, folder, filter);
  }
  Result<Photos> FirstInFolder(const Context& c, int64_t album, const models::RelPath& folder,
                               consts::FacesFilter filter, int limit) override {
    return inner_->FirstInFolder(c, album, folder, filter, limit);
  }
  Result<std::vector<repositories::PhotoFile>> PresentFiles(const Context& c, int64_t album) override {
    return inner_->PresentFiles(c, album);
  }
  Result<std::vector<models::BackupPhotoInfo>> SnapshotRecords(const Context& c, int64_t album) override {
    return inner_->SnapshotRecords(c, album);
  }
  Result<repositories::PhotoSnapshot> SnapshotWithPaths(const Context& c, int64_t album) override {
    return inner_->SnapshotWithPaths(c, album);
  }
  // An override that records the call must still forward it through inner(), or the wrapped
  // repository never hears of the deletion.
  Result<int> DeleteMissing(const Context& c, const Ids& ids) override { return inner_->DeleteMissing(c, ids); }

 protected:
  // For overrides that do their own work and then forward. The reference is valid while this
  // object holds the repository.
  repositories::IPhotoRepository& inner() { return *inner_; }

 private:
  std::shared_ptr<repositories::IPhotoRepository> inner_;
};

}  // namespace hollvane::testing
