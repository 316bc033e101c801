// The JSON encoding that request hashes and digests are computed over, and the
// short number form that error messages show.
//
// EncodeJson writes a value compactly (no blanks, no trailing line break),
// object members in the order the value holds them, strings as UTF-8 with
//   "\"" "\\" \n \r \t \b \f            as two-character escapes,
//   other bytes below 0x20               as \u00XX (lower-case hex),
//   "<" ">" "&" U+2028 U+2029            as \u003c \u003e \u0026 \u2028 \u2029,
//   each byte that is not valid UTF-8    as \ufffd,
// integers in decimal, and other numbers in their shortest exact form, with an
// exponent ("1e+21", "1e-7") only below 1e-6 or from 1e21. NaN and infinities
// cannot be encoded. Records are built with nlohmann::ordered_json so that
// members keep their declaration order; maps go in with their keys sorted.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/lib/result.h"

namespace hollvane::models {

[[nodiscard]] Result<std::string> EncodeJson(const nlohmann::ordered_json& value);

// The shortest text that reads back as `v`, with an exponent of at least two
// digits when the decimal exponent is below -4 or at least 6 ("10.5", "-5",
// "1.073741825e+09"), as messages show a number taken from a document.
std::string FormatShortFloat(double v);

}  // namespace hollvane::models
