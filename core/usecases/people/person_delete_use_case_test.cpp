// Deleting people over the real repositories on a migrated SQLite file.
#include "core/usecases/people/person_delete_use_case.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "testing/people_fixtures.h"

namespace hollvane::usecases {
namespace {

using hollvane::testing::Axis;

// One person with three faces on two photos. The face on photo b is inserted first, so ascending
// face ids give b, a1, a2, an order that differs from that of the photos.
class PersonDeleteTest : public ::testing::Test {
 protected:
  PersonDeleteTest() {
    int64_t album = rows().Album("/album");
    photo_a_ = rows().Photo(album, "a.jpg");
    photo_b_ = rows().Photo(album, "b.jpg");
    person_ = rows().Person("Petrov", "Ivan");
    face_b_ = rows().Face(photo_b_, person_, Axis(0));
    face_a1_ = rows().Face(photo_a_, person_, Axis(0));
    face_a2_ = rows().Face(photo_a_, person_, Axis(0));
  }
  hollvane::testing::PeopleRows& rows() { return *lib_.rows; }
  PersonDeletion Preview() {
    auto d = read_->Execute(Context(), person_);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.value_or(PersonDeletion{});
  }
  // Only a repository error fails here. A changed or vanished person comes back as an Outcome for
  // the test to check.
  PersonDeleteResult Delete(const PersonDeletion& d) {
    auto r = delete_.Execute(Context(), d);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.value_or(PersonDeleteResult{});
  }

  hollvane::testing::PeopleLibrary lib_;
  // Serves the tests' own previews and is also what delete_ uses to read the person again, so it
  // must be declared before delete_.
  std::shared_ptr<PersonDeletionReadUseCase> read_ =
      std::make_shared<PersonDeletionReadUseCase>(lib_.people, lib_.faces);
  PersonDeleteUseCase delete_{lib_.people, lib_.faces, read_};
  int64_t photo_a_ = 0, photo_b_ = 0, person_ = 0, face_a1_ = 0, face_a2_ = 0, face_b_ = 0;
};

// Two of the three faces share photo a, so the photo count is 2: it counts distinct photos, not
// faces.
TEST_F(PersonDeleteTest, PreviewListsFacesAndPhotos) {
  PersonDeletion d = Preview();
  EXPECT_EQ(d.Person.ID, person_);
  EXPECT_EQ(d.Person.LastName.str(), "Petrov");
  EXPECT_EQ(d.FaceIDs, (std::vector<int64_t>{face_b_, face_a1_, face_a2_}));
  EXPECT_EQ(d.Photos, 2);
  EXPECT_GT(d.FacesRevision, 0);

  auto absent = read_->Execute(Context(), 999);
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(errors::Is(absent.error(), consts::ErrNotFound));
}

// The first Nearest call makes the suggestions load the person's faces, so the second one can show
// that the deletion made them reload. Both use cases share lib_.faces, whose counter the deletion
// raises. The three faces stay as rows without a person.
TEST_F(PersonDeleteTest, DeletesTheUnchangedPersonAndRefreshesSuggestions) {
  PersonSuggestUseCase suggest(lib_.faces, lib_.rejections, kFaceMatchThreshold);
  auto before = suggest.Nearest(Context(), Axis(0), std::nullopt);
  ASSERT_TRUE(before.ok() && before->has_value());

  PersonDeleteResult r = Delete(Preview());
  EXPECT_EQ(r.Outcome, consts::PersonDeleted);
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM people"), 0);
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM faces WHERE person_id IS NULL"), 3);
  auto after = suggest.Nearest(Context(), Axis(0), std::nullopt);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value()) << "the suggestion index still names the deleted person";
}

// Taking the name off one face changes the faces revision, so the guarded delete matches nothing
// and the person is read again. The result carries the two remaining faces and the new revision,
// which is why deleting with r.Current then succeeds.
TEST_F(PersonDeleteTest, ChangedSinceThePreviewGivesTheNewPreview) {
  PersonDeletion shown = Preview();
  ASSERT_FALSE(lib_.faces->Unassign(Context(), face_a2_));
  PersonDeleteResult r = Delete(shown);
  EXPECT_EQ(r.Outcome, consts::PersonDeleteChanged);
  EXPECT_EQ(r.Current.FaceIDs, (std::vector<int64_t>{face_b_, face_a1_}));
  EXPECT_NE(r.Current.FacesRevision, shown.FacesRevision);
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM people"), 1);

  // Confirmed again over the new preview, it goes.
  EXPECT_EQ(Delete(r.Current).Outcome, consts::PersonDeleted);
}

// Here the person's own record changes and their faces do not. The guard compares the record as
// previewed too, so an edited name is enough to stop the deletion.
TEST_F(PersonDeleteTest, EditedSinceThePreviewIsChanged) {
  PersonDeletion shown = Preview();
  rows().Exec("UPDATE people SET first_name = 'Ivan Ivanovich' WHERE id = ?", {person_});
  PersonDeleteResult r = Delete(shown);
  EXPECT_EQ(r.Outcome, consts::PersonDeleteChanged);
  EXPECT_EQ(r.Current.Person.FirstName.str(), "Ivan Ivanovich");
}

// The guarded delete gives the same "not deleted" for a changed person and a vanished one. Only
// the read that follows tells them apart: ErrNotFound becomes PersonDeleteGone.
TEST_F(PersonDeleteTest, DeletedElsewhereIsGone) {
  PersonDeletion shown = Preview();
  ASSERT_FALSE(lib_.people->Delete(Context(), person_));
  PersonDeleteResult r = Delete(shown);
  EXPECT_EQ(r.Outcome, consts::PersonDeleteGone);
}

}  // namespace
}  // namespace hollvane::usecases
