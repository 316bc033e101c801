// The person card's presenter over the real container and a migrated
// database: name offers, the sex hint, reading, suggesting, saving,
// creating and naming, and the similar-face candidates.
#include "services/desktop/features/person_card/model/person_card_presenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/person_card_fixture.h"

namespace hollvane::features::person_card {
namespace {

using hollvane::testing::Axis;
using hollvane::testing::Shifted;

// Gives "Last First" for each person, so the expected lists read in the order the offers are
// sorted by.
std::vector<std::string> FirstNames(const models::People& people) {
  std::vector<std::string> out;
  for (const models::PersonInfo& p : people) out.push_back(p.LastName.str() + " " + p.FirstName.str());
  return out;
}

class PersonCardPresenterTest : public ::testing::Test {
 protected:
  // Each call takes a fresh snapshot, so a test adds its people first; those added later are not
  // in it. EXPECT_FALSE checks for success, because an Error is false when there is none.
  NameLookup Names() {
    NameLookup names;
    EXPECT_FALSE(l_.presenter->NameLookup(Context(), &names));
    return names;
  }

  hollvane::testing::PersonCardLibrary l_;
};

// The people are added out of name order, with Petrova first, so a look-up that kept the order of
// insertion would fail the first case.
TEST_F(PersonCardPresenterTest, OffersMatchKeyedPrefixesInNameOrder) {
  l_.Person("Petrova", "Anna", "f", "Ivanova");
  l_.Person("Ivanov", "Ivan", "m");
  l_.Person("Иванов", "Пётр", "m");
  l_.Person("Ivanova", "Irina", "f");
  const NameLookup names = Names();

  struct Case {
    const char* text;
    bool surname;
    std::vector<std::string> want;
  };
  // The first row shows that the key drops outer spaces and case. The third shows that scripts
  // stay apart: the Cyrillic prefix finds only the Cyrillic surname. The blank rows must offer
  // nobody instead of everybody.
  const std::vector<Case> cases = {
      {"  IVAN  ", true, {"Ivanov Ivan", "Ivanova Irina", "Petrova Anna"}},  // maiden name too
      {"ivanova", true, {"Ivanova Irina", "Petrova Anna"}},
      {"иван", true, {"Иванов Пётр"}},
      {"I", false, {"Ivanov Ivan", "Ivanova Irina"}},
      {"   ", false, {}},
      {" ", true, {}},
      {std::string(5000, 'a').c_str(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text).substr(0, 20));
    EXPECT_EQ(FirstNames(c.surname ? names.BySurname(c.text) : names.ByFirstName(c.text)), c.want);
  }
}

TEST_F(PersonCardPresenterTest, AtMostEightOffers) {
  // Ten people go in from J down to A. Sorted and cut at eight they give A to H, so the two checks
  // on the ends below prove both the order and the limit.
  for (char c = 'J'; c >= 'A'; --c) l_.Person(std::string("Surname") + c, "Maria");
  const models::People offers = Names().ByFirstName("mar");
  ASSERT_EQ(offers.size(), 8u);
  EXPECT_EQ(offers.front().LastName.str(), "SurnameA");
  EXPECT_EQ(offers.back().LastName.str(), "SurnameH");
}

TEST_F(PersonCardPresenterTest, SexHintOnlyWhenTheNameAgrees) {
  l_.Person("A", "Anna", "f");
  // The trailing space and the small letter give the same key as "Anna" above, so both rows count
  // towards one name.
  l_.Person("B", "anna ", "f");
  l_.Person("C", "Sasha", "f");
  // The second Sasha brings the mask to 3, which yields no hint.
  l_.Person("D", "Sasha", "m");
  l_.Person("E", "Ivan", "m");
  // A name known only from a person without a sex gets no entry at all, so the hint for it is
  // empty just as for a name never seen.
  l_.Person("F", "Kim", "");
  const NameLookup names = Names();
  EXPECT_EQ(names.SexHint(" ANNA"), "f");
  EXPECT_EQ(names.SexHint("Ivan"), "m");
  EXPECT_EQ(names.SexHint("Sasha"), "");
  EXPECT_EQ(names.SexHint("Kim"), "");
  EXPECT_EQ(names.SexHint("Nobody"), "");
  EXPECT_EQ(names.SexHint(""), "");
}

TEST_F(PersonCardPresenterTest, FailedReadGivesAnEmptyUsableLookup) {
  l_.Person("Ivanov", "Ivan", "m");
  // With the table renamed the query itself fails, which is a different case from a table that
  // holds no people.
  l_.rows.Exec("ALTER TABLE people RENAME TO people_away");
  // The look-up starts with one person in it, so the checks below show that a failed read clears
  // old contents and does not merely leave them.
  NameLookup names(models::People{hollvane::testing::FirstNamed("Old", 9)});
  EXPECT_TRUE(l_.presenter->NameLookup(Context(), &names));
  EXPECT_EQ(names.Size(), 0u);
  EXPECT_TRUE(names.ByFirstName("Old").empty());
  l_.rows.Exec("ALTER TABLE people_away RENAME TO people");
}

TEST_F(PersonCardPresenterTest, GetAndSaveOfAPersonDeletedMeanwhile) {
  const int64_t id = l_.Person("Ivanov", "Ivan");
  Result<std::optional<models::PersonInfo>> got = l_.presenter->Get(Context(), id);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  // The copy stands for a card that was opened and edited before the person was deleted elsewhere.
  models::PersonInfo edited = **got;
  edited.FirstName = "Ivan  Petrovich";

  l_.rows.Exec("DELETE FROM people WHERE id = ?", {id});
  got = l_.presenter->Get(Context(), id);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  Result<consts::SaveOutcome> saved = l_.presenter->Save(Context(), edited);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(errors::Is(saved.error(), consts::ErrNotFound));
  // The save must not bring the deleted row back either.
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people"), 0);
}

TEST_F(PersonCardPresenterTest, SaveAndCreatePassOutcomesAndErrors) {
  const int64_t id = l_.Person("Ivanov", "Ivan");
  l_.Person("Petrov", "Petr");
  models::PersonInfo p = **l_.presenter->Get(Context(), id);

  struct Case {
    const char* name;
    std::string first, last, born, died;
    consts::SaveOutcome want;
  };
  // Each row but the last is refused, so the stored person changes only once. 1900 is no leap
  // year, being divisible by 100 but not by 400, so 29.2.1900 does not exist, while 29.2.2000
  // does. 3.1949 is a month and a year, and it lies before a birth in 1950.
  const std::vector<Case> cases = {
      {"blank", " ", " ", "", "", consts::SaveNameRequired},
      {"namesake", "Petr", "Petrov", "", "", consts::SaveNameTaken},
      {"31 February", "Ivan", "Ivanov", "31.02.1990", "", consts::SaveBornInvalid},
      {"not a leap year", "Ivan", "Ivanov", "1900", "29.2.1900", consts::SaveDiedInvalid},
      {"death before birth", "Ivan", "Ivanov", "1950", "3.1949", consts::SaveDiedBeforeBorn},
      {"saved", "Иван", "Ivanov", "29.2.2000", "2070", consts::SaveOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the person as first read, so the edits of one row do not carry over
    // into the next.
    models::PersonInfo edit = p;
    edit.FirstName = c.first;
    edit.LastName = c.last;
    edit.Born = models::PartialDate(c.born);
    edit.Died = models::PartialDate(c.died);
    Result<consts::SaveOutcome> saved = l_.presenter->Save(Context(), edit);
    // A refused edit is still an ok result; the reason is in the outcome, which the next check
    // compares.
    ASSERT_TRUE(saved.ok()) << saved.error().Message();
    EXPECT_EQ(*saved, c.want);
  }
  // Reads the table directly to prove that the accepted row was written, and that the typed
  // 29.2.2000 is stored as 2000-02-29.
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE first_name = 'Иван' AND born = '2000-02-29'"), 1);

  Result<usecases::PersonCreated> made = l_.presenter->Create(Context(), hollvane::testing::FirstNamed("Ivan"));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->Outcome, consts::SaveOK);
  EXPECT_GT(made->ID, 0);

  // A database failure is an error with no outcome at all.
  l_.rows.Exec("ALTER TABLE people RENAME TO people_away");
  // Save reads the person before it writes, so the missing table already stops it at that read.
  // The error is not "not found" and is passed on as it is.
  Result<consts::SaveOutcome> failed = l_.presenter->Save(Context(), p);
  EXPECT_FALSE(failed.ok());
  Result<usecases::PersonCreated> not_made = l_.presenter->Create(Context(), hollvane::testing::FirstNamed("Olga"));
  EXPECT_FALSE(not_made.ok());
  l_.rows.Exec("ALTER TABLE people_away RENAME TO people");
}

// Two people are known by one face each, on different axes, and the photo under test holds two
// unnamed faces: one close to Ivan and one close to nobody.
TEST_F(PersonCardPresenterTest, SuggestionIsTheCaptionsSuggestion) {
  const int64_t album = l_.rows.Album("/photos");
  const int64_t ivan = l_.Person("Ivanov", "Ivan");
  const int64_t petr = l_.Person("Petrov", "Petr");
  l_.rows.Face(l_.rows.Photo(album, "a.jpg"), ivan, Axis(0));
  l_.rows.Face(l_.rows.Photo(album, "b.jpg"), petr, Axis(1));
  const int64_t photo = l_.rows.Photo(album, "c.jpg");
  const int64_t near_ivan = l_.rows.Face(photo, std::nullopt, Shifted(Axis(0), 2, 0.5f));
  const int64_t far = l_.rows.Face(photo, std::nullopt, Axis(7));

  Result<std::optional<Suggested>> s = l_.presenter->Suggestion(Context(), l_.Face(near_ivan));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->Person.ID, ivan);
  // The distance equals the shift of 0.5 given to the face above. That number is exact in binary,
  // so it can be compared without a wider tolerance.
  EXPECT_DOUBLE_EQ((*s)->Distance, 0.5);

  // This face lies on the same photo as the other, so the answer has to be picked by face ID: a
  // suggestion for its neighbour must not leak over.
  s = l_.presenter->Suggestion(Context(), l_.Face(far));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->has_value());

  // A suggested person deleted meanwhile is no suggestion.
  l_.rows.Exec("DELETE FROM people WHERE id = ?", {ivan});
  s = l_.presenter->Suggestion(Context(), l_.Face(near_ivan));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->has_value());
}

TEST_F(PersonCardPresenterTest, AssignNamesTheFaceAndTheChosenSimilarOnes) {
  const int64_t album = l_.rows.Album("/photos");
  const int64_t ivan = l_.Person("Ivanov", "Ivan");
  const int64_t face = l_.rows.Face(l_.rows.Photo(album, "a.jpg"), std::nullopt, Axis(0));
  const int64_t like1 = l_.rows.Face(l_.rows.Photo(album, "b.jpg"), std::nullopt, Shifted(Axis(0), 3, 0.2f));
  const int64_t like2 = l_.rows.Face(l_.rows.Photo(album, "c.jpg"), std::nullopt, Shifted(Axis(0), 3, 0.3f));
  const int64_t unlike = l_.rows.Face(l_.rows.Photo(album, "d.jpg"), std::nullopt, Axis(9));

  // The search has to come before the naming, because a face that has a name is no longer among
  // the results.
  Result<std::vector<usecases::FaceHit>> hits = l_.presenter->SimilarUnassigned(Context(), l_.Face(face));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  // The shift of 0.2 is smaller than 0.3, so this face leads the list.
  EXPECT_EQ((*hits)[0].FaceID, like1);

  // One face of the list was found by the search and the other was not; the first hit is left out
  // on purpose. Together they show that neither a hit nor a place in the list is enough by itself.
  Result<int> named = l_.presenter->Assign(Context(), face, ivan, {like2, unlike});
  ASSERT_TRUE(named.ok());
  // Only like2 counts: the face being named is not included in the number, and the unlike face is
  // turned down although it was passed in.
  EXPECT_EQ(*named, 1);
  EXPECT_EQ(l_.PersonOf(face), ivan);
  EXPECT_EQ(l_.PersonOf(like2), ivan);
  EXPECT_EQ(l_.PersonOf(like1), std::nullopt);
  EXPECT_EQ(l_.PersonOf(unlike), std::nullopt);

  Result<std::map<int64_t, int>> counts = l_.presenter->PhotoCounts(Context());
  ASSERT_TRUE(counts.ok());
  // Ivan now has a face on a.jpg and one on c.jpg, which makes two photos.
  EXPECT_EQ(counts->at(ivan), 2);
}

// The real search, after which `meddle` changes the database: what a second
// window or instance might do between the search and the candidate reads.
class MeddlingSuggest final : public usecases::IPersonSuggestUseCase {
 public:
  // Wraps a real use case and forwards to it. The callback runs on each UnassignedLike call, after
  // the search.
  MeddlingSuggest(std::shared_ptr<usecases::IPersonSuggestUseCase> real, std::function<void()> meddle)
      : real_(std::move(real)), meddle_(std::move(meddle)) {}
  Result<std::map<int64_t, usecases::FaceMatch>> Execute(const Context& ctx,
                                                         const std::vector<models::FaceInfo>& faces) override {
    return real_->Execute(ctx, faces);
  }
  Result<std::optional<usecases::FaceMatch>> Nearest(const Context& ctx, const models::Embedding& e,
                                                     std::optional<int64_t> skip) override {
    return real_->Nearest(ctx, e, skip);
  }
  Result<std::vector<usecases::FaceHit>> UnassignedLike(const Context& ctx, const models::Embedding& e,
                                                        int64_t face_id, int64_t photo_id,
                                                        int64_t person_id) override {
    Result<std::vector<usecases::FaceHit>> hits = real_->UnassignedLike(ctx, e, face_id, photo_id, person_id);
    // The hits are already collected here, so the caller receives a list that the change has made
    // out of date. Changing the data before the search would test only the search.
    meddle_();
    return hits;
  }
  Result<bool> Rejected(const Context& ctx, int64_t face_id, int64_t person_id) override {
    return real_->Rejected(ctx, face_id, person_id);
  }
  void Invalidate() override { real_->Invalidate(); }

 private:
  std::shared_ptr<usecases::IPersonSuggestUseCase> real_;
  std::function<void()> meddle_;
};

TEST_F(PersonCardPresenterTest, CandidatesLeaveOutWhatChangedSinceTheSearch) {
  const int64_t album = l_.rows.Album("/photos");
  const int64_t ivan = l_.Person("Ivanov", "Ivan");
  const int64_t face = l_.rows.Face(l_.rows.Photo(album, "a.jpg"), std::nullopt, Axis(0));
  std::vector<int64_t> photos, like;
  // Each face gets a photo of its own, because the search gives one face per photo. The last photo
  // is marked as missing its file, which must not remove its face from the candidates.
  for (int i = 0; i < 6; ++i) {
    photos.push_back(l_.rows.Photo(album, "p" + std::to_string(i) + ".jpg", /*missing=*/i == 5));
    // The shift grows from 0.1 to 0.6 with the index, so nearest first is also index order and the
    // expected list below has one fixed order.
    like.push_back(l_.rows.Face(photos.back(), std::nullopt, Shifted(Axis(0), 3, 0.1f * static_cast<float>(i + 1))));
  }
  // This refusal is stored before the search, so the search itself leaves the face out; the other
  // three exclusions happen in the reads that follow it.
  l_.rows.Exec("INSERT INTO face_rejections (face_id, person_id, rejected_at) VALUES (?, ?, '2024-01-01T00:00:00Z')",
               {like[0], ivan});
  app::Container& c = *l_.app.container;
  // The lambda refers to locals of this test, so the wrapped use case must not be called after the
  // test has ended.
  auto meddling = std::make_shared<MeddlingSuggest>(c.BuildPersonSuggestUseCase(), [&] {
    l_.rows.Exec("UPDATE faces SET person_id = ? WHERE id = ?", {ivan, like[1]});
    l_.rows.Exec("DELETE FROM faces WHERE id = ?", {like[2]});
    // A photo row gone under a face that is still there.
    l_.rows.Exec("PRAGMA foreign_keys = OFF");
    // With foreign keys enforced, deleting the photo could be refused or could take the face
    // along. Switched off, the face stays and points to a photo that is gone, which is the case
    // wanted here.
    l_.rows.Exec("DELETE FROM photos WHERE id = ?", {photos[3]});
    l_.rows.Exec("PRAGMA foreign_keys = ON");
  });
  // All parts are the real ones except the suggest use case, so the candidate reads run against
  // the changed database.
  auto presenter = NewPersonCardPresenter(c.BuildPersonRepository(), c.BuildFaceRepository(),
                                          c.BuildPhotoRepository(), meddling, c.BuildFaceAssignUseCase(),
                                          c.BuildPersonCreateUseCase(), c.BuildPersonUpdateUseCase());

  Result<std::vector<SimilarFace>> got = presenter->SimilarCandidates(Context(), ivan, l_.Face(face));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::vector<int64_t> ids;
  for (const SimilarFace& s : *got) {
    ids.push_back(s.Face.ID);
    // Each face must be paired with its own photo, which would break if a skipped hit shifted the
    // pairs.
    EXPECT_EQ(s.Photo.ID, s.Face.PhotoID);
  }
  // Refused for Ivan, named since, deleted since, photo removed since: left
  // out; a photo whose file went missing still shows its face.
  EXPECT_EQ(ids, (std::vector<int64_t>{like[4], like[5]}));
}

}  // namespace
}  // namespace hollvane::features::person_card
