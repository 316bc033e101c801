// Naming faces and refusing suggestions, over the real repositories and the
// real suggestions on a migrated SQLite file.
#include "core/usecases/people/face_assign_use_case.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/data/consts/errors.h"
#include "testing/people_fixtures.h"

namespace hollvane::usecases {
namespace {

using hollvane::testing::Axis;
using hollvane::testing::Shifted;

// Starts each test with one album, two people and an unnamed main face at Axis(0), alone on its
// photo. The tests add further faces at chosen distances from that face, so the distance and the
// photo decide which of them may be named along with it.
class FaceAssignTest : public ::testing::Test {
 protected:
  FaceAssignTest() {
    album_ = rows().Album("/album");
    p_ = rows().Person("Petrova", "Anna");
    q_ = rows().Person("Ivanov", "Ivan");
    main_photo_ = Photo();
    main_ = rows().Face(main_photo_, std::nullopt, Axis(0));
  }

  hollvane::testing::PeopleRows& rows() { return *lib_.rows; }
  // The counter gives each photo a file name of its own in the one album: p1.jpg, p2.jpg and so
  // on.
  int64_t Photo() { return rows().Photo(album_, "p" + std::to_string(++photos_) + ".jpg"); }
  // An unnamed face on a photo of its own, `d` away from the main face.
  int64_t Near(float d, size_t axis = 1) { return rows().Face(Photo(), std::nullopt, Shifted(Axis(0), axis, d)); }
  // A failed read also gives nullopt, but it fails the test as well, so it can't pass for an
  // unnamed face.
  std::optional<int64_t> PersonOf(int64_t face) {
    auto f = lib_.faces->ByID(Context(), face);
    EXPECT_TRUE(f.ok());
    return f.ok() ? f->PersonID : std::nullopt;
  }
  // For calls that must succeed. The count starts at -1, a value Execute can't leave behind,
  // because it sets the count to 0 before doing anything else.
  int Name(int64_t face, int64_t person, const std::vector<int64_t>& also) {
    int named = -1;
    Error err = assign_.Execute(Context(), face, person, also, &named);
    EXPECT_FALSE(err) << err.Message();
    return named;
  }

  hollvane::testing::PeopleLibrary lib_;
  // Members are initialized in the order of their declaration: lib_ must stand before suggest_,
  // which takes its repositories, and suggest_ before assign_, which takes suggest_.
  std::shared_ptr<PersonSuggestUseCase> suggest_ =
      std::make_shared<PersonSuggestUseCase>(lib_.faces, lib_.rejections, kFaceMatchThreshold);
  FaceAssignUseCase assign_{lib_.faces, lib_.rejections, suggest_};
  FaceGuessRejectUseCase reject_{lib_.rejections, lib_.faces};
  int64_t album_ = 0, p_ = 0, q_ = 0, main_photo_ = 0, main_ = 0;
  int photos_ = 0;
};

// With `also` empty no similar faces are looked up and the count stays 0. Both people were refused
// for the face, and only the pair now being named is removed; the refusal of q_ must survive.
TEST_F(FaceAssignTest, NamingAloneDropsTheRefusalOfThatPerson) {
  ASSERT_FALSE(reject_.Execute(Context(), main_, p_));
  ASSERT_FALSE(reject_.Execute(Context(), main_, q_));
  EXPECT_EQ(Name(main_, p_, {}), 0);
  EXPECT_EQ(PersonOf(main_), p_);
  auto pairs = lib_.rejections->AllPairs(Context());
  ASSERT_TRUE(pairs.ok());
  EXPECT_EQ(*pairs, (std::vector<repositories::FaceRejectionPair>{{main_, q_}}));
}

TEST_F(FaceAssignTest, NamesAlongOnlyTheSimilarFacesThatAreStillFree) {
  int64_t like = Near(0.3f);
  int64_t far = Near(static_cast<float>(kFaceMatchThreshold * 1.5));
  int64_t same_photo = rows().Face(main_photo_, std::nullopt, Shifted(Axis(0), 2, 0.1f));
  int64_t refused = Near(0.2f);
  ASSERT_FALSE(reject_.Execute(Context(), refused, p_));
  int64_t crowded = Photo();
  int64_t nearest_there = rows().Face(crowded, std::nullopt, Shifted(Axis(0), 3, 0.1f));
  int64_t second_there = rows().Face(crowded, std::nullopt, Shifted(Axis(0), 4, 0.2f));

  // `like` is passed twice but its id leaves the allowed set at the first pass, so the count is 2:
  // `like` and `nearest_there`.
  EXPECT_EQ(Name(main_, p_, {like, far, same_photo, refused, second_there, nearest_there, like}), 2);
  EXPECT_EQ(PersonOf(main_), p_);
  EXPECT_EQ(PersonOf(like), p_);
  EXPECT_EQ(PersonOf(nearest_there), p_);
  for (int64_t skipped : {far, same_photo, refused, second_there}) {
    SCOPED_TRACE(skipped);
    EXPECT_EQ(PersonOf(skipped), std::nullopt);
  }
}

// All four extra faces qualify when the similar faces are looked up. Three of them then change,
// each caught by a different condition in StillAssignable, and only `free` is named.
TEST_F(FaceAssignTest, SkipsFacesThatChangedAfterTheyWereFound) {
  // The suggestions are asked before the extra faces are named, so faces
  // that change in between are caught by the per-face check. A face
  // repository that changes them right after UnassignedLike stands in for
  // another window.
  int64_t taken = Near(0.2f, 1);
  int64_t person_there = Near(0.3f, 2);
  int64_t other_on_that_photo = 0;
  int64_t gone = Near(0.4f, 3);
  int64_t free = Near(0.5f, 4);
  int64_t person_there_photo = 0;
  {
    auto f = lib_.faces->ByID(Context(), person_there);
    ASSERT_TRUE(f.ok());
    person_there_photo = f->PhotoID;
  }
  // A second face on the photo of `person_there`. Once it is named p_, `person_there` can no
  // longer get that name, because a person is named at most once per photo.
  other_on_that_photo = rows().Face(person_there_photo, std::nullopt, Axis(9));

  // Passes each call on to the real suggestions. Only UnassignedLike does more: it runs the
  // callback after the answer is computed and before it is returned, so Execute goes on with hits
  // that are already out of date.
  class Meddling final : public IPersonSuggestUseCase {
   public:
    Meddling(std::shared_ptr<IPersonSuggestUseCase> real, std::function<void()> meddle)
        : real_(std::move(real)), meddle_(std::move(meddle)) {}
    Result<std::map<int64_t, FaceMatch>> Execute(const Context& ctx,
                                                 const std::vector<models::FaceInfo>& f) override {
      return real_->Execute(ctx, f);
    }
    Result<std::optional<FaceMatch>> Nearest(const Context& ctx, const models::Embedding& e,
                                             std::optional<int64_t> skip) override {
      return real_->Nearest(ctx, e, skip);
    }
    Result<std::vector<FaceHit>> UnassignedLike(const Context& ctx, const models::Embedding& e, int64_t face,
                                                int64_t photo, int64_t person) override {
      auto out = real_->UnassignedLike(ctx, e, face, photo, person);
      meddle_();
      return out;
    }
    Result<bool> Rejected(const Context& ctx, int64_t face, int64_t person) override {
      return real_->Rejected(ctx, face, person);
    }
    void Invalidate() override { real_->Invalidate(); }

   private:
    std::shared_ptr<IPersonSuggestUseCase> real_;
    std::function<void()> meddle_;
  };
  // The ASSERT macros return from the lambda only, not from the test: a failed change is reported,
  // but the naming still runs on. The lambda captures by reference, so the face ids must outlive
  // the calls made through it.
  auto meddling = std::make_shared<Meddling>(suggest_, [&] {
    ASSERT_FALSE(lib_.faces->Assign(Context(), taken, q_));
    ASSERT_FALSE(lib_.faces->Assign(Context(), other_on_that_photo, p_));
    ASSERT_FALSE(lib_.faces->Delete(Context(), gone));
  });
  FaceAssignUseCase assign(lib_.faces, lib_.rejections, meddling);
  int named = -1;
  // `taken` already has a person, `person_there` shares its photo with a face now named p_, and
  // `gone` can't be read back as a face. Each is skipped without an error, so the count is 1 and
  // q_ keeps `taken`.
  ASSERT_FALSE(assign.Execute(Context(), main_, p_, {taken, person_there, gone, free}, &named));
  EXPECT_EQ(named, 1);
  EXPECT_EQ(PersonOf(taken), q_);
  EXPECT_EQ(PersonOf(person_there), std::nullopt);
  EXPECT_EQ(PersonOf(free), p_);
}

// The face being named was removed (its photo deleted) while the user was
// picking similar faces. Read back it is the all-zero embedding, which lies
// at distance 1, within the threshold, of every unit-length face.
TEST_F(FaceAssignTest, VanishedMainFaceWithExtraFacesIsRefused) {
  // At Axis(3) this face has nothing in common with the removed one at Axis(0). It could only be
  // named if the zero embedding were used for the search.
  int64_t unrelated = rows().Face(Photo(), std::nullopt, Axis(3));
  int64_t vanished = rows().Face(Photo(), std::nullopt, Axis(0));
  ASSERT_FALSE(lib_.faces->Delete(Context(), vanished));
  int named = -1;
  Error err = assign_.Execute(Context(), vanished, p_, {unrelated}, &named);
  EXPECT_TRUE(errors::Is(err, consts::ErrItemChanged)) << err.Message();
  EXPECT_EQ(named, 0);
  EXPECT_EQ(PersonOf(unrelated), std::nullopt);
  // The refusal comes before the first write, so neither the vanished face nor the extra one gets
  // a name.
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM faces WHERE person_id IS NOT NULL"), 0);
}

// The main face and `first` are named, then the trigger deletes the person and the Assign of
// `second` fails. Execute returns that error at once and leaves the count at 1, since it is raised
// right after each successful Assign and is not taken back.
TEST_F(FaceAssignTest, ErrorPartWayKeepsWhatWasNamedAndCountsIt) {
  int64_t first = Near(0.2f, 1);
  int64_t second = Near(0.3f, 2);
  // The person is deleted behind the use case's back after the first extra
  // face: naming the second then meets the foreign key.
  rows().Exec(
      "CREATE TRIGGER drop_person AFTER UPDATE OF person_id ON faces WHEN NEW.id = " + std::to_string(first) +
      " BEGIN DELETE FROM people WHERE id = NEW.person_id; END");
  int named = -1;
  Error err = assign_.Execute(Context(), main_, p_, {first, second}, &named);
  EXPECT_NE(err.Message().find("FOREIGN KEY constraint failed"), std::string::npos) << err.Message();
  EXPECT_EQ(named, 1);
  EXPECT_EQ(PersonOf(second), std::nullopt);
}

// The suggestion for the main face comes from a face named p_ at distance 0.1. It must be there
// before the refusal, or its absence afterwards would prove nothing.
TEST_F(FaceAssignTest, RefusalRaisesTheCounterAndHidesTheSuggestion) {
  int64_t named_photo = Photo();
  rows().Face(named_photo, p_, Shifted(Axis(0), 1, 0.1f));
  // Raises the change counter, so the suggestions take in the face inserted just above.
  lib_.faces->Touch();
  auto before = suggest_->Execute(Context(), {*lib_.faces->ByID(Context(), main_)});
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->count(main_), 1u);

  int64_t version = lib_.faces->Version();
  ASSERT_FALSE(reject_.Execute(Context(), main_, p_));
  ASSERT_FALSE(reject_.Execute(Context(), main_, p_));  // repeated: no error, one row
  // Each successful call raises the counter by one, the repeated one too, although it adds no row:
  // two calls, version + 2.
  EXPECT_EQ(lib_.faces->Version(), version + 2);
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM face_rejections"), 1);
  auto after = suggest_->Execute(Context(), {*lib_.faces->ByID(Context(), main_)});
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());
}

// Adding the refusal fails for a person who does not exist, and Execute returns before Touch. The
// counter moves only when a refusal was accepted.
TEST_F(FaceAssignTest, FailedRefusalLeavesTheCounter) {
  int64_t version = lib_.faces->Version();
  Error err = reject_.Execute(Context(), main_, 999);  // no such person
  EXPECT_TRUE(err);
  EXPECT_EQ(lib_.faces->Version(), version);
}

}  // namespace
}  // namespace hollvane::usecases
