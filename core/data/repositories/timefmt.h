// How the repositories store times: TEXT in RFC 3339 form, UTC, whole
// seconds, zone "Z" (2024-03-05T07:08:09Z), so that stored times sort as
// plain strings; NULL for an absent time.
#pragma once

#include <optional>
#include <string>

#include "core/data/adapters/db/db_adapter.h"
#include "core/lib/time.h"

namespace hollvane::repositories {

// NULL when absent; fractions of a second are dropped, not rounded.
adapters::DbValue FormatTime(const std::optional<Time>& t);

// Absent for NULL and for text that does not parse (no error: a damaged
// value reads as "not known"). Offsets other than Z and fractions of a
// second are accepted.
std::optional<Time> ScanTime(const std::optional<std::string>& text);

}  // namespace hollvane::repositories
