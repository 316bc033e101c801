/*
 * Checks name keys, partial dates, person records and the people index against fixed inputs and
 * expected results. Most of the tests run a table in a loop, where SCOPED_TRACE puts the failing
 * input into the message, so a new case is one more row. Small helpers build records with just the
 * fields a test needs, and the index tests compare results by ID. The tests share no state and can
 * run in any order.
 */
#include "core/data/models/person.h"

#include <gtest/gtest.h>

#include "core/data/models/people_index.h"

namespace hollvane::models {
namespace {

TEST(NameKey, FoldsCaseAndCollapsesWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The last literal is split in two because B is a hex digit: written together, \xffB would be
  // read as one escape.
  const Case cases[] = {
      {"  Anna \t\n Maria  ", "anna maria"},
      {"Anna\u00a0Maria", "anna maria"},      // no-break space
      {"Anna\u2003\u3000Maria", "anna maria"},  // em space, ideographic space
      {"STRASSE", "strasse"},
      {"Straße", "strasse"},
      {"ИВАНОВА Ёлка", "иванова ёлка"},
      {"ҐАНДЗЯ Їжак", "ґандзя їжак"},
      {" ", ""},
      {"", ""},
      {"a\xff" "B", "a\xff" "b"},  // a stray byte is kept, not lost or merged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Name(c.in).Key(), c.want);
  }
  // Plain lower-casing would leave the "ß" alone and keep these two apart; full case folding makes
  // both "strasse".
  EXPECT_EQ(Name("STRASSE").Key(), Name("Straße").Key());
}

TEST(NameKey, LongNamesKeepEveryCharacter) {
  // Comparing all 5000 characters would show a key cut short at some fixed buffer size.
  std::string long_name(5000, 'A');
  EXPECT_EQ(Name(long_name).Key(), std::string(5000, 'a'));
}

TEST(ParsePartialDate, AcceptsEnteredAndStoredForms) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {" 5.3.1950 ", "1950-03-05"}, {"05.03.1950", "1950-03-05"}, {"05.1950", "1950-05"},
      {"5.1950", "1950-05"},        {"29.2.2000", "2000-02-29"},  {"1950", "1950"},
      {"1950-03", "1950-03"},       {"1950-03-05", "1950-03-05"}, {"0012", "0012"},
      {"31.12.1999", "1999-12-31"}, {"29.2.2004", "2004-02-29"},  {"\u00a01950\t", "1950"},
      {"", ""},                     {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<PartialDate> got = ParsePartialDate(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->str(), c.want);
    // The result goes back in as input: " 5.3.1950 " gives "1950-03-05", which must then come out
    // unchanged.
    Result<PartialDate> again = ParsePartialDate(got->str());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->str(), c.want) << "stored forms parse to themselves";
  }
}

TEST(ParsePartialDate, RefusesWhatIsNotADay) {
  struct Case {
    std::string in;
    std::string message;
  };
  // The messages quote the trimmed text, so " 5.3.1950x " loses its outer spaces, and an inner
  // quote mark is escaped. 1900 divides by 100 but not by 400, so it has no 29 February, unlike
  // 2000 in the test above.
  const Case cases[] = {
      {"29.2.1900", "not a date: \"29.2.1900\""},  // 1900 is no leap year
      {"31.4.1950", "not a date: \"31.4.1950\""},
      {"13.1950", "not a date: \"13.1950\""},
      {"0.1950", "not a date: \"0.1950\""},
      {"0.3.1950", "not a date: \"0.3.1950\""},
      {"1950-3", "not a date: \"1950-3\""},
      {"1950-13", "not a date: \"1950-13\""},
      {"1950-02-30", "not a date: \"1950-02-30\""},
      {"0000", "not a date: \"0000\""},
      {"195", "not a date: \"195\""},
      {"19500", "not a date: \"19500\""},
      {"123.3.1950", "not a date: \"123.3.1950\""},
      {"5.3.50", "not a date: \"5.3.50\""},
      {"5/3/1950", "not a date: \"5/3/1950\""},
      {"١٩٥٠", "not a date: \"١٩٥٠\""},  // only ASCII digits count
      {" 5.3.1950x ", "not a date: \"5.3.1950x\""},
      {"+950", "not a date: \"+950\""},
      {"a\"b\n", "not a date: \"a\\\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<PartialDate> got = ParsePartialDate(c.in);
    // gtest evaluates the streamed text when the assertion fails, which is just when got holds a
    // date to print.
    ASSERT_FALSE(got.ok()) << got->str();
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

// The constructor takes its text unchecked, so malformed years such as "195" and "19x0" can reach
// Year() here.
TEST(PartialDate, FormatAndYear) {
  EXPECT_EQ(PartialDate("2000-02-29").Format(), "29.02.2000");
  EXPECT_EQ(PartialDate("1950-03").Format(), "03.1950");
  EXPECT_EQ(PartialDate("0012").Format(), "0012");
  EXPECT_EQ(PartialDate().Format(), "");
  EXPECT_EQ(PartialDate("1950-03").Year(), 1950);
  EXPECT_EQ(PartialDate("0012").Year(), 12);
  EXPECT_EQ(PartialDate().Year(), std::nullopt);
  EXPECT_EQ(PartialDate("195").Year(), std::nullopt);
  EXPECT_EQ(PartialDate("19x0").Year(), std::nullopt);
}

// An omitted died stays empty, which means no known date of death.
PersonInfo Born(std::string born, std::string died = "") {
  PersonInfo p;
  p.Born = PartialDate(std::move(born));
  p.Died = PartialDate(std::move(died));
  return p;
}

TEST(PersonInfo, DiedBeforeBornComparesTheCommonPrecision) {
  struct Case {
    std::string born, died;
    bool want;
  };
  // "1950-05" and "1950-04-30" share seven characters, and "1950-04" sorts before "1950-05", so
  // the death comes first. Against "1950" just the four equal year digits are compared, which
  // proves nothing.
  const Case cases[] = {
      {"1950-05", "1950", false},     {"1950-05", "1949-12", true}, {"1950-05", "1950-04-30", true},
      {"1950-05", "1950-05-01", false}, {"1950", "", false},        {"", "1900", false},
      {"1950-05-02", "1950-05-01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.born + " / " + c.died);
    EXPECT_EQ(Born(c.born, c.died).DiedBeforeBorn(), c.want);
  }
}

TEST(PersonInfo, NamesakesNeedTwoDifferentBirthYears) {
  // A fuller date counts by its year alone, so 1950 and 1950-03-02 may be one person, and an
  // unknown year tells nobody apart.
  EXPECT_TRUE(Born("1950").IsNamesakeOf(Born("1951-03-02")));
  EXPECT_FALSE(Born("1950").IsNamesakeOf(Born("1950-03-02")));
  EXPECT_FALSE(Born("1950").IsNamesakeOf(Born("")));
  EXPECT_FALSE(Born("").IsNamesakeOf(Born("")));
}

TEST(PersonInfo, CaptionsSkipEmptyParts) {
  PersonInfo p;
  p.LastName = "Petrova";
  EXPECT_EQ(p.Caption(), "Petrova");
  EXPECT_EQ(p.FullName(), "Petrova");
  p.FirstName = "Anna";
  p.Patronymic = "Ivanovna";
  EXPECT_EQ(p.Caption(), "Anna Petrova");
  EXPECT_EQ(p.FullName(), "Petrova Anna Ivanovna");
  p.LastName = "";
  EXPECT_EQ(p.FullName(), "Anna Ivanovna");
  EXPECT_FALSE(p.IsDeceased());
  // The Deceased flag is still false here; the date of death alone makes the person deceased.
  p.Died = PartialDate("1999");
  EXPECT_TRUE(p.IsDeceased());
}

PersonInfo Person(int64_t id, std::string last, std::string first, std::string sex = "",
                  std::string maiden = "") {
  PersonInfo p;
  p.ID = id;
  p.LastName = std::move(last);
  p.FirstName = std::move(first);
  p.Sex = std::move(sex);
  p.MaidenName = std::move(maiden);
  return p;
}

TEST(SuggestSex, AgreesOrSaysNothing) {
  // " MARIA " has the same key as "maria". Person 3 has no sex and so does not disturb the
  // agreement; the "m" added below does.
  People people = {Person(1, "A", "Maria", "f"), Person(2, "B", " MARIA ", "f"), Person(3, "C", "Maria")};
  EXPECT_EQ(SuggestSex(people, "maria"), "f");
  people.push_back(Person(4, "D", "Maria", "m"));
  EXPECT_EQ(SuggestSex(people, "Maria"), "");
  EXPECT_EQ(SuggestSex(people, "Ivan"), "");
  EXPECT_EQ(SuggestSex(people, "  "), "");
}

std::vector<int64_t> Ids(const People& people) {
  std::vector<int64_t> out;
  for (const PersonInfo& p : people) out.push_back(p.ID);
  return out;
}

TEST(PeopleIndex, SortsByNameKeysWithNamelessLast) {
  PeopleIndex index = NewPeopleIndex({Person(5, "", "Zoe"), Person(4, "petrova", "Anna"),
                                      Person(2, "Petrova", "anna"), Person(3, "Ivanov", "Boris"),
                                      Person(1, "", "Adam")});
  // 2 and 4 have equal name keys, and 2 must come first although 4 was passed in earlier, so
  // keeping the input order would not pass. Adam and Zoe, without a last name, follow at the end.
  EXPECT_EQ(Ids(index.people()), (std::vector<int64_t>{3, 2, 4, 1, 5}));
}

TEST(PeopleIndex, SearchMatchesWordPrefixes) {
  PeopleIndex index = NewPeopleIndex({Person(1, "Petrova", "Anna", "f", "Sidorova"), Person(2, "Ivanov", "Pavel")});
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // "ova" fails because it stands inside Petrova and Sidorova, not at the start of a word. "sido"
  // finds the maiden name. A blank query returns everyone, and results keep the index order,
  // Ivanov before Petrova.
  const Case cases[] = {
      {"an pe", {1}}, {"ova anna", {}}, {"sido", {1}}, {"  ", {2, 1}}, {"PAV", {2}}, {"p", {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ids(index.Search(c.query)), c.want);
  }
}

}  // namespace
}  // namespace hollvane::models
