// Creating and editing people over the real person repository on a migrated
// SQLite file.
#include "core/usecases/people/person_save_use_case.h"

#include <gtest/gtest.h>

#include "testing/people_fixtures.h"

namespace hollvane::usecases {
namespace {

using consts::SaveOutcome;
using models::PersonInfo;

// The dates go in as raw text, the way a user types them; they are parsed only when the use case
// checks the person. That is how a test can enter "31.4.1950".
PersonInfo Entered(std::string last, std::string first, std::string born = "", std::string died = "") {
  PersonInfo p;
  p.LastName = std::move(last);
  p.FirstName = std::move(first);
  p.Born = models::PartialDate(std::move(born));
  p.Died = models::PartialDate(std::move(died));
  return p;
}

// Runs both use cases on one person repository that starts without people, so Count() gives
// exactly what a test has stored.
class PersonSaveTest : public ::testing::Test {
 protected:
  PersonCreated Create(const PersonInfo& p) {
    auto got = create_.Execute(Context(), p);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.value_or(PersonCreated{});
  }
  PersonInfo Stored(int64_t id) {
    auto p = lib_.people->ByID(Context(), id);
    EXPECT_TRUE(p.ok());
    return p.value_or(PersonInfo{});
  }
  int64_t Count() { return lib_.rows->Int("SELECT COUNT(*) FROM people"); }

  hollvane::testing::PeopleLibrary lib_;
  PersonCreateUseCase create_{lib_.people};
  PersonUpdateUseCase update_{lib_.people};
};

// The id 77 must not be kept. Names lose their outer space and have inner runs collapsed, the
// no-break space in the first name included. Notes are trimmed only at the ends, so their line
// break and double spaces stay. The date is read day first: " 5.3.1950 " is stored as 1950-03-05.
TEST_F(PersonSaveTest, CleansTheRecordBeforeStoringIt) {
  PersonInfo p = Entered("  Petrova \t ", " Anna\u00a0 Maria ", " 5.3.1950 ", "");
  p.ID = 77;
  p.Patronymic = "Ivanovna  ";
  p.MaidenName = "\u2003Smirnova";
  p.Birthplace = " St.  Petersburg ";
  p.Notes = "  first line\n  second  line \n";
  p.Sex = "f";
  PersonCreated c = Create(p);
  ASSERT_EQ(c.Outcome, consts::SaveOK);
  ASSERT_GT(c.ID, 0);
  EXPECT_NE(c.ID, 77);
  PersonInfo got = Stored(c.ID);
  EXPECT_EQ(got.LastName.str(), "Petrova");
  EXPECT_EQ(got.FirstName.str(), "Anna Maria");
  EXPECT_EQ(got.Patronymic.str(), "Ivanovna");
  EXPECT_EQ(got.MaidenName.str(), "Smirnova");
  EXPECT_EQ(got.Birthplace, "St. Petersburg");
  EXPECT_EQ(got.Notes, "first line\n  second  line");
  EXPECT_EQ(got.Born.str(), "1950-03-05");
  EXPECT_EQ(got.Sex, "f");
  EXPECT_FALSE(got.Deceased);
}

// The match is exact: "M" and " m" are cleared just like "male", and the person is still saved.
// The numbered first names keep the records apart, since without birth dates a repeated name would
// be SaveNameTaken.
TEST_F(PersonSaveTest, SexIsKeptOnlyAsLowerCaseMOrF) {
  int n = 0;
  for (const char* sex : {"M", "F", "male", "x", " m", "mf"}) {
    SCOPED_TRACE(sex);
    PersonInfo p = Entered("Sex", "Test " + std::to_string(++n));
    p.Sex = sex;
    PersonCreated c = Create(p);
    ASSERT_EQ(c.Outcome, consts::SaveOK);
    EXPECT_EQ(Stored(c.ID).Sex, "");
  }
  PersonInfo m = Entered("Sex", "Male");
  m.Sex = "m";
  EXPECT_EQ(Stored(Create(m).ID).Sex, "m");
}

// Entered leaves Deceased unset, so the flag can only come from the date of death. "3.1990" has no
// day and is stored as 1990-03.
TEST_F(PersonSaveTest, DateOfDeathMakesDeceased) {
  PersonCreated c = Create(Entered("Petrov", "Ivan", "1920", "3.1990"));
  ASSERT_EQ(c.Outcome, consts::SaveOK);
  PersonInfo got = Stored(c.ID);
  EXPECT_TRUE(got.Deceased);
  EXPECT_EQ(got.Died.str(), "1990-03");
}

// Some cases have two faults and fix the order of the verdicts: a missing name comes before a bad
// date, and a bad birth date before a bad death date. 1900 was not a leap year, so 29 February is
// invalid there. The last case differs by one day only, 1950-01-02 against 1950-01-01.
TEST_F(PersonSaveTest, VerdictsWriteNothing) {
  struct Case {
    const char* name;
    PersonInfo person;
    SaveOutcome want;
  };
  const Case cases[] = {
      {"no name", Entered("", ""), consts::SaveNameRequired},
      {"names of one space", Entered(" ", " "), consts::SaveNameRequired},
      {"names of white space only", Entered("\u00a0\t", "\u3000"), consts::SaveNameRequired},
      {"no name beats a bad date", Entered("", "", "31.4.1950"), consts::SaveNameRequired},
      {"31 April", Entered("A", "B", "31.4.1950"), consts::SaveBornInvalid},
      {"29 February 1900", Entered("A", "B", "29.2.1900"), consts::SaveBornInvalid},
      {"month 13", Entered("A", "B", "13.1950"), consts::SaveBornInvalid},
      {"bad birth beats bad death", Entered("A", "B", "x", "y"), consts::SaveBornInvalid},
      {"bad death", Entered("A", "B", "1950", "0.1990"), consts::SaveDiedInvalid},
      {"died the year before", Entered("A", "B", "1950", "1949"), consts::SaveDiedBeforeBorn},
      {"died the day before", Entered("A", "B", "2.1.1950", "1.1.1950"), consts::SaveDiedBeforeBorn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = create_.Execute(Context(), c.person);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Outcome, c.want);
    EXPECT_EQ(got->ID, 0);
  }
  // One count after the loop covers all the cases, as not one of them may leave a row.
  EXPECT_EQ(Count(), 0);
}

// Dates at the edge of what is valid: 2000 was a leap year, years may start with zeros, and a
// death date without a birth date has nothing to be compared with. The dates are made part of the
// first name, so the cases don't meet as people of the same name.
TEST_F(PersonSaveTest, AcceptedDates) {
  struct Case {
    const char* born;
    const char* died;
  };
  const Case cases[] = {
      {"1950-05", "1950"},  // less precise death in the birth year is not before
      {"29.2.2000", ""},
      {"0012", "0013"},
      {"", "1990"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.born) + " / " + c.died);
    PersonCreated got = Create(Entered("Dates", std::string("Case ") + c.born + c.died, c.born, c.died));
    EXPECT_EQ(got.Outcome, consts::SaveOK);
  }
  EXPECT_EQ(Count(), 4);
}

// The first name is 2000 letters but 4000 bytes in UTF-8, so a limit counted in either unit would
// show up as a shortened name.
TEST_F(PersonSaveTest, VeryLongNamesAreStoredWhole) {
  std::string last(5000, 'x');
  std::string first;
  for (int i = 0; i < 2000; ++i) first += "\u0416";  // Cyrillic Zhe, two bytes
  PersonCreated c = Create(Entered(last, first));
  ASSERT_EQ(c.Outcome, consts::SaveOK);
  PersonInfo got = Stored(c.ID);
  EXPECT_EQ(got.LastName.str(), last);
  EXPECT_EQ(got.FirstName.str(), first);
}

// Two people may share a name only when their birth dates tell them apart. The cases build on each
// other: the first is saved, so from then on there is one Petrov of 1950 and one of 1951. "3.1951"
// can't be told from the latter, and a missing date can't be told from either.
TEST_F(PersonSaveTest, SameNameIsTakenUnlessPlainlyANamesake) {
  ASSERT_EQ(Create(Entered("Petrov", "Ivan", "1951")).Outcome, consts::SaveOK);
  struct Case {
    const char* name;
    PersonInfo person;
    SaveOutcome want;
  };
  const Case cases[] = {
      {"other birth year", Entered("petrov", " IVAN ", "1950"), consts::SaveOK},
      {"same birth year", Entered("Petrov", "Ivan", "3.1951"), consts::SaveNameTaken},
      {"no birth date", Entered("Petrov", "Ivan"), consts::SaveNameTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = create_.Execute(Context(), c.person);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->Outcome, c.want);
  }
  // The existing one without a birth date is never a namesake.
  ASSERT_EQ(Create(Entered("Sidorov", "Petr")).Outcome, consts::SaveOK);
  // The reverse of the third case: now the new person has a date and the stored one has none, and
  // the name is still taken.
  EXPECT_EQ(Create(Entered("Sidorov", "Petr", "1930")).Outcome, consts::SaveNameTaken);
  // A different patronymic is a different name.
  PersonInfo other = Entered("Petrov", "Ivan");
  other.Patronymic = "Sergeevich";
  EXPECT_EQ(Create(other).Outcome, consts::SaveOK);
}

// The first update keeps the name, so the lookup can find the person's own row; it is skipped by
// its id. The later updates each end in a verdict, and the stored record is read back to show that
// nothing was written.
TEST_F(PersonSaveTest, UpdateCleansJudgesAndNeverCollidesWithItself) {
  PersonCreated c = Create(Entered("Petrov", "Ivan"));
  ASSERT_EQ(c.Outcome, consts::SaveOK);
  PersonInfo p = Stored(c.ID);
  p.Notes = "  notes  ";
  p.Died = models::PartialDate("1.2.1990");
  auto same = update_.Execute(Context(), p);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, consts::SaveOK);
  PersonInfo got = Stored(c.ID);
  EXPECT_EQ(got.Notes, "notes");
  EXPECT_EQ(got.Died.str(), "1990-02-01");
  EXPECT_TRUE(got.Deceased);

  ASSERT_EQ(Create(Entered("Sidorov", "Petr")).Outcome, consts::SaveOK);
  PersonInfo rename = Stored(c.ID);
  // Differs from the stored Sidorov only in letter case, and is still found as the same name.
  rename.LastName = "SIDOROV";
  rename.FirstName = "petr";
  auto taken = update_.Execute(Context(), rename);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, consts::SaveNameTaken);
  EXPECT_EQ(Stored(c.ID).LastName.str(), "Petrov");

  PersonInfo bad = Stored(c.ID);
  bad.Born = models::PartialDate("31.4.1950");
  auto invalid = update_.Execute(Context(), bad);
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(*invalid, consts::SaveBornInvalid);
  EXPECT_TRUE(Stored(c.ID).Born.empty());

  // Has both names but ID 0, so the update is refused before the record is checked at all.
  PersonInfo unsaved = Entered("New", "Person");
  auto no_id = update_.Execute(Context(), unsaved);
  ASSERT_TRUE(no_id.ok());
  EXPECT_EQ(*no_id, consts::SaveNameRequired);
}

// Calls the function directly, without a database. Leading and trailing runs vanish, and a run of
// mixed white space, such as a no-break space and an em space, becomes one plain space.
TEST(CollapseSpaceTest, SplitsAtWhiteSpaceRunsAndJoinsWithOneSpace) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {" ", ""},
      {"  a  b  ", "a b"},
      {"a\u00a0\u2003b", "a b"},
      {"a\nb", "a b"},
      {"\xff  \xfe", "\xff \xfe"},  // invalid bytes stay as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CollapseSpace(c.in), c.want);
  }
}

// The record has a name and no bad date, so the check gets as far as the name lookup, which fails
// on the closed database. The update needs an ID other than 0, or it would return a verdict before
// reaching the repository.
TEST_F(PersonSaveTest, RepositoryErrorsAreErrorsNotVerdicts) {
  ASSERT_FALSE(lib_.db->Close());
  auto got = create_.Execute(Context(), Entered("A", "B"));
  EXPECT_FALSE(got.ok());
  PersonInfo p = Entered("A", "B");
  p.ID = 1;
  EXPECT_FALSE(update_.Execute(Context(), p).ok());
  lib_.db.reset();  // already closed
}

}  // namespace
}  // namespace hollvane::usecases
