// The faces table (detected face boxes with their embeddings and persons)
// and the face_rejections table (suggestions the user turned down).
//
// Guarantees:
// - Safe from any thread; every call is one statement, one transaction or
//   (for chunked reads) a few statements; a chunked read returns all or
//   nothing.
// - Detected faces are written through the write-checked adapter and so only
//   inside an admitted library write scope; naming, un-naming, deleting and
//   rejections go through the plain adapter.
// - Version() is an in-memory change counter, 0 when the repository is
//   built: each successful change through this repository and each Touch
//   raise it by 1, after the change is in the database; a failed change
//   leaves it alone.
// - Engine and adapter errors are returned unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/db/query_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/face.h"
#include "core/data/models/person.h"

namespace hollvane::repositories {

// Named faces of one person: on the given photos, and in the whole library.
struct PersonFaces {
  int Here = 0;
  int Everywhere = 0;
  friend bool operator==(const PersonFaces&, const PersonFaces&) = default;
};

class IFaceRepository {
 public:
  virtual ~IFaceRepository() = default;
  // Stores the faces (under photo_id, whatever their own PhotoID) and marks
  // the photo face-scanned, in one transaction. Earlier faces stay.
  [[nodiscard]] virtual Error AddDetected(const Context& ctx, int64_t photo_id,
                                          const std::vector<models::FaceInfo>& faces) = 0;
  // AddDetected for a photo whose file changed: its earlier faces (and their
  // refused suggestions) are deleted in the same transaction. Names go with
  // the faces as given (PersonID).
  [[nodiscard]] virtual Error ReplaceDetected(const Context& ctx, int64_t photo_id,
                                              const std::vector<models::FaceInfo>& faces) = 0;
  // The zero record (ID 0) and no error when there is no such face.
  [[nodiscard]] virtual Result<models::FaceInfo> ByID(const Context& ctx, int64_t face_id) = 0;
  [[nodiscard]] virtual Result<std::vector<models::FaceInfo>> ByPhoto(const Context& ctx, int64_t photo_id) = 0;
  // The faces of every photo of the album in one read, ordered by photo id,
  // then as ByPhoto gives each photo's (by id).
  [[nodiscard]] virtual Result<std::vector<models::FaceInfo>> InAlbum(const Context& ctx, int64_t album_id) = 0;
  [[nodiscard]] virtual Result<std::vector<models::FaceInfo>> Assigned(const Context& ctx) = 0;
  // Ordered by id.
  [[nodiscard]] virtual Result<std::vector<models::FaceInfo>> Unassigned(const Context& ctx) = 0;
  // Face boxes without embeddings, ordered by id.
  [[nodiscard]] virtual Result<std::vector<models::FaceInfo>> ForPerson(const Context& ctx, int64_t person_id) = 0;
  // Per person, the face boxes with the n lowest ids, ascending.
  [[nodiscard]] virtual Result<std::map<int64_t, std::vector<models::FaceInfo>>> PortraitCandidates(
      const Context& ctx, const std::vector<int64_t>& person_ids, int n) = 0;
  [[nodiscard]] virtual Error Assign(const Context& ctx, int64_t face_id, int64_t person_id) = 0;
  [[nodiscard]] virtual Error Unassign(const Context& ctx, int64_t face_id) = 0;
  [[nodiscard]] virtual Error Delete(const Context& ctx, int64_t face_id) = 0;
  virtual void Touch() = 0;
  [[nodiscard]] virtual int64_t Version() const = 0;
  // Faces on the photos (of the person when person_id > 0); with no photos,
  // all faces of the person, or 0 without a person.
  [[nodiscard]] virtual Result<int> Count(const Context& ctx, const std::vector<int64_t>& photo_ids,
                                          int64_t person_id) = 0;
  [[nodiscard]] virtual Result<std::map<int64_t, models::FaceCount>> FaceCounts(
      const Context& ctx, const std::vector<int64_t>& photo_ids) = 0;
  // Per named person, the number of distinct photos showing them.
  [[nodiscard]] virtual Result<std::map<int64_t, int>> PhotoCounts(const Context& ctx) = 0;
  [[nodiscard]] virtual Result<std::map<int64_t, PersonFaces>> PeopleOnPhotos(
      const Context& ctx, const std::vector<int64_t>& photo_ids) = 0;
};

class FaceRepository final : public IFaceRepository {
  Error StoreDetected(const Context& ctx, int64_t photo_id, const std::vector<models::FaceInfo>& faces,
                      bool replace);

 public:
  // `db` is the plain adapter, `detection_db` the write-checked one.
  FaceRepository(std::shared_ptr<adapters::IDbAdapter> db, std::shared_ptr<adapters::IDbAdapter> detection_db,
                 std::shared_ptr<adapters::ITimeAdapter> clock,
                 std::shared_ptr<adapters::IEmbeddingSerializerAdapter> emb);

  Error AddDetected(const Context& ctx, int64_t photo_id, const std::vector<models::FaceInfo>& faces) override;
  Error ReplaceDetected(const Context& ctx, int64_t photo_id, const std::vector<models::FaceInfo>& faces) override;
  Result<models::FaceInfo> ByID(const Context& ctx, int64_t face_id) override;
  Result<std::vector<models::FaceInfo>> ByPhoto(const Context& ctx, int64_t photo_id) override;
  Result<std::vector<models::FaceInfo>> InAlbum(const Context& ctx, int64_t album_id) override;
  Result<std::vector<models::FaceInfo>> Assigned(const Context& ctx) override;
  Result<std::vector<models::FaceInfo>> Unassigned(const Context& ctx) override;
  Result<std::vector<models::FaceInfo>> ForPerson(const Context& ctx, int64_t person_id) override;
  Result<std::map<int64_t, std::vector<models::FaceInfo>>> PortraitCandidates(
      const Context& ctx, const std::vector<int64_t>& person_ids, int n) override;
  Error Assign(const Context& ctx, int64_t face_id, int64_t person_id) override;
  Error Unassign(const Context& ctx, int64_t face_id) override;
  Error Delete(const Context& ctx, int64_t face_id) override;
  void Touch() override { version_.fetch_add(1); }
  int64_t Version() const override { return version_.load(); }
  Result<int> Count(const Context& ctx, const std::vector<int64_t>& photo_ids, int64_t person_id) override;
  Result<std::map<int64_t, models::FaceCount>> FaceCounts(const Context& ctx,
                                                          const std::vector<int64_t>& photo_ids) override;
  Result<std::map<int64_t, int>> PhotoCounts(const Context& ctx) override;
  Result<std::map<int64_t, PersonFaces>> PeopleOnPhotos(const Context& ctx,
                                                        const std::vector<int64_t>& photo_ids) override;

 private:
  Result<std::vector<models::FaceInfo>> Faces(const Context& ctx, std::string_view query, adapters::DbArgs args);
  Result<std::vector<models::FaceInfo>> Boxes(const Context& ctx, std::string_view query, adapters::DbArgs args);
  Error Changed(Error err);

  // Constant after construction.
  std::shared_ptr<adapters::IDbAdapter> db_;
  std::shared_ptr<adapters::IDbAdapter> detection_db_;
  adapters::QueryAdapter<models::FaceInfo> q_;
  std::shared_ptr<adapters::ITimeAdapter> clock_;
  std::shared_ptr<adapters::IEmbeddingSerializerAdapter> emb_;
  std::atomic<int64_t> version_{0};
};

struct FaceRejectionPair {
  int64_t FaceID = 0;
  int64_t PersonID = 0;
  friend bool operator==(const FaceRejectionPair&, const FaceRejectionPair&) = default;
};

class IFaceRejectionRepository {
 public:
  virtual ~IFaceRejectionRepository() = default;
  // A repeated rejection keeps the time of the first.
  [[nodiscard]] virtual Error Add(const Context& ctx, int64_t face_id, int64_t person_id) = 0;
  // Removing a pair that is not there is no error.
  [[nodiscard]] virtual Error Remove(const Context& ctx, int64_t face_id, int64_t person_id) = 0;
  [[nodiscard]] virtual Result<std::vector<FaceRejectionPair>> AllPairs(const Context& ctx) = 0;
};

class FaceRejectionRepository final : public IFaceRejectionRepository {
 public:
  FaceRejectionRepository(std::shared_ptr<adapters::IDbAdapter> db, std::shared_ptr<adapters::ITimeAdapter> clock)
      : db_(std::move(db)), clock_(std::move(clock)) {}

  Error Add(const Context& ctx, int64_t face_id, int64_t person_id) override;
  Error Remove(const Context& ctx, int64_t face_id, int64_t person_id) override;
  Result<std::vector<FaceRejectionPair>> AllPairs(const Context& ctx) override;

 private:
  std::shared_ptr<adapters::IDbAdapter> db_;  // constant after construction
  std::shared_ptr<adapters::ITimeAdapter> clock_;
};

}  // namespace hollvane::repositories
