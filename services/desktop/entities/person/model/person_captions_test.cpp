/*
 * Checks the captions against the English texts, so the expected strings cover both the choice of
 * template and its wording.
 */
#include "services/desktop/entities/person/model/person_captions.h"

#include <gtest/gtest.h>

#include "testing/ui_texts.h"

namespace hollvane::entities::person {
namespace {

class PersonCaptionsTest : public ::testing::Test {
 protected:
  // The captions read the translation tables when called, so the language has to be set before the
  // first case.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
};

// Dates are given as text; "" stands for an unknown date and gives no year.
models::PersonInfo CaptionPerson(const char* last, const char* first, const char* born, const char* died) {
  models::PersonInfo p;
  p.LastName = last;
  p.FirstName = first;
  p.Born = models::PartialDate(born);
  p.Died = models::PartialDate(died);
  return p;
}

TEST_F(PersonCaptionsTest, YearsAndNames) {
  struct Case {
    models::PersonInfo person;
    const char* years;
    const char* full;
  };
  // Covers both years, either one alone and neither, with and without a name. "1900-05" and
  // "1931-02-03" show that months and days are left out.
  const Case cases[] = {
      {CaptionPerson("Ivanov", "Ivan", "1900-05", "1980"), "1900–1980", "Ivanov Ivan (1900–1980)"},
      {CaptionPerson("Ivanov", "Ivan", "", "1980"), "d. 1980", "Ivanov Ivan (d. 1980)"},
      {CaptionPerson("Ivanov", "Ivan", "1900", ""), "b. 1900", "Ivanov Ivan (b. 1900)"},
      {CaptionPerson("Ivanov", "Ivan", "", ""), "", "Ivanov Ivan"},
      {CaptionPerson("", "", "", ""), "", ""},
      {CaptionPerson("", "", "1931-02-03", "2004"), "1931–2004", " (1931–2004)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(LifeYears(c.person), c.years);
    EXPECT_EQ(FullName(c.person), c.full);
  }
}

TEST_F(PersonCaptionsTest, PhotoCountsAndDetails) {
  EXPECT_EQ(PersonPhotos(0), "no photos");
  EXPECT_EQ(PersonPhotos(1), "1 photo");
  EXPECT_EQ(PersonPhotos(5), "5 photos");
  const models::PersonInfo none = CaptionPerson("A", "B", "", "");
  EXPECT_EQ(PersonDetails(0, none), "no photos");
  // A negative count must read like zero and not reach the plural forms.
  EXPECT_EQ(PersonDetails(-1, none), "no photos");
  EXPECT_EQ(PersonDetails(3, none), "In 3 photos");
  EXPECT_EQ(PersonDetails(1, CaptionPerson("A", "B", "1900", "")), "b. 1900 · In 1 photo");
}

}  // namespace
}  // namespace hollvane::entities::person
