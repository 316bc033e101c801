// The person card over the real presenter and a migrated database, drawn in
// a headless window: name offers and the sex hint, validation before any
// write, the presenter's outcomes under their fields, creating and picking
// on a face card, editing, and failed writes that never look saved.
#include "services/desktop/features/person_card/card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/person_card_fixture.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::person_card {
namespace {

// Compared word for word with the shown error, so it has to change together with the English
// translation.
constexpr const char* kBadDate = "Enter a valid date: DD.MM.YYYY, MM.YYYY or YYYY.";

// Each test gets its own library, window and tallies, because gtest builds a new fixture object
// per test. The callbacks set in Open write into these members, so a card must not outlive its
// test.
class PersonCardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hollvane::testing::UseEnglishTexts(); }

  // Replaces OnPick, OnSaved and OnCancel in the given options, while every other option reaches
  // the card as the test set it.
  std::unique_ptr<Card> Open(Options opts) {
    opts.OnPick = [this](int64_t person, std::vector<int64_t> reviewed) {
      // Picks accumulate, but reviewed_ keeps only the faces of the latest pick.
      picked_.push_back(person);
      reviewed_ = std::move(reviewed);
    };
    opts.OnSaved = [this] { ++saved_; };
    opts.OnCancel = [this] { ++cancelled_; };
    auto card = NewCard(l_.presenter, l_.log.logger(), std::move(opts));
    Card* raw = card.get();
    // The window draws one card, the last one opened. The pointer does not own it, so frames may
    // be drawn only while the test still holds that card. Opening another replaces the pointer
    // before the next frame.
    h_.Content = [raw] { raw->Draw(); };
    h_.Frames(2);
    return card;
  }
  Options FaceCard() {
    Options o;
    o.ForFace = true;
    return o;
  }
  // Types into the entry as the user would (the change handlers run), then draws.
  void Type(Card& card, std::string_view key, const std::string& text) {
    ui::Entry* entry = card.Input(key);
    // A failed ASSERT leaves only this helper, not the test that called it. The entry must exist
    // even while its field is hidden: the table test types an empty death date with the deceased
    // box off.
    ASSERT_NE(entry, nullptr) << key;
    entry->SetText(text);
    h_.Frame();
  }
  int64_t People() { return l_.rows.Int("SELECT count(*) FROM people"); }

  hollvane::testing::PersonCardLibrary l_;
  hollvane::testing::KitHarness h_{ImVec2(1200, 900)};
  std::vector<int64_t> picked_, reviewed_;
  int saved_ = 0, cancelled_ = 0;
};

TEST_F(PersonCardTest, FaceCardOffersPeopleAndCreatesAndPicksTheTyped) {
  // The library takes the last name first. Anna's maiden name is what lets a search for "ivan"
  // reach her.
  const int64_t anna = l_.Person("Petrova", "Anna", "f", "Ivanova");
  l_.Person("Ivanov", "Ivan", "m");
  auto card = Open(FaceCard());
  EXPECT_EQ(card->SaveText(), "Add person");

  // Lower case on purpose: offers match the start of a name whatever its case.
  Type(*card, kLastName, "ivan");
  ASSERT_EQ(card->Offered(kLastName).size(), 2u);  // Ivanov, and Petrova born Ivanova
  Type(*card, kFirstName, "Anna");
  // Typing in one name field empties the offers under the other.
  EXPECT_TRUE(card->Offered(kLastName).empty());
  ASSERT_EQ(card->Offered(kFirstName).size(), 1u);
  EXPECT_EQ(card->SexSegment(), 0) << "the hint from the name: Female";

  // Set before the tap, so that the empty list afterwards shows the tap dropped them and not that
  // there were none.
  card->SetReviewedFaces({7, 8});
  card->TapOffer(kFirstName, 0);
  ASSERT_TRUE(card->Selected().has_value());
  EXPECT_EQ(card->Selected()->ID, anna);
  EXPECT_TRUE(card->ReviewedFaces().empty()) << "choosing an offer drops the reviewed faces";
  EXPECT_EQ(card->SaveText(), "Assign to photo");
  h_.Frames(2);
  // With a person selected, saving writes no one new and just hands the selected ID to OnPick.
  card->Save();
  EXPECT_EQ(picked_, std::vector<int64_t>{anna});

  // Back to the form, and a new person created with the reviewed faces kept.
  card->Unselect();
  h_.Frame();
  // The query at the end looks for exactly 'Olga', so the outer spaces must be trimmed before the
  // write.
  Type(*card, kFirstName, "  Olga  ");
  Type(*card, kLastName, "Сидорова");
  card->SetReviewedFaces({5});
  card->Save();
  ASSERT_EQ(picked_.size(), 2u);
  EXPECT_EQ(reviewed_, std::vector<int64_t>{5});
  ASSERT_TRUE(card->Selected().has_value());
  EXPECT_EQ(card->Selected()->ID, picked_[1]);
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE first_name = 'Olga' AND last_name = 'Сидорова'"), 1);
}

// The hint comes from the sexes of stored people with the same first name. Maria is only "f", so
// it gives "f"; Sasha is both "f" and "m", so it gives nothing.
TEST_F(PersonCardTest, SexHintFollowsTheNameUntilTheUserChooses) {
  l_.Person("A", "Maria", "f");
  l_.Person("B", "Sasha", "f");
  l_.Person("C", "Sasha", "m");
  auto card = Open(FaceCard());
  Type(*card, kFirstName, "maria");
  EXPECT_EQ(card->Sex(), "f");
  EXPECT_TRUE(card->MaidenShown());
  // Clearing the name must also withdraw the "f" it had hinted, or the guess would be saved with a
  // different person.
  Type(*card, kFirstName, "");
  EXPECT_EQ(card->SexSegment(), 2) << "Not specified";
  Type(*card, kFirstName, "Sasha");
  EXPECT_EQ(card->Sex(), "");

  // From here on the sex counts as chosen by the user, so Maria, which gave "f" above, no longer
  // changes it.
  card->ChooseSex(1);
  EXPECT_FALSE(card->MaidenShown()) << "a man has no maiden name";
  Type(*card, kFirstName, "Maria");
  EXPECT_EQ(card->Sex(), "m") << "a chosen sex is not overridden";
  card->ChooseSex(2);
  EXPECT_TRUE(card->MaidenShown());

  // An edited person with a sex gets no hints at all.
  const int64_t id = l_.Person("D", "Kim", "m");
  Options edit;
  edit.Person = **l_.presenter->Get(Context(), id);
  auto editing = Open(edit);
  Type(*editing, kFirstName, "Maria");
  EXPECT_EQ(editing->Sex(), "m");
}

TEST_F(PersonCardTest, BadInputIsRefusedWhereItWasTypedAndNothingIsWritten) {
  // The only row in the table. A count that stays at 1 after every case proves that no refused
  // card wrote anything, and the namesake case collides with this person.
  l_.Person("Ivanov", "Ivan");
  struct Case {
    const char* name;
    std::string first, last, born, died;
    bool deceased;
    std::string_view field;
    std::string message;
  };
  // 1900 divides by 100 but not by 400, so it has no 29 February; the birth year 1899 is valid and
  // earlier, which leaves the death date as the only error. "1949" against 5.3.1950 shows that a
  // bare year is compared with a full date. The namesake matches despite its case and spaces.
  const std::vector<Case> cases = {
      {"blank names", " ", "   ", "", "", false, kNameLine, "Enter a first or last name"},
      {"31 February", "Petr", "", "31.02.1990", "", false, kBorn, kBadDate},
      {"not a leap year", "Petr", "", "1899", "29.2.1900", true, kDied, kBadDate},
      {"words", "Petr", "", "spring 1950", "", false, kBorn, kBadDate},
      {"death before birth", "Petr", "", "5.3.1950", "1949", true, kDied, "Death before birth"},
      {"namesake", "ivan", " IVANOV ", "", "", false, kFirstName,
       "This person already exists — if it is a namesake, give a year of birth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto card = Open(FaceCard());
    Type(*card, kFirstName, c.first);
    Type(*card, kLastName, c.last);
    Type(*card, kBorn, c.born);
    // Needed before Save: with the box off the death date reads as "", and the two death-date
    // cases would pass unchecked.
    card->SetDeceased(c.deceased);
    Type(*card, kDied, c.died);
    card->Save();
    // Save only asks for the details section to be opened; that happens at the next draw.
    h_.Frames(2);
    EXPECT_EQ(card->ErrorText(c.field), c.message);
    EXPECT_TRUE(picked_.empty());
    EXPECT_EQ(People(), 1);
    if (c.field == kBorn || c.field == kDied) {
      EXPECT_TRUE(card->DetailsOpen()) << "the date's section is opened";
      EXPECT_EQ(card->Focused(), c.field);
    }
    if (c.field == kNameLine) {
      // The name line is an error place without an entry, so focus goes to the first name instead.
      EXPECT_EQ(card->Focused(), kFirstName);
      // Typing a name empties the line again; it keeps its place.
      Type(*card, kLastName, "Petrov");
      EXPECT_EQ(card->ErrorText(kNameLine), "");
      EXPECT_TRUE(card->ErrorShown(kNameLine));
    }
  }
}

// The bad date is typed while the box is on and stays in its entry. Unticking must hide it from
// both validation and the write, so the save goes through and the row has an empty death date.
TEST_F(PersonCardTest, UntickedDeathDateIsNeitherCheckedNorSaved) {
  auto card = Open(FaceCard());
  Type(*card, kFirstName, "Petr");
  card->SetDeceased(true);
  Type(*card, kDied, "31.02.1990");
  card->SetDeceased(false);
  EXPECT_EQ(card->Value(kDied), "");
  card->Save();
  ASSERT_EQ(picked_.size(), 1u);
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE first_name = 'Petr' AND died = '' AND NOT deceased"), 1);
}

// Without ForFace the card updates the stored person and ends through OnSaved, not OnPick.
TEST_F(PersonCardTest, EditCardSavesThePersonWithItsDates) {
  const int64_t id = l_.Person("Ivanova", "Maria", "f");
  Options edit;
  edit.Person = **l_.presenter->Get(Context(), id);
  auto card = Open(edit);
  EXPECT_EQ(card->SaveText(), "Save");
  EXPECT_EQ(std::string(card->Input(kFirstName)->Text()), "Maria");
  Type(*card, kMaidenName, "Petrova");
  Type(*card, kBorn, "1.2.1920");
  card->SetDeceased(true);
  Type(*card, kDied, "1990");
  Type(*card, kBirthplace, "Kyiv");
  card->Save();
  EXPECT_EQ(saved_, 1);
  // Dates are read day first, so "1.2.1920" is stored as 1920-02-01, while "1990" stays a bare
  // year. The sex was not touched and must survive the update.
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM people WHERE id = ? AND maiden_name = 'Petrova' AND born = "
                        "'1920-02-01' AND died = '1990' AND birthplace = 'Kyiv' AND sex = 'f'",
                        {id}),
            1);
}

TEST_F(PersonCardTest, FailedWritesShowTheNoticeAndNeverLookSaved) {
  const int64_t id = l_.Person("Ivanova", "Maria");
  Options edit;
  edit.Person = **l_.presenter->Get(Context(), id);
  auto card = Open(edit);
  Type(*card, kFirstName, "Mariya");

  // Deleted in another window while the card is open.
  l_.rows.Exec("DELETE FROM people WHERE id = ?", {id});
  card->Save();
  EXPECT_EQ(saved_, 0);
  EXPECT_EQ(card->ErrorText(kSaveLine), "Could not save. Your details are still here — please try again.");
  EXPECT_EQ(std::string(card->Input(kFirstName)->Text()), "Mariya");
  ASSERT_TRUE(l_.log.Find("save person").has_value());
  EXPECT_EQ(l_.log.Find("save person")->value["person"], id);
  // An update that finds no row must fail, not insert the deleted person again.
  EXPECT_EQ(People(), 0) << "nothing written back";

  // A database failure on create: the form stays, nothing is picked.
  auto face_card = Open(FaceCard());
  Type(*face_card, kFirstName, "Olga");
  // With the table renamed, the create fails in the database itself. The name is restored before
  // the checks because the retry below needs the table.
  l_.rows.Exec("ALTER TABLE people RENAME TO people_away");
  face_card->Save();
  l_.rows.Exec("ALTER TABLE people_away RENAME TO people");
  EXPECT_TRUE(picked_.empty());
  EXPECT_FALSE(face_card->Selected().has_value());
  EXPECT_TRUE(face_card->NoticeShown());
  EXPECT_TRUE(l_.log.Find("create person").has_value());
  // The next try goes through and hides the notice.
  face_card->Save();
  EXPECT_EQ(picked_.size(), 1u);
  EXPECT_FALSE(face_card->NoticeShown());
}

TEST_F(PersonCardTest, ProfileOnlyViewsAndLongOrMixedNamesDraw) {
  // 3000 wide letters plus mixed Latin and Cyrillic strain the layout of the summary; drawing the
  // frames is itself the check.
  const int64_t id = l_.Person(std::string(3000, 'W') + " Иванов", "Ivan Ілля");
  l_.rows.Exec("UPDATE people SET deceased = 1, notes = ' grandfather ' WHERE id = ?", {id});
  Options o = FaceCard();
  o.Person = **l_.presenter->Get(Context(), id);
  o.ViewPerson = true;
  auto card = Open(o);
  EXPECT_TRUE(card->Profile());
  // In a profile both Save and Unselect must do nothing: no pick is reported and the person stays
  // selected.
  card->Save();
  card->Unselect();
  h_.Frames(2);
  EXPECT_TRUE(picked_.empty());
  EXPECT_TRUE(card->Selected().has_value());
  // The deceased flag without a date of death and the notes each give a fact to show.
  ASSERT_TRUE(PersonFacts(*card->Selected()).has_value());
  models::PersonInfo blank = hollvane::testing::FirstNamed("Kim");
  // Notes made only of spaces count as blank, so no facts remain and the result is empty.
  blank.Notes = "   ";
  EXPECT_FALSE(PersonFacts(blank).has_value());
}

}  // namespace
}  // namespace hollvane::features::person_card
