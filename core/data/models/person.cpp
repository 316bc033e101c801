/*
 * Turns names into comparable keys, parses typed dates into stored partial dates, and answers
 * questions about people from both. NameKey is the common ground for name comparisons, so names
 * that differ just in case or spacing get equal keys. ParsePartialDate first matches the shape of
 * the text, then checks the calendar, and writes zero-padded text with the year first. Year,
 * Format and DiedBeforeBorn work directly on such text.
 */
#include "core/data/models/person.h"

#include <utf8proc.h>

#include <cstdio>

#include "core/data/consts/quote.h"
#include "core/data/models/unicode.h"

namespace hollvane::models {
namespace {

void AppendCodePoint(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Calls visit(cp, raw) for each code point; bytes that are not valid UTF-8
// come one at a time with cp = -1, so nothing of the text is lost.
template <class Visit>
void ForEachCodePoint(std::string_view s, Visit visit) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // utf8proc_iterate reports bad bytes with a negative result. Stepping one byte keeps the loop
    // moving and lets the next byte start a new sequence.
    if (n <= 0) {
      n = 1;
      cp = -1;
    }
    visit(cp, std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
    p += n;
    left -= n;
  }
}

bool NonEmptyDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The caller must have checked that the text is all digits. The callers here pass at most four, so
// the value cannot overflow.
int ToInt(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// 2000 is a leap year because 400 divides it; 1900 is not, because 100 does and 400 does not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes the table.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Splits at `sep`; each part must be digits of an allowed length.
bool SplitDigits(std::string_view s, char sep, std::vector<std::string_view>& parts,
                 const std::vector<std::pair<size_t, size_t>>& lengths) {
  parts.clear();
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  // One length range is given per part, so this also fixes how many parts the form has.
  if (parts.size() != lengths.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!NonEmptyDigits(parts[i]) || parts[i].size() < lengths[i].first || parts[i].size() > lengths[i].second) {
      return false;
    }
  }
  return true;
}

struct DateParts {
  int year = 0;
  int month = -1;  // -1: not written
  int day = -1;
};

// Shape alone picks the form: "5.3.1950" gives year 1950, month 3, day 5, and "3.1950" leaves the
// day at -1. A bare year has no separator and comes back from the split as a single part. Ranges
// are left to ParsePartialDate, so "99.99.1950" still matches here.
std::optional<DateParts> MatchDateForms(std::string_view s) {
  std::vector<std::string_view> p;
  if (SplitDigits(s, '.', p, {{1, 2}, {1, 2}, {4, 4}})) return DateParts{ToInt(p[2]), ToInt(p[1]), ToInt(p[0])};
  if (SplitDigits(s, '.', p, {{1, 2}, {4, 4}})) return DateParts{ToInt(p[1]), ToInt(p[0]), -1};
  if (SplitDigits(s, '-', p, {{4, 4}})) return DateParts{ToInt(p[0]), -1, -1};
  if (SplitDigits(s, '-', p, {{4, 4}, {2, 2}})) return DateParts{ToInt(p[0]), ToInt(p[1]), -1};
  if (SplitDigits(s, '-', p, {{4, 4}, {2, 2}, {2, 2}})) return DateParts{ToInt(p[0]), ToInt(p[1]), ToInt(p[2])};
  return std::nullopt;
}

std::string JoinNonEmpty(std::initializer_list<const Name*> parts) {
  std::string out;
  for (const Name* n : parts) {
    // Skipping empty names avoids leading, trailing and doubled spaces.
    if (n->empty()) continue;
    if (!out.empty()) out += ' ';
    out += n->str();
  }
  return out;
}

}  // namespace

std::string NameKey(std::string_view text) {
  std::string out;
  bool gap = false;
  ForEachCodePoint(text, [&](utf8proc_int32_t cp, std::string_view raw) {
    if (cp >= 0 && IsSpace(static_cast<char32_t>(cp))) {
      // The space is only noted here and written before the next visible code point. Leading and
      // trailing white space thus vanish and a run becomes one space: "  Anna  MARIA " gives "anna
      // maria".
      gap = !out.empty();
      return;
    }
    if (gap) out += ' ';
    gap = false;
    if (cp < 0) {
      // Broken bytes are kept, so names that differ just in them do not end up with the same key.
      out.append(raw);
      return;
    }
    // Folding can turn one code point into several, as ß becomes ss.
    utf8proc_int32_t folded[8];
    utf8proc_int32_t boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, folded, 8, UTF8PROC_CASEFOLD, &boundclass);
    // A count above 8 means the result did not fit the buffer, so folded must not be read.
    if (n <= 0 || n > 8) {
      out.append(raw);  // unassigned or odd code points compare as they are
      return;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) AppendCodePoint(out, folded[i]);
  });
  return out;
}

std::string Name::Key() const { return NameKey(text_); }

// Reads just the first four characters, and a sign counts as one of them: "1950-03" gives 1950 and
// "-123" gives -123. Shorter text, including an empty date, has no year.
std::optional<int> PartialDate::Year() const {
  if (text_.size() < 4) return std::nullopt;
  std::string_view head(text_.data(), 4);
  bool negative = false;
  if (head[0] == '+' || head[0] == '-') {
    negative = head[0] == '-';
    head.remove_prefix(1);
  }
  if (!NonEmptyDigits(head)) return std::nullopt;
  int v = ToInt(head);
  return negative ? -v : v;
}

std::string PartialDate::Format() const {
  std::vector<std::string_view> parts;
  std::string_view s = text_;
  size_t start = 0;
  while (true) {
    size_t at = s.find('-', start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  std::string out;
  // Joins the parts from the back: "1950-03-05" becomes "05.03.1950". An empty date has one empty
  // part and stays empty.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) out += '.';
    out.append(*it);
  }
  return out;
}

Result<PartialDate> ParsePartialDate(std::string_view text) {
  std::string trimmed(TrimSpace(text));
  // Blank input is not an error but the empty date.
  if (trimmed.empty()) return PartialDate();
  Error bad = errors::New("not a date: " + consts::Quote(trimmed));
  std::optional<DateParts> d = MatchDateForms(trimmed);
  // Parts that were not written are -1 and pass; a written "0" or "00" is refused.
  if (!d || d->year == 0 || d->month == 0 || d->day == 0) return bad;
  char buf[48];  // room for any int, though parts are at most four digits
  if (d->month < 0) {
    // Padding to four digits keeps the year where Year expects it and lets dates be compared as
    // text.
    std::snprintf(buf, sizeof buf, "%04d", d->year);
    return PartialDate(buf);
  }
  if (d->month > 12) return bad;
  if (d->day < 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d", d->year, d->month);
    return PartialDate(buf);
  }
  // The month is known to be 1 to 12 by now, as DaysInMonth needs. "29.2.1900" is refused, while
  // "29.2.2000" is stored as "2000-02-29".
  if (d->day > DaysInMonth(d->year, d->month)) return bad;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d->year, d->month, d->day);
  return PartialDate(buf);
}

PersonKey PersonInfo::Key() const { return {LastName.Key(), FirstName.Key(), Patronymic.Key()}; }

// Compares birth years only; the names are not looked at here. An unknown year on either side
// gives false, as it proves no difference.
bool PersonInfo::IsNamesakeOf(const PersonInfo& other) const {
  std::optional<int> mine = Born.Year();
  std::optional<int> theirs = other.Born.Year();
  return mine && theirs && *mine != *theirs;
}

bool PersonInfo::DiedBeforeBorn() const {
  if (Born.empty() || Died.empty()) return false;
  // Compares only as far as both dates are written. Born "1950-03-05" and died "1950" agree on
  // four characters, so the answer is false; died "1949" gives true.
  size_t n = std::min(Born.str().size(), Died.str().size());
  return Died.str().compare(0, n, Born.str(), 0, n) < 0;
}

std::string PersonInfo::Caption() const { return JoinNonEmpty({&FirstName, &LastName}); }

std::string PersonInfo::FullName() const { return JoinNonEmpty({&LastName, &FirstName, &Patronymic}); }

// Suggests a value only when the people with this first name who have one all agree. Names are
// compared by key, so case does not matter.
std::string SuggestSex(const People& people, std::string_view first_name) {
  std::string key = NameKey(first_name);
  if (key.empty()) return "";
  std::string candidate;
  for (const PersonInfo& p : people) {
    if (p.Sex.empty() || p.FirstName.Key() != key) continue;
    if (candidate.empty()) {
      candidate = p.Sex;
    } else if (candidate != p.Sex) {
      // One disagreement settles it, so the rest of the list need not be read.
      return "";
    }
  }
  return candidate;
}

}  // namespace hollvane::models
