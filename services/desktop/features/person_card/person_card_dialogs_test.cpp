// The person card's dialogs over the real presenter and a migrated
// database in a headless window: what each opens on, what naming, editing
// and a failed write leave in the database, and people gone meanwhile.
#include "services/desktop/features/person_card/person_card_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/person_card_fixture.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::person_card {
namespace {

using entities::face::FaceState;
using entities::face::FaceViewData;
using hollvane::testing::Axis;
using hollvane::testing::Shifted;

// gtest builds a new fixture for each test, so rows, recorded callbacks and open dialogs do not
// carry over. Callbacks only add to the members, which lets a test tell "ran once" from "ran
// twice".
class PersonCardDialogsTest : public ::testing::Test {
 protected:
  // The tests compare titles and button texts literally, so the language is fixed before the first
  // of them runs.
  static void SetUpTestSuite() { hollvane::testing::UseEnglishTexts(); }

  // The one known face sits at Axis(0): an embedding close to it gets Ivan suggested, while
  // Axis(3) in the tests below suggests no one.
  void SetUp() override {
    album_ = l_.rows.Album("/photos");
    ivan_ = l_.Person("Ivanov", "Ivan", "m");
    l_.rows.Face(l_.rows.Photo(album_, "ivan.jpg"), ivan_, Axis(0));
  }
  // A face on a photo of its own, as the viewer hands it over.
  FaceViewData Face(const std::string& photo, std::optional<int64_t> person, const models::Embedding& e) {
    FaceViewData v;
    // Each call inserts a new photo and face row, so the view data carries a real identifier that
    // PersonOf can look up afterwards.
    v.Face = l_.Face(l_.rows.Face(l_.rows.Photo(album_, photo), person, e));
    // State and name are filled by hand, not read back: a face with any person at all is labelled
    // "Ivan Ivanov".
    v.State = person ? FaceState::kNamed : FaceState::kUnnamed;
    if (person) v.PersonName = "Ivan Ivanov";
    return v;
  }
  // One entry is added per finished naming, so {1} means the callback ran once with one similar
  // face, and an empty vector means it never ran.
  OnDone Done() {
    return [this](int n) { done_.push_back(n); };
  }

  // Declared ahead of the harness, so it is built first and destroyed after it.
  hollvane::testing::PersonCardLibrary l_;
  hollvane::testing::KitHarness h_{ImVec2(1200, 900)};
  int64_t album_ = 0, ivan_ = 0;
  std::vector<int> done_;
  int saved_ = 0, gone_ = 0, closed_ = 0;
};

TEST_F(PersonCardDialogsTest, SuggestedFaceIsNamedWithTheReviewedSimilarOnes) {
  // Both faces are Axis(0) shifted the same way by 0.3 and 0.4: close enough to Ivan's stored face
  // for him to be the guess, and to each other for b.jpg to count as the one similar face.
  const FaceViewData face = Face("a.jpg", std::nullopt, Shifted(Axis(0), 2, 0.3f));
  const FaceViewData like = Face("b.jpg", std::nullopt, Shifted(Axis(0), 2, 0.4f));
  auto dialog = NameFace(&h_.Canvas(), l_.presenter, Done(), l_.log.logger(), face);
  h_.Frames(2);
  ASSERT_TRUE(dialog->Visible());
  EXPECT_EQ(dialog->modal().Title(), "Whose face is this?");
  Card& card = dialog->card();
  // The guess is already selected when the card opens, so Save works below without typing a name.
  ASSERT_TRUE(card.Selected().has_value());
  EXPECT_EQ(card.Selected()->ID, ivan_);
  EXPECT_EQ(card.Opts().Guess.ID, ivan_);
  EXPECT_EQ(card.Opts().Similar, 1);
  EXPECT_EQ(card.SaveText(), "Assign to photo");

  // This takes the place of confirming the review dialog. The reviewed identifier is why done_
  // holds 1 below; the tests that review nothing get 0.
  card.SetReviewedFaces({like.Face.ID});
  card.Save();
  h_.Frames(2);
  EXPECT_FALSE(dialog->Visible());
  EXPECT_EQ(done_, std::vector<int>{1});
  EXPECT_EQ(l_.PersonOf(face.Face.ID), ivan_);
  EXPECT_EQ(l_.PersonOf(like.Face.ID), ivan_);
}

TEST_F(PersonCardDialogsTest, FailedNamingKeepsTheDialogWithTheNotice) {
  const FaceViewData face = Face("a.jpg", std::nullopt, Axis(3));
  auto dialog = NameFace(&h_.Canvas(), l_.presenter, Done(), l_.log.logger(), face);
  h_.Frame();
  Card& card = dialog->card();
  EXPECT_FALSE(card.Selected().has_value()) << "no one is suggested";
  card.Input(kFirstName)->SetText("Olga");
  // With the table away the assignment fails, but only after the new person has been written. Save
  // works synchronously, so the table can be put back right after it, before the second try.
  l_.rows.Exec("ALTER TABLE face_rejections RENAME TO face_rejections_away");
  card.Save();
  l_.rows.Exec("ALTER TABLE face_rejections_away RENAME TO face_rejections");
  h_.Frame();
  EXPECT_TRUE(dialog->Visible());
  EXPECT_TRUE(done_.empty());
  EXPECT_TRUE(card.NoticeShown());
  ASSERT_TRUE(l_.log.Find("assign face").has_value());
  // The new person is selected, so trying again names the face with them
  // instead of creating them twice.
  ASSERT_TRUE(card.Selected().has_value());
  card.Save();
  // The failed try added no entry, and the 0 says that no similar faces were named along.
  EXPECT_EQ(done_, std::vector<int>{0});
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE first_name = 'Olga'"), 1);
  EXPECT_EQ(l_.PersonOf(face.Face.ID), card.Selected()->ID);
}

TEST_F(PersonCardDialogsTest, APersonDeletedAfterBeingChosenNamesNothing) {
  const int64_t petr = l_.Person("Petrov", "Petr");
  const FaceViewData face = Face("a.jpg", std::nullopt, Axis(3));
  auto dialog = NameFace(&h_.Canvas(), l_.presenter, Done(), l_.log.logger(), face);
  Card& card = dialog->card();
  // The lower-case beginning is enough to find Petrov, and the tap then selects an existing person
  // instead of describing a new one.
  card.Input(kLastName)->SetText("petr");
  ASSERT_EQ(card.Offered(kLastName).size(), 1u);
  card.TapOffer(kLastName, 0);
  ASSERT_EQ(card.Selected()->ID, petr);

  // Deleted by a second instance of the program while the card is open.
  l_.rows.Exec("DELETE FROM people WHERE id = ?", {petr});
  card.Save();
  EXPECT_TRUE(dialog->Visible());
  EXPECT_TRUE(card.NoticeShown());
  EXPECT_TRUE(done_.empty());
  EXPECT_EQ(l_.PersonOf(face.Face.ID), std::nullopt);
  // Choosing another person brings back the form, with the offers as they are now.
  card.Unselect();
  // The same text gave one offer before the delete, so an empty list proves that the offers were
  // not kept from the earlier read.
  card.Input(kLastName)->SetText("petr");
  EXPECT_TRUE(card.Offered(kLastName).empty());
}

TEST_F(PersonCardDialogsTest, NamedFaceOpensTheProfileAndEditsFromThere) {
  const FaceViewData face = Face("a.jpg", ivan_, Axis(0));
  auto dialog = NameFace(&h_.Canvas(), l_.presenter, Done(), l_.log.logger(), face);
  h_.Frame();
  EXPECT_EQ(dialog->modal().Title(), "Person");
  ASSERT_TRUE(dialog->card().Profile());

  // Edit hides the profile and opens a second dialog. It is reachable only through Replacement,
  // which holds it weakly, hence the null check before use.
  dialog->card().Edit();
  h_.Frame();
  EXPECT_FALSE(dialog->Visible());
  std::shared_ptr<CardDialog> edit = dialog->Replacement();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->Visible());
  EXPECT_EQ(edit->modal().Title(), "Ivanov Ivan");
  edit->card().Input(kBirthplace)->SetText("Tula");
  edit->card().Save();
  EXPECT_FALSE(edit->Visible());
  // An edit started from a naming dialog reports through the same OnDone, with 0 because no
  // similar faces are involved.
  EXPECT_EQ(done_, std::vector<int>{0});
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE id = ? AND birthplace = 'Tula'", {ivan_}), 1);
}

TEST_F(PersonCardDialogsTest, SomeoneElseRenamesTheFaceFromAnEmptyForm) {
  const int64_t petr = l_.Person("Petrov", "Petr", "m");
  const FaceViewData face = Face("a.jpg", ivan_, Axis(0));
  auto edit = EditPerson(&h_.Canvas(), l_.presenter, [this] { ++saved_; }, [this] { ++gone_; }, l_.log.logger(), face);
  ASSERT_NE(edit, nullptr);
  h_.Frame();
  // The edit card gives way to a naming card that ignores the face's present person; otherwise it
  // would open on Ivan's profile, as in the test above.
  edit->card().ChangePerson();
  std::shared_ptr<CardDialog> naming = edit->Replacement();
  ASSERT_NE(naming, nullptr);
  EXPECT_FALSE(edit->Visible());
  EXPECT_FALSE(naming->card().Selected().has_value()) << "an empty form even though the face is named";
  naming->card().Input(kFirstName)->SetText("Pet");
  ASSERT_EQ(naming->card().Offered(kFirstName).size(), 1u);
  naming->card().TapOffer(kFirstName, 0);
  naming->card().Save();
  // The callback given to EditPerson also runs for a naming finished in the dialog that replaced
  // it.
  EXPECT_EQ(saved_, 1);
  EXPECT_EQ(l_.PersonOf(face.Face.ID), petr);
}

TEST_F(PersonCardDialogsTest, PeopleGoneMeanwhile) {
  const FaceViewData face = Face("a.jpg", ivan_, Axis(0));
  // Enforcement is switched off only around the delete, so that the face row keeps pointing at a
  // person who no longer exists.
  l_.rows.Exec("PRAGMA foreign_keys = OFF");
  l_.rows.Exec("DELETE FROM people WHERE id = ?", {ivan_});
  l_.rows.Exec("PRAGMA foreign_keys = ON");

  // The face still points at the person: the naming card opens empty.
  auto naming = NameFace(&h_.Canvas(), l_.presenter, Done(), l_.log.logger(), face);
  EXPECT_EQ(naming->modal().Title(), "Whose face is this?");
  EXPECT_FALSE(naming->card().Selected().has_value());
  // An identifier of 0 means that there is no guess.
  EXPECT_EQ(naming->card().Opts().Guess.ID, 0);
  naming->Hide();

  // on_gone runs before the call returns, so the counter can be checked at once without drawing a
  // frame.
  EXPECT_EQ(EditPerson(&h_.Canvas(), l_.presenter, [this] { ++saved_; }, [this] { ++gone_; }, l_.log.logger(), face),
            nullptr);
  EXPECT_EQ(gone_, 1);
  // The name passed is empty, as only the identifier is used. A missing person is reported through
  // on_closed here, not through a callback of its own.
  EXPECT_EQ(EditPersonByID(&h_.Canvas(), l_.presenter, [this] { ++saved_; }, [this] { ++closed_; }, l_.log.logger(),
                           hollvane::testing::FirstNamed("", ivan_)),
            nullptr);
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(saved_, 0);
}

TEST_F(PersonCardDialogsTest, EditByIDAndTheEditButton) {
  auto edit = EditPersonByID(&h_.Canvas(), l_.presenter, [this] { ++saved_; }, [this] { ++closed_; },
                             l_.log.logger(), hollvane::testing::FirstNamed("", ivan_));
  ASSERT_NE(edit, nullptr);
  h_.Frames(2);
  // Renamed in another window while this card is open: saving writes this
  // card's values over it, as the last save wins.
  l_.rows.Exec("UPDATE people SET first_name = 'Ioann' WHERE id = ?", {ivan_});
  edit->card().Input(kPatronymic)->SetText("Petrovich");
  edit->card().Save();
  EXPECT_EQ(saved_, 1);
  // Both conditions must hold in one row: 'Ivan' is the value the card read when it opened,
  // written back over 'Ioann', and the patronymic is the typed one.
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE first_name = 'Ivan' AND patronymic = 'Petrovich'"), 1);

  auto cancelled = EditPersonByID(&h_.Canvas(), l_.presenter, [this] { ++saved_; }, [this] { ++closed_; },
                                  l_.log.logger(), hollvane::testing::FirstNamed("", ivan_));
  cancelled->card().Cancel();
  // The count is 1 after a save and a cancel, so only the cancel ran on_closed.
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(cancelled->Visible());

  FaceViewData named = Face("a.jpg", ivan_, Axis(0));
  entities::face::FaceActions button =
      EditPersonAction(&h_.Canvas(), l_.presenter, [] {}, [] {}, l_.log.logger(), named);
  ASSERT_EQ(button.size(), 1u);
  // The name comes in the order of the face's PersonName, while the title of the edit card reads
  // "Ivanov Ivan".
  EXPECT_EQ(button.front()->Hint.Text, "Edit person: Ivan Ivanov");
  // Tap returns no handle to the dialog, so its opening is seen by the overlay count growing by
  // one.
  const size_t overlays = h_.Canvas().Size();
  button.front()->Tap();
  EXPECT_EQ(h_.Canvas().Size(), overlays + 1) << "the edit card opened";
  // PersonName is still filled in, so it is the state alone that takes the button away.
  named.State = FaceState::kGuessed;
  EXPECT_TRUE(EditPersonAction(&h_.Canvas(), l_.presenter, [] {}, [] {}, l_.log.logger(), named).empty());
}

}  // namespace
}  // namespace hollvane::features::person_card
