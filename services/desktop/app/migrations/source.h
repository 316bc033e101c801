// The embedded schema migrations: files named "000001_create_albums.up.sql",
// a six-digit version, an underscore, a title and ".up.sql". There are no
// down migrations. Read-only data; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/result.h"

namespace hollvane::migrations {

struct Migration {
  uint64_t version = 0;
  std::string_view name;  // the file name
  std::string_view sql;   // the whole file; lives for the whole process
};

// Every embedded migration in version order. A malformed file name or a
// version given twice is an error.
Result<std::vector<Migration>> EmbeddedMigrations();

}  // namespace hollvane::migrations
