// Wall-clock time as the program passes it around, and its text forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hollvane {

// System-clock time with nanoseconds. Time{} (the Unix epoch) stands for
// "no time" wherever a record's time is optional and not held in std::optional.
using Time = std::chrono::system_clock::time_point;

inline bool IsZero(Time t) { return t == Time{}; }
inline int64_t UnixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}
inline Time FromUnixSeconds(int64_t s) { return Time{std::chrono::seconds(s)}; }

// "2024-03-05T07:08:09Z": UTC, whole seconds (fractions truncated).
std::string FormatRfc3339(Time t);
// "2024-03-05T07:08:09.123456789Z" style with fractional seconds (trailing
// zeros trimmed, none when whole) in UTC.
std::string FormatRfc3339Nano(Time t);
// Parses RFC 3339 date-time: "Z" or a "+hh:mm"/"-hh:mm" offset, optional
// fraction of a second. Nothing for text that does not parse.
std::optional<Time> ParseRfc3339(std::string_view text);

}  // namespace hollvane
