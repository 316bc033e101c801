// Person suggestions over the real face repositories on a migrated SQLite file.
#include "core/usecases/people/person_suggest_use_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "testing/people_fixtures.h"

namespace hollvane::usecases {
namespace {

using hollvane::testing::Axis;
using hollvane::testing::Shifted;
using models::Embedding;
using models::FaceInfo;

// The float32 values just inside and just outside the threshold, as
// distances that are exact in float64.
float InsideThreshold() {
  // The conversion can round either way; a result above the threshold steps down one float, which
  // leaves the largest float not above it.
  float f = static_cast<float>(kFaceMatchThreshold);
  if (static_cast<double>(f) > kFaceMatchThreshold) f = std::nextafter(f, 0.0f);
  return f;
}
// No float lies between the two values, so one step up from the inside value is already past the
// threshold.
float OutsideThreshold() { return std::nextafter(InsideThreshold(), 2.0f); }

// Each test gets its own library and one use case, whose cached index lives on between the calls
// of that test; the counter tests depend on this.
class PersonSuggestTest : public ::testing::Test {
 protected:
  PersonSuggestTest() { album_ = rows().Album("/album"); }

  hollvane::testing::PeopleRows& rows() { return *lib_.rows; }
  // The running number gives each photo its own file name: p1.jpg, p2.jpg and so on.
  int64_t Photo() { return rows().Photo(album_, "p" + std::to_string(++photos_) + ".jpg"); }
  FaceInfo Read(int64_t face) {
    auto f = lib_.faces->ByID(Context(), face);
    EXPECT_TRUE(f.ok());
    return f.value_or(FaceInfo{});
  }
  std::vector<FaceInfo> OnPhoto(int64_t photo) {
    // The helpers use EXPECT because gtest's ASSERT macros need a function returning void; a
    // failed read is recorded and the test goes on with an empty list.
    auto f = lib_.faces->ByPhoto(Context(), photo);
    EXPECT_TRUE(f.ok());
    return f.value_or(std::vector<FaceInfo>{});
  }
  std::map<int64_t, FaceMatch> Suggest(int64_t photo) {
    // The photo is read anew on each call, so the use case gets the names as they stand in the
    // database, while its index may be older.
    auto got = suggest_.Execute(Context(), OnPhoto(photo));
    // gtest evaluates the streamed part only when the check fails, so error() is not called on a
    // good result.
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.value_or(std::map<int64_t, FaceMatch>{});
  }
  std::vector<FaceHit> Like(const Embedding& e, int64_t face, int64_t photo, int64_t person) {
    auto got = suggest_.UnassignedLike(Context(), e, face, photo, person);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.value_or(std::vector<FaceHit>{});
  }

  hollvane::testing::PeopleLibrary lib_;
  // Must stay below lib_: members are initialised in declaration order, and this one copies
  // pointers out of lib_.
  PersonSuggestUseCase suggest_{lib_.faces, lib_.rejections, kFaceMatchThreshold};
  int64_t album_ = 0;
  int photos_ = 0;
};

TEST_F(PersonSuggestTest, ThresholdIsInclusive) {
  int64_t p = rows().Person("P", "P");
  rows().Face(Photo(), p, Axis(0));
  struct Case {
    const char* name;
    float distance;
    bool close;
  };
  const Case cases[] = {
      {"well inside", 0.5f, true},
      {"at the bound", InsideThreshold(), true},
      {"just outside", OutsideThreshold(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nearest = suggest_.Nearest(Context(), Shifted(Axis(0), 7, c.distance), std::nullopt);
    ASSERT_TRUE(nearest.ok());
    ASSERT_EQ(nearest->has_value(), c.close);
    if (c.close) {
      // Exact equality works here: the square of a float fits in a double without rounding, so the
      // root gives back the very same value.
      EXPECT_EQ(**nearest, (FaceMatch{p, static_cast<double>(c.distance)}));
    }
  }
  // A threshold that float64 holds exactly, met exactly.
  PersonSuggestUseCase half(lib_.faces, lib_.rejections, 0.5);
  // 0.5 squared is 0.25 and its root is 0.5 again, so distance and threshold are equal; this fails
  // if the comparison turns from <= into <.
  auto at = half.Nearest(Context(), Shifted(Axis(0), 7, 0.5f), std::nullopt);
  ASSERT_TRUE(at.ok());
  EXPECT_TRUE(at->has_value());
}

TEST_F(PersonSuggestTest, NearestPicksTheClosestPersonAndCanLeaveAFaceOut) {
  int64_t p = rows().Person("P", "P");
  int64_t q = rows().Person("Q", "Q");
  int64_t own = rows().Face(Photo(), p, Shifted(Axis(0), 3, 0.1f));
  rows().Face(Photo(), q, Shifted(Axis(0), 4, 0.3f));
  auto n = suggest_.Nearest(Context(), Axis(0), std::nullopt);
  ASSERT_TRUE(n.ok() && n->has_value());
  EXPECT_EQ((*n)->PersonID, p);
  // `own` is P's only named face, so leaving it out removes P altogether and Q at 0.3 becomes the
  // nearest.
  auto without = suggest_.Nearest(Context(), Axis(0), own);
  ASSERT_TRUE(without.ok() && without->has_value());
  EXPECT_EQ((*without)->PersonID, q);
}

TEST_F(PersonSuggestTest, NothingNamedSuggestsNothing) {
  int64_t photo = Photo();
  rows().Face(photo, std::nullopt, Axis(0));
  // A face exists but has no name, so the index is built with empty lists and the scan finds
  // nothing; that is a good result, not an error.
  EXPECT_TRUE(Suggest(photo).empty());
  auto n = suggest_.Nearest(Context(), Axis(0), std::nullopt);
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n->has_value());
}

TEST_F(PersonSuggestTest, NoPersonTwiceOnOnePhoto) {
  int64_t p = rows().Person("P", "P");
  int64_t q = rows().Person("Q", "Q");
  rows().Face(Photo(), p, Axis(0));
  rows().Face(Photo(), q, Shifted(Axis(0), 1, 0.6f));

  // Both unnamed faces are nearest to P: the nearer one gets P, the other
  // its next close person Q.
  int64_t photo = Photo();
  int64_t nearer = rows().Face(photo, std::nullopt, Shifted(Axis(0), 2, 0.1f));
  int64_t farther = rows().Face(photo, std::nullopt, Shifted(Axis(0), 3, 0.2f));
  auto got = Suggest(photo);
  // Checked before the lookups below, since operator[] on a map would quietly add an empty match
  // for a missing face.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[nearer].PersonID, p);
  EXPECT_EQ(got[farther].PersonID, q);

  // With P already named on the photo, neither unnamed face gets P.
  int64_t named_photo = Photo();
  // Far from the unnamed faces on purpose: P stays close to them through the face at Axis(0) on
  // the other photo, so P is ruled out by being named here and not by distance.
  rows().Face(named_photo, p, Axis(5));
  int64_t a = rows().Face(named_photo, std::nullopt, Shifted(Axis(0), 2, 0.1f));
  int64_t b = rows().Face(named_photo, std::nullopt, Shifted(Axis(0), 3, 0.2f));
  auto named = Suggest(named_photo);
  ASSERT_EQ(named.size(), 1u);
  // Both faces now compete for Q alone. With the shifts on separate axes the distances are √(0.36
  // + 0.01) ≈ 0.61 for a and √(0.36 + 0.04) ≈ 0.63 for b, so a wins and b is left with nobody.
  EXPECT_EQ(named[a].PersonID, q);
  EXPECT_EQ(named.count(b), 0u);
}

TEST_F(PersonSuggestTest, RefusedPairIsLeftOut) {
  int64_t p = rows().Person("P", "P");
  rows().Face(Photo(), p, Axis(0));
  int64_t photo = Photo();
  int64_t face = rows().Face(photo, std::nullopt, Shifted(Axis(0), 1, 0.2f));
  // Shows that the pair is suggested before the refusal, so the empty result further down is due
  // to the refusal.
  ASSERT_EQ(Suggest(photo).size(), 1u);

  ASSERT_FALSE(lib_.rejections->Add(Context(), face, p));
  // The refusal went in through another repository, while the index follows the face repository's
  // counter; moving that counter makes the next call load the pairs again.
  lib_.faces->Touch();
  EXPECT_TRUE(Suggest(photo).empty());
  auto refused = suggest_.Rejected(Context(), face, p);
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(*refused);

  EXPECT_TRUE(Like(Axis(0), 0, 0, p).empty());
  // Person 0 switches the refusal check off, so the same face comes back although its pair with P
  // is still refused.
  auto any = Like(Axis(0), 0, 0, 0);
  ASSERT_EQ(any.size(), 1u);
  EXPECT_EQ(any[0].FaceID, face);
}

TEST_F(PersonSuggestTest, UnassignedLikeKeepsTheNearestOfEachOtherPhoto) {
  int64_t own_photo = Photo();
  int64_t self = rows().Face(own_photo, std::nullopt, Axis(0));
  rows().Face(own_photo, std::nullopt, Shifted(Axis(0), 1, 0.01f));  // on the face's own photo
  int64_t crowded = Photo();
  int64_t best = rows().Face(crowded, std::nullopt, Shifted(Axis(0), 2, 0.3f));
  // Within the threshold, but 0.4 loses to the 0.3 of `best` on the same photo.
  rows().Face(crowded, std::nullopt, Shifted(Axis(0), 3, 0.4f));
  int64_t single = Photo();
  int64_t near = rows().Face(single, std::nullopt, Shifted(Axis(0), 4, 0.2f));
  rows().Face(Photo(), std::nullopt, Shifted(Axis(0), 5, OutsideThreshold()));
  // At distance 0 this face would head the list if named faces were let in.
  rows().Face(Photo(), rows().Person("N", "N"), Axis(0));  // named faces are not candidates

  auto got = Like(Axis(0), self, own_photo, 0);
  ASSERT_EQ(got.size(), 2u);
  // The expected value is the float 0.2f widened to double, which the computed distance matches
  // exactly; the double literal 0.2 would differ.
  EXPECT_EQ(got[0], (FaceHit{near, 0.2f}));
  EXPECT_EQ(got[1], (FaceHit{best, 0.3f}));
}

// Every change through the face repository (or announced with Touch) is
// seen by the next call; a change it was not told of is not, so the index is
// really reused in between.
TEST_F(PersonSuggestTest, IndexFollowsTheFaceRepositoryCounter) {
  int64_t p = rows().Person("P", "P");
  int64_t known = rows().Face(Photo(), std::nullopt, Axis(0));
  int64_t photo = Photo();
  int64_t face = rows().Face(photo, std::nullopt, Shifted(Axis(0), 1, 0.2f));
  // Builds and caches an index without named faces, so the next step has to replace it to pass.
  EXPECT_TRUE(Suggest(photo).empty());

  ASSERT_FALSE(lib_.faces->Assign(Context(), known, p));
  EXPECT_EQ(Suggest(photo)[face].PersonID, p);

  // Plain SQL goes past the repository, so the counter stands still and the cached index goes on
  // naming `known` as P.
  rows().Exec("UPDATE faces SET person_id = NULL WHERE id = ?", {known});
  EXPECT_EQ(Suggest(photo).size(), 1u) << "a change the counter did not announce";
  lib_.faces->Touch();
  EXPECT_TRUE(Suggest(photo).empty());

  ASSERT_FALSE(lib_.faces->Assign(Context(), known, p));
  ASSERT_EQ(Suggest(photo).size(), 1u);
  ASSERT_FALSE(lib_.faces->Unassign(Context(), known));
  EXPECT_TRUE(Suggest(photo).empty());

  // Named once more so that Delete has a suggestion to take away; without this the empty result
  // would prove nothing.
  ASSERT_FALSE(lib_.faces->Assign(Context(), known, p));
  ASSERT_EQ(Suggest(photo).size(), 1u);
  ASSERT_FALSE(lib_.faces->Delete(Context(), known));
  EXPECT_TRUE(Suggest(photo).empty());

  rows().Face(Photo(), p, Axis(0));
  // The fixture writes its row without moving the counter, so the new named face stays unseen
  // until Invalidate drops the index.
  ASSERT_TRUE(Suggest(photo).empty());
  suggest_.Invalidate();
  EXPECT_EQ(Suggest(photo).size(), 1u);
}

TEST_F(PersonSuggestTest, FailedRebuildReturnsTheErrorAndKeepsTheOldIndex) {
  int64_t p = rows().Person("P", "P");
  rows().Face(Photo(), p, Axis(0));
  int64_t photo = Photo();
  rows().Face(photo, std::nullopt, Shifted(Axis(0), 1, 0.2f));
  ASSERT_EQ(Suggest(photo).size(), 1u);
  // Taken while all rows are intact, so the failure below can come only from the use case's own
  // rebuild.
  std::vector<FaceInfo> faces = OnPhoto(photo);

  // Must carry a person: the rebuild reads the named faces, and an unnamed row would not be part
  // of that.
  int64_t bad = rows().Face(Photo(), p, Axis(0));
  rows().Exec("UPDATE faces SET embedding = x'00' WHERE id = ?", {bad});
  lib_.faces->Touch();
  // Called directly because Suggest expects success and would record a failure.
  auto failed = suggest_.Execute(Context(), faces);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("embedding blob is 1 bytes, want 512"), std::string::npos)
      << failed.error().Message();
  // A second call fails too: the kept index still has the old version, so it is not served as
  // current and the rebuild is tried again.
  EXPECT_FALSE(suggest_.Nearest(Context(), Axis(0), std::nullopt).ok());

  rows().Exec("DELETE FROM faces WHERE id = ?", {bad});
  lib_.faces->Touch();
  // With the bad row gone the rebuild succeeds, so the use case recovers without Invalidate or a
  // new instance.
  EXPECT_EQ(Suggest(photo).size(), 1u);
}

TEST_F(PersonSuggestTest, DamagedEmbeddingValuesAreNeverClose) {
  int64_t p = rows().Person("P", "P");
  Embedding nan = Axis(0);
  // One NaN among the values is enough, as it carries through the sum into the whole distance.
  nan[1] = std::nanf("");
  rows().Face(Photo(), p, nan);
  int64_t photo = Photo();
  rows().Face(photo, std::nullopt, Axis(0));
  rows().Face(photo, std::nullopt, nan);
  // Neither face matches: the second holds the same values as the named one, yet NaN minus NaN is
  // still NaN.
  EXPECT_TRUE(Suggest(photo).empty());
  // Of the two unnamed faces, the intact one is at distance 0 and the damaged one drops out.
  EXPECT_TRUE(Like(Axis(0), 0, 0, 0).size() == 1u);
}

TEST_F(PersonSuggestTest, ConcurrentCallersShareRebuiltIndexes) {
  int64_t p = rows().Person("P", "P");
  int64_t photo = Photo();
  rows().Face(photo, std::nullopt, Shifted(Axis(0), 1, 0.2f));
  std::vector<FaceInfo> faces = OnPhoto(photo);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto got = suggest_.Execute(Context(), faces);
        // One unnamed face allows at most one suggestion: none before the first Assign below, one
        // after it.
        if (!got.ok() || got->size() > 1) ++failures;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    int64_t f = rows().Face(Photo(), std::nullopt, Axis(0));
    // Each Assign moves the counter, so the readers keep rebuilding the index while others may
    // still be scanning the one it replaces.
    ASSERT_FALSE(lib_.faces->Assign(Context(), f, p));
  }
  // Has to come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Suggest(photo).size(), 1u);
}

}  // namespace
}  // namespace hollvane::usecases
