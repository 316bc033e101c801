/*
 * Rates a password in two stages: byte and length limits settle the verdict first, and a password
 * within them goes to the guesser together with the user's own words. OwnWords builds that list by
 * decoding each text with CodePoints, cutting it at characters that are neither letters nor
 * digits, and letting Keep normalise and append the whole text and its pieces. A high enough guess
 * count ends in strong; below it, the kinds of parts found choose the verdict.
 */
#include "core/usecases/account/password_strength_check_use_case.h"

#include <utf8proc.h>

#include <algorithm>

namespace hollvane::usecases {
namespace {

using consts::PasswordWeakness;

// Counted in code points after trimming, so "Анна" counts as four although it takes eight bytes.
constexpr size_t kMinOwnWordLength = 3;

// The text's code points; each byte that is not valid UTF-8 reads as U+FFFD.
std::vector<utf8proc_int32_t> CodePoints(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping over one byte on an error keeps the loop moving: 0xC3 followed by "a" reads as
    // U+FFFD, then "a".
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    p += n;
    left -= n;
  }
  return out;
}

bool IsLetterOrDigit(utf8proc_int32_t cp) {
  utf8proc_category_t c = utf8proc_category(cp);
  // Relies on utf8proc numbering its letter categories consecutively from LU to LO. Underscores,
  // punctuation and combining marks fall outside and end a word.
  return (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO) || c == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(utf8proc_int32_t cp) {
  // Tab to carriage return and U+0085 are control characters by category, so the separator test
  // below would miss them.
  if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0) return true;
  utf8proc_category_t c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

// Trims white space, lower-cases, and keeps the word when long enough.
void Keep(std::vector<utf8proc_int32_t> word, std::vector<std::string>& out) {
  auto first = std::find_if_not(word.begin(), word.end(), IsSpace);
  // The backward search stops at `first`, so an empty or all-blank word gives a length of zero and
  // is dropped.
  auto last = std::find_if_not(word.rbegin(), std::make_reverse_iterator(first), IsSpace).base();
  if (static_cast<size_t>(last - first) < kMinOwnWordLength) return;
  std::string text;
  for (auto it = first; it != last; ++it) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(*it), buf);
    text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  out.push_back(std::move(text));
}

}  // namespace

std::vector<std::string> OwnWords(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    std::vector<utf8proc_int32_t> cps = CodePoints(text);
    Keep(cps, out);
    std::vector<utf8proc_int32_t> piece;
    for (utf8proc_int32_t cp : cps) {
      if (IsLetterOrDigit(cp)) {
        piece.push_back(cp);
      } else if (!piece.empty()) {
        Keep(std::move(piece), out);
        piece.clear();
      }
    }
    // A piece that reaches the end of the text has no separator to close it; without this
    // "anna.smith" would lose "smith".
    if (!piece.empty()) Keep(std::move(piece), out);
  }
  return out;
}

PasswordWeakness PasswordStrengthCheckUseCase::Execute(std::string_view password,
                                                       const std::vector<std::string>& user_words) const {
  // Printable ASCII only (the blank included), so characters are bytes below.
  for (char c : password) {
    // Bytes of a multi-byte character are negative or above 126, depending on whether char is
    // signed, and fail either way.
    if (c < 32 || c > 126) return consts::PasswordASCIIOnly;
  }
  if (password.size() < kMinPasswordLength) return consts::PasswordTooShort;
  if (password.size() > kMaxPasswordLength) return consts::PasswordTooLong;

  models::PasswordGuess guess = guesser_->Guess(password, OwnWords(user_words));
  if (guess.Guesses >= kStrongPasswordGuesses) return consts::PasswordStrong;

  auto has = [&](std::initializer_list<models::PasswordPart> parts) {
    return std::any_of(guess.Parts.begin(), guess.Parts.end(), [&](models::PasswordPart p) {
      return std::find(parts.begin(), parts.end(), p) != parts.end();
    });
  };
  // The order of these tests is the priority, whatever the order of the parts: a date plus an own
  // word gives PasswordOwnData.
  if (has({models::PartOwnWords})) return consts::PasswordOwnData;
  if (has({models::PartCommonPassword})) return consts::PasswordLeaked;
  if (has({models::PartSpatial, models::PartRepeat, models::PartSequence, models::PartDate})) {
    return consts::PasswordPredictable;
  }
  if (has({models::PartDictionary})) return consts::PasswordCommonWords;
  return consts::PasswordGuessable;
}

}  // namespace hollvane::usecases
