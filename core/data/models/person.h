// People of the archive: name parts with their comparison key, dates known to
// the year, month or day, and the person record with the rules every layer
// applies alike (namesakes, death before birth, captions, suggested sex).
//
// Plain values: no state, no I/O, safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/result.h"
#include "core/lib/time.h"

namespace hollvane::models {

// One part of a person's name (last, first, patronymic or maiden), as entered.
class Name {
 public:
  Name() = default;
  Name(std::string text) : text_(std::move(text)) {}  // NOLINT: a Name is its text
  Name(const char* text) : text_(text) {}             // NOLINT

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The comparison form: full Unicode case folding (no language rules, so
  // "ß" becomes "ss"), white-space runs collapsed to one space, no leading
  // or trailing white space. Two names are the same when their keys are
  // equal byte for byte.
  std::string Key() const;

  friend bool operator==(const Name&, const Name&) = default;

 private:
  std::string text_;
};

// The comparison form of any text, as Name::Key.
std::string NameKey(std::string_view text);

// A date known to the year ("1950"), the month ("1950-03") or the day
// ("1950-03-05"); empty when unknown. The year always has four digits.
class PartialDate {
 public:
  PartialDate() = default;
  // Wraps a stored text as it is; use ParsePartialDate for outside input.
  explicit PartialDate(std::string stored) : text_(std::move(stored)) {}

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The first four characters as a decimal number; nothing when the text is
  // shorter than four bytes or they are not a number.
  std::optional<int> Year() const;
  // Display form: the parts in reverse order joined by "." (05.03.1950,
  // 03.1950, 1950); empty stays empty.
  std::string Format() const;

  friend bool operator==(const PartialDate&, const PartialDate&) = default;

 private:
  std::string text_;
};

// Reads an entered date (D.M.YYYY, M.YYYY or YYYY, day and month with one or
// two digits) or a stored one (YYYY, YYYY-MM, YYYY-MM-DD), after trimming
// white space. Empty text is the empty date. A day that does not exist in
// the Gregorian calendar, a month above 12 and zero parts fail with
// `not a date: "<text>"`. Stored forms parse to themselves.
Result<PartialDate> ParsePartialDate(std::string_view text);

// Values of PersonInfo::Sex.
inline constexpr std::string_view kSexMale = "m";
inline constexpr std::string_view kSexFemale = "f";

// The comparison key of a person: Name::Key of the three name parts.
struct PersonKey {
  std::string LastName;
  std::string FirstName;
  std::string Patronymic;
  friend bool operator==(const PersonKey&, const PersonKey&) = default;
};

struct PersonInfo {
  int64_t ID = 0;  // 0 for a person not yet stored
  Name LastName;
  Name FirstName;
  Name Patronymic;
  Name MaidenName;
  std::string Sex;  // "", "m" or "f"
  PartialDate Born;
  PartialDate Died;
  bool Deceased = false;  // known to be dead even without a date of death
  std::string Birthplace;
  std::string Notes;
  std::optional<Time> CreatedAt;

  bool IsDeceased() const { return Deceased || !Died.empty(); }
  PersonKey Key() const;
  // Both birth years known and different: two people of the same name who
  // are plainly not one person.
  bool IsNamesakeOf(const PersonInfo& other) const;
  // Both dates present and the death date sorts strictly before the birth
  // date on their common length, so a less precise death date in the birth
  // year or month is not "before".
  bool DiedBeforeBorn() const;
  // First and last name, the non-empty ones, joined by one space.
  std::string Caption() const;
  // Last, first and patronymic, the non-empty ones, joined by one space.
  std::string FullName() const;
};

using People = std::vector<PersonInfo>;

// The sex that the people with this first name have (by Name::Key), or ""
// when nobody with a known sex has it or they disagree.
std::string SuggestSex(const People& people, std::string_view first_name);

// Face counts of one photo.
struct FaceCount {
  int64_t Total = 0;
  int64_t Named = 0;
  friend bool operator==(const FaceCount&, const FaceCount&) = default;
};

}  // namespace hollvane::models
