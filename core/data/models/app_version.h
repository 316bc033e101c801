// AppVersion: the program's version as a comparable value, written X.Y.Z.
//
// The all-zero value 0.0.0 marks a development build: it turns the update
// check off and is always admitted by the client policy. An AppVersion travels
// in JSON as the string "X.Y.Z".
//
// Plain value; safe to copy and read from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::models {

struct AppVersion {
  // Major, minor and patch, each 0 to 999,999,999.
  std::array<int, 3> Numbers{};

  // All three numbers are 0.
  bool IsDev() const { return Numbers[0] == 0 && Numbers[1] == 0 && Numbers[2] == 0; }
  // -1, 0 or +1, comparing major, then minor, then patch.
  int Compare(const AppVersion& other) const;
  // "%d.%d.%d".
  std::string String() const;
  // The same text; marshalling never fails.
  std::string MarshalText() const { return String(); }
  // Parses with ParseAppVersion; on failure returns its error and leaves the
  // value unchanged.
  Error UnmarshalText(std::string_view text);

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// Whether `text` is a version text that ParseAppVersion accepts. Usable at
// compile time, so the build stamp can be checked by the compiler.
constexpr bool IsAppVersionText(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    size_t digits = i - start;
    if (digits == 0 || digits > 9 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 3;
    if (text[i] != '.' || parts == 3) return false;
    ++i;
  }
}

// Accepts exactly three decimal numbers of 1 to 9 digits joined by ".", with no
// leading zero except in the number 0 itself and nothing before or after.
// Anything else fails with "version %q is not X.Y.Z".
Result<AppVersion> ParseAppVersion(std::string_view text);

// JSON form: the string "X.Y.Z". from_json throws nlohmann::json::other_error
// for anything else, so callers that already catch the library's exceptions
// see a bad version like any other malformed member.
void to_json(nlohmann::json& j, const AppVersion& v);
void from_json(const nlohmann::json& j, AppVersion& v);
void to_json(nlohmann::ordered_json& j, const AppVersion& v);
void from_json(const nlohmann::ordered_json& j, AppVersion& v);

}  // namespace hollvane::models
