// Screen texts built from errors, numbers, sizes, dates, password verdicts
// and versions, all through the translation look-up.
//
// Pure apart from the look-up: safe on any thread. `Localize` is replaced
// only at start-up or in tests, before other threads use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/lib/error.h"
#include "core/lib/time.h"
#include "services/desktop/shared/lib/i18n/translations.h"

namespace hollvane::lib {

// (key, fallback, values) → text. Starts as the current language's table
// look-up; the fallback (filled) stands in for a key the table lacks.
using LocalizeFunc =
    std::function<std::string(std::string_view key, std::string_view fallback, const i18n::Values& values)>;
extern LocalizeFunc Localize;

// The screen text of an album or folder placement failure: a nesting
// conflict names the other album, a missing folder names `path`, anything
// else shows its own message.
std::string Explain(const Error& err, std::string_view path);

// x in fixed-point with `digits` decimals and the language's decimal mark.
std::string Decimal(int digits, double x);

// Decimal units: "999 B", "1.0 KB", "1000.0 KB", "1.5 GB".
std::string FileSize(int64_t bytes);

// The local calendar day of `t` in the language's date form.
std::string Date(Time t);

// The advice for a password weakness code (1 too short, 2 own data,
// 3 predictable, 4 leaked, 5 non-ASCII, 6 common words, 8 too long; any
// other code: generally guessable).
std::string DescribePassword(int weakness);

// The product's changelog page in the current language, anchored at the
// version unless it is the development version 0.0.0.
std::string ChangelogPage(int major, int minor, int patch);

}  // namespace hollvane::lib
