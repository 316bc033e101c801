/*
 * Converts between Time and RFC 3339 text without using a locale or a local time zone. Both
 * formatters round down to a whole second and share FormatDateTime for the fixed 19-character
 * part; the nanosecond form adds the remainder as a fraction. Parsing goes the other way, checking
 * fixed positions first, then an optional fraction, then a required offset that must end the text.
 */
#include "core/lib/time.h"

#include <cstdio>

namespace hollvane {
namespace {

using namespace std::chrono;

// Written digit by digit: a snapshot of a large library formats hundreds of
// thousands of times, and snprintf was most of the cost of each. Time
// counts nanoseconds in 64 bits, so its years (1677 to 2262) always take
// four digits.
std::string FormatDateTime(sys_seconds secs) {
  sys_days day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  std::string out = "0000-00-00T00:00:00";
  // Fills a field from its last digit back, leaving zeros in front: month 3 at position 5 with
  // width 2 writes '3' at 6, then '0' at 5.
  auto put = [&](size_t at, unsigned value, size_t width) {
    for (size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  put(5, static_cast<unsigned>(ymd.month()), 2);
  put(8, static_cast<unsigned>(ymd.day()), 2);
  put(11, static_cast<unsigned>(hms.hours().count()), 2);
  put(14, static_cast<unsigned>(hms.minutes().count()), 2);
  put(17, static_cast<unsigned>(hms.seconds().count()), 2);
  return out;
}

// Reads exactly n digits, with no sign or space accepted. On false, out may be untouched or hold a
// partial number, so callers must not use it.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatRfc3339(Time t) { return FormatDateTime(floor<seconds>(t)) + "Z"; }

std::string FormatRfc3339Nano(Time t) {
  // Floor, not truncation, keeps the remainder non-negative before 1970: half a second before the
  // epoch becomes 23:59:59 plus .5.
  sys_seconds secs = floor<seconds>(t);
  auto frac = duration_cast<nanoseconds>(t - secs).count();
  std::string out = FormatDateTime(secs);
  // A non-zero fraction has a digit that stops the trimming before the point: 120000000 gives
  // ".120000000", then ".12".
  if (frac > 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::optional<Time> ParseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes before any direct indexing, so the separators at positions 4 to 16 can
  // be read.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t value = 0;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are skipped but still consumed, so longer fractions are cut to
      // nanoseconds and value cannot overflow.
      if (digits < 9) {
        value = value * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" has one digit, so 5 becomes 500000000.
    for (; digits < 9; ++digits) value *= 10;
    frac = nanoseconds(value);
  }
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours(oh) + minutes(om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The fields are the local time at the given offset, so subtracting it gives UTC: 12:00 at
  // +02:00 is 10:00Z.
  sys_seconds local = sys_days{ymd} + hours(h) + minutes(mi) + seconds(se);
  return time_point_cast<Time::duration>(local - offset) + frac;
}

}  // namespace hollvane
