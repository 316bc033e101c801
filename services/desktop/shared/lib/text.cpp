/*
 * Turns errors, numbers, times and codes into screen text by picking a translation key and filling
 * its placeholders. Look-ups go through L to the replaceable Localize, so swapping that one
 * function redirects them all. FileSize builds on Decimal, which formats the number first and then
 * puts in the language's decimal mark.
 */
#include "services/desktop/shared/lib/text.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "hollvane/build_config.h"

namespace hollvane::lib {
namespace {

// Passes the key as its own fallback, so a key the table lacks shows as itself instead of failing.
std::string L(std::string_view key, const i18n::Values& values = {}) { return Localize(key, key, values); }

const char* NestingKey(consts::Nesting kind) {
  switch (kind) {
    case consts::Nesting::kInside: return "nesting_inside";
    case consts::Nesting::kContains: return "nesting_contains";
    case consts::Nesting::kOverlapsNewPlaceOf: return "nesting_overlaps_move";
    case consts::Nesting::kOverlaps: break;
  }
  // kOverlaps breaks out of the switch to land here, as does a value outside the enumerators.
  return "nesting_overlaps";
}

std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

LocalizeFunc Localize = [](std::string_view key, std::string_view fallback, const i18n::Values& values) {
  return i18n::TextOr(key, fallback, values);
};

std::string Explain(const Error& err, std::string_view path) {
  if (const auto* nesting = errors::As<consts::AlbumNestingError>(err)) {
    return L(NestingKey(nesting->Kind), {{"Title", nesting->Title}, {"Path", nesting->Path}});
  }
  if (errors::Is(err, consts::ErrNotDirectory)) return L("folder_not_found", {{"Path", path}});
  return err.Message();
}

std::string Decimal(int digits, double x) {
  // The first snprintf only measures; the extra 1 holds the terminating NUL. Large values thus fit
  // whole.
  std::vector<char> buf(static_cast<size_t>(std::snprintf(nullptr, 0, "%.*f", digits, x)) + 1);
  std::snprintf(buf.data(), buf.size(), "%.*f", digits, x);
  std::string out(buf.data());
  // With 0 digits there is no dot, and the mark is not looked up.
  size_t dot = out.find('.');
  if (dot != std::string::npos) out.replace(dot, 1, L("decimal_separator"));
  return out;
}

std::string FileSize(int64_t bytes) {
  // The unit is chosen from the raw count, before rounding, so 999999 stays in KB and reads
  // "1000.0 KB".
  if (bytes > 999'999'999) return L("file_size_gb", {{"Value", Decimal(1, static_cast<double>(bytes) / 1e9)}});
  if (bytes > 999'999) return L("file_size_mb", {{"Value", Decimal(1, static_cast<double>(bytes) / 1e6)}});
  // Negative counts also end here: -5 reads "-5 B".
  if (bytes < 1000) return L("file_size_b", {{"Value", bytes}});
  return L("file_size_kb", {{"Value", Decimal(1, static_cast<double>(bytes) / 1e3)}});
}

std::string Date(Time t) {
  std::time_t secs = static_cast<std::time_t>(UnixSeconds(t));
  std::tm local{};
  localtime_r(&secs, &local);
  // tm_mon counts from 0 and tm_year from 1900, so March arrives as 2 and becomes "month_3" and
  // "03".
  int month = local.tm_mon + 1;
  // Every form of the day and month is supplied; the language's own pattern picks the ones it
  // needs.
  return L("date", {{"Day", local.tm_mday},
                    {"DD", TwoDigits(local.tm_mday)},
                    {"MM", TwoDigits(month)},
                    {"MonthName", L("month_" + std::to_string(month))},
                    {"Year", local.tm_year + 1900}});
}

std::string DescribePassword(int weakness) {
  switch (weakness) {
    case 1: return L("password_too_short", {{"Min", 12}});
    case 2: return L("password_own_data");
    case 3: return L("password_predictable");
    case 4: return L("password_leaked");
    case 5: return L("password_ascii_only");
    case 6: return L("password_common_words");
    case 8: return L("password_too_long", {{"Max", 128}});
    default: return L("password_guessable");
  }
}

std::string ChangelogPage(int major, int minor, int patch) {
  std::string out = build_config::kProductSiteURL + L("site_language") + "/changelog/";
  if (major != 0 || minor != 0 || patch != 0) {
    out += "#" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  }
  return out;
}

}  // namespace hollvane::lib
