// Text patterns of the records, compiled once when the program starts (a
// pattern that does not compile ends the program there, not at first use).
// The returned patterns are immutable and may be used from any thread.
#pragma once

#include <regex>

namespace hollvane::models::patterns {

// Three numbers of 1 to 9 digits without leading zeros: "1.20.3".
const std::regex& AppVersion();
// A date typed as D.M.YYYY (day and month with one or two digits).
const std::regex& TypedDay();
// A month typed as M.YYYY.
const std::regex& TypedMonth();
// A year alone: YYYY.
const std::regex& TypedYear();
// The stored partial-date forms YYYY, YYYY-MM and YYYY-MM-DD.
const std::regex& StoredPartialDate();
// A handle: letters and digits with single "." or "_" between them.
const std::regex& PublicName();

}  // namespace hollvane::models::patterns
