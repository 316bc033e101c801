/*
 * Matches face embeddings by a plain linear scan over an in-memory snapshot of the named faces and
 * the refused pairs. The four queries first get that snapshot from Current, which has Load build a
 * new one when the repository's counter differs from the stored version, and then work on it
 * without the mutex. ClosePeople cuts the scan down to one distance per person; from that Nearest
 * picks a single person and Execute deals people out over a photo. UnassignedLike runs the other
 * way, reading the unnamed faces anew on each call and using the snapshot for refusals alone.
 */
#include "core/usecases/people/person_suggest_use_case.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace hollvane::usecases {

using models::Embedding;
using models::FaceInfo;

// A NaN in either input makes the result NaN, and the callers' threshold tests rely on that.
// Differences of 3 and 4 in two places and 0 elsewhere give √25 = 5.
double EmbeddingDistance(const Embedding& a, const Embedding& b) {
  double sum = 0;
  for (size_t k = 0; k < models::kEmbeddingSize; ++k) {
    const double d = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

PersonSuggestUseCase::PersonSuggestUseCase(std::shared_ptr<repositories::IFaceRepository> faces,
                                           std::shared_ptr<repositories::IFaceRejectionRepository> rejections,
                                           double threshold)
    : faces_(std::move(faces)), rejections_(std::move(rejections)), threshold_(threshold) {}

Result<std::shared_ptr<const PersonSuggestUseCase::Index>> PersonSuggestUseCase::Current(const Context& ctx) {
  // Held through Load as well, so callers arriving during a rebuild wait and can then reuse its
  // result instead of each reading the database.
  std::lock_guard<std::mutex> lock(mu_);
  // The counter is read before the faces: a change that lands while they
  // load leaves the counter ahead of the stored version, and the next call
  // loads again.
  const int64_t version = faces_->Version();
  if (index_ && index_->version == version) return index_;
  // An error returns here, before index_ is assigned; the old version stays stored, so the next
  // call compares again and retries.
  HV_ASSIGN_OR_RETURN(std::shared_ptr<const Index> fresh, Load(ctx, version));
  index_ = fresh;
  return fresh;
}

Result<std::shared_ptr<const PersonSuggestUseCase::Index>> PersonSuggestUseCase::Load(const Context& ctx,
                                                                                      int64_t version) const {
  HV_ASSIGN_OR_RETURN(std::vector<FaceInfo> named, faces_->Assigned(ctx));
  auto index = std::make_shared<Index>();
  index->version = version;
  if (rejections_) {
    HV_ASSIGN_OR_RETURN(std::vector<repositories::FaceRejectionPair> pairs, rejections_->AllPairs(ctx));
    for (const auto& p : pairs) index->rejected.emplace(p.FaceID, p.PersonID);
  }
  index->face_ids.reserve(named.size());
  index->person_ids.reserve(named.size());
  index->embeddings.reserve(named.size());
  for (const FaceInfo& f : named) {
    // Skipping before the three pushes keeps the lists in step: position i means the same face in
    // each.
    if (!f.PersonID) continue;
    index->face_ids.push_back(f.ID);
    index->person_ids.push_back(*f.PersonID);
    index->embeddings.push_back(f.Embedding);
  }
  return std::shared_ptr<const Index>(std::move(index));
}

std::map<int64_t, double> PersonSuggestUseCase::ClosePeople(const Index& index, const Embedding& e,
                                                           std::optional<int64_t> skip) const {
  // Only distances within the threshold can take part, so the scan keeps
  // those alone and needs no sort: each person's smallest one is the answer.
  // A NaN distance (a damaged embedding) compares false and drops out.
  std::map<int64_t, double> close;
  const size_t n = index.embeddings.size();
  for (size_t i = 0; i < n; ++i) {
    const double d = EmbeddingDistance(e, index.embeddings[i]);
    // Not the same as d > threshold_, which is also false for NaN and would let it through.
    if (!(d <= threshold_)) continue;
    // Leaves out one face, not its person, who can still be close through another named face.
    if (skip && index.face_ids[i] == *skip) continue;
    auto [it, added] = close.emplace(index.person_ids[i], d);
    // Distances 0.6 and then 0.4 for one person leave 0.4, in whichever order they come.
    if (!added && d < it->second) it->second = d;
  }
  return close;
}

Result<std::optional<FaceMatch>> PersonSuggestUseCase::Nearest(const Context& ctx, const Embedding& e,
                                                               std::optional<int64_t> skip_face) {
  HV_ASSIGN_OR_RETURN(std::shared_ptr<const Index> index, Current(ctx));
  std::optional<FaceMatch> best;
  for (const auto& [person, distance] : ClosePeople(*index, e, skip_face)) {
    // The map runs in ascending person id and the test is strict, so at equal distances the
    // smaller id wins.
    if (!best || distance < best->Distance) best = FaceMatch{person, distance};
  }
  return best;
}

Result<std::map<int64_t, FaceMatch>> PersonSuggestUseCase::Execute(const Context& ctx,
                                                                  const std::vector<FaceInfo>& faces) {
  HV_ASSIGN_OR_RETURN(std::shared_ptr<const Index> index, Current(ctx));
  std::set<int64_t> used;  // people named on the photo or already suggested on it
  // Runs over the whole photo before candidates are gathered, so a name on a later face also
  // blocks that person for an earlier one.
  for (const FaceInfo& f : faces) {
    if (f.PersonID) used.insert(*f.PersonID);
  }
  struct Candidate {
    double distance;
    size_t order;  // position of the face in `faces`, for a stable outcome
    int64_t face_id;
    int64_t person_id;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < faces.size(); ++i) {
    const FaceInfo& f = faces[i];
    if (f.PersonID) continue;
    // The caller read `faces` earlier, so the index may by now hold this face as named; skipping
    // its id keeps it from matching itself at distance 0.
    for (const auto& [person, distance] : ClosePeople(*index, f.Embedding, f.ID)) {
      if (used.count(person) > 0 || index->Refused(f.ID, person)) continue;
      candidates.push_back({distance, i, f.ID, person});
    }
  }
  // ClosePeople lets no NaN through, which this ordering needs to be valid for std::sort.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.distance, a.order, a.person_id) < std::tie(b.distance, b.order, b.person_id);
  });
  std::map<int64_t, FaceMatch> out;
  // Greedy from the smallest distance: with A–P 0.1, B–P 0.2, A–Q 0.5 and B–Q 0.6, A takes P, the
  // next two pairs fall out, and B takes Q.
  for (const Candidate& c : candidates) {
    if (out.count(c.face_id) > 0 || used.count(c.person_id) > 0) continue;
    out[c.face_id] = FaceMatch{c.person_id, c.distance};
    used.insert(c.person_id);
  }
  return out;
}

Result<std::vector<FaceHit>> PersonSuggestUseCase::UnassignedLike(const Context& ctx, const Embedding& e,
                                                                  int64_t face_id, int64_t photo_id,
                                                                  int64_t person_id) {
  HV_ASSIGN_OR_RETURN(std::shared_ptr<const Index> index, Current(ctx));
  HV_ASSIGN_OR_RETURN(std::vector<FaceInfo> unnamed, faces_->Unassigned(ctx));
  struct Near {
    double distance;
    int64_t face_id;
    int64_t photo_id;
  };
  std::vector<Near> near;
  for (const FaceInfo& f : unnamed) {
    if (f.ID == face_id || f.PhotoID == photo_id) continue;
    if (person_id != 0 && index->Refused(f.ID, person_id)) continue;
    const double d = EmbeddingDistance(e, f.Embedding);
    if (d <= threshold_) near.push_back({d, f.ID, f.PhotoID});
  }
  // Read in id order, so a stable sort keeps ids ascending among equals.
  std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.distance < b.distance; });
  std::set<int64_t> photos;
  std::vector<FaceHit> out;
  for (const Near& n : near) {
    // The list is sorted by now, so the first face met on a photo is its nearest, and later ones
    // fail the insert.
    if (photos.insert(n.photo_id).second) out.push_back({n.face_id, n.distance});
  }
  return out;
}

// Answers from the snapshot, so a refusal stored since then shows once the face repository's
// counter moves or Invalidate has run.
Result<bool> PersonSuggestUseCase::Rejected(const Context& ctx, int64_t face_id, int64_t person_id) {
  HV_ASSIGN_OR_RETURN(std::shared_ptr<const Index> index, Current(ctx));
  return index->Refused(face_id, person_id);
}

void PersonSuggestUseCase::Invalidate() {
  std::lock_guard<std::mutex> lock(mu_);
  index_.reset();
}

}  // namespace hollvane::usecases
