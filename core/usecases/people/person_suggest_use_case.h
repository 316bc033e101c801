// PersonSuggestUseCase: which person an unnamed face may show, and which
// unnamed faces look like a given one, by the Euclidean distance of their
// embeddings (in float64; at most the threshold, bound included, is close).
// Pairs (face, person) that the user refused are never suggested.
//
// Guarantees:
// - Thread safety: every operation may be called from any thread. The index
//   of named faces is looked up and rebuilt under one mutex; an index is
//   immutable once built and stays valid for callers still reading it after
//   another caller replaced it.
// - Freshness: the index is rebuilt whenever the face repository's change
//   counter has moved since it was loaded, so every change made through the
//   face repository (or announced with its Touch) is seen by the next call.
// - Blocking: a call that finds the index stale reads every named face and
//   every refused pair first; otherwise only UnassignedLike reads the
//   database. Nothing is written.
// - Repository errors are returned unchanged, with no partial result; a
//   failed rebuild keeps the previous index.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/data/models/embedding.h"
#include "core/data/models/face.h"
#include "core/data/repositories/face_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

// The largest distance between two faces of one person that the program uses.
inline constexpr double kFaceMatchThreshold = 1.128;

struct FaceMatch {
  int64_t PersonID = 0;
  double Distance = 0;
  friend bool operator==(const FaceMatch&, const FaceMatch&) = default;
};

struct FaceHit {
  int64_t FaceID = 0;
  double Distance = 0;
  friend bool operator==(const FaceHit&, const FaceHit&) = default;
};

// √Σ(a[k] − b[k])², each value widened to float64 before subtracting.
double EmbeddingDistance(const models::Embedding& a, const models::Embedding& b);

class IPersonSuggestUseCase {
 public:
  virtual ~IPersonSuggestUseCase() = default;
  // For the unnamed faces among `faces` (the faces of one photo): at most one
  // close person each, keyed by face id. No person is suggested twice on the
  // photo, nor one already named on it, nor one the face was refused for.
  [[nodiscard]] virtual Result<std::map<int64_t, FaceMatch>> Execute(const Context& ctx,
                                                                     const std::vector<models::FaceInfo>& faces) = 0;
  // The closest person within the threshold, leaving out the named face
  // `skip_face`; nothing when no person is close.
  [[nodiscard]] virtual Result<std::optional<FaceMatch>> Nearest(const Context& ctx, const models::Embedding& e,
                                                                 std::optional<int64_t> skip_face) = 0;
  // Unnamed faces within the threshold of `e`, nearest first, at most one
  // per photo, never `face_id` itself nor a face on `photo_id`; with a
  // `person_id` other than 0, never a face refused for that person.
  [[nodiscard]] virtual Result<std::vector<FaceHit>> UnassignedLike(const Context& ctx, const models::Embedding& e,
                                                                    int64_t face_id, int64_t photo_id,
                                                                    int64_t person_id) = 0;
  // Whether the user refused the pair, as of the current index.
  [[nodiscard]] virtual Result<bool> Rejected(const Context& ctx, int64_t face_id, int64_t person_id) = 0;
  // Drops the index; the next call rebuilds it.
  virtual void Invalidate() = 0;
};

class PersonSuggestUseCase final : public IPersonSuggestUseCase {
 public:
  // `rejections` may be null: then nothing counts as refused.
  PersonSuggestUseCase(std::shared_ptr<repositories::IFaceRepository> faces,
                       std::shared_ptr<repositories::IFaceRejectionRepository> rejections, double threshold);

  Result<std::map<int64_t, FaceMatch>> Execute(const Context& ctx,
                                               const std::vector<models::FaceInfo>& faces) override;
  Result<std::optional<FaceMatch>> Nearest(const Context& ctx, const models::Embedding& e,
                                           std::optional<int64_t> skip_face) override;
  Result<std::vector<FaceHit>> UnassignedLike(const Context& ctx, const models::Embedding& e, int64_t face_id,
                                              int64_t photo_id, int64_t person_id) override;
  Result<bool> Rejected(const Context& ctx, int64_t face_id, int64_t person_id) override;
  void Invalidate() override;

 private:
  // The named faces (same positions in the three lists) and refused pairs
  // as of the face repository's counter `version`. Never changed once built.
  struct Index {
    int64_t version = 0;
    std::vector<int64_t> face_ids;
    std::vector<int64_t> person_ids;
    std::vector<models::Embedding> embeddings;
    std::set<std::pair<int64_t, int64_t>> rejected;  // (face id, person id)

    bool Refused(int64_t face_id, int64_t person_id) const { return rejected.count({face_id, person_id}) > 0; }
  };

  Result<std::shared_ptr<const Index>> Current(const Context& ctx);
  Result<std::shared_ptr<const Index>> Load(const Context& ctx, int64_t version) const;
  // Each person with a named face within the threshold of `e` (leaving out
  // face `skip`), with the distance of their nearest such face.
  std::map<int64_t, double> ClosePeople(const Index& index, const models::Embedding& e,
                                        std::optional<int64_t> skip) const;

  // Constant after construction.
  const std::shared_ptr<repositories::IFaceRepository> faces_;
  const std::shared_ptr<repositories::IFaceRejectionRepository> rejections_;
  const double threshold_;

  std::mutex mu_;                      // held while looking up and rebuilding index_
  std::shared_ptr<const Index> index_;  // guarded by mu_
};

}  // namespace hollvane::usecases
