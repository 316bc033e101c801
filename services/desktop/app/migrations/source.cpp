/*
 * Turns the embedded asset names into migrations sorted by version. VersionOf parses each name,
 * and one bad name or repeated version fails the whole call, so no partial list is returned. Gaps
 * between versions are not checked.
 */
#include "services/desktop/app/migrations/source.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/data/consts/quote.h"
#include "hollvane/assets/migrations_assets.h"

namespace hollvane::migrations {
namespace {

constexpr std::string_view kSuffix = ".up.sql";

// "000011_library_moves.up.sql" -> 11; nothing for any other form.
std::optional<uint64_t> VersionOf(std::string_view name) {
  std::size_t underscore = name.find('_');
  // A missing underscore gives npos and fails here too. The size must exceed 6 + 1 + 7 = 14, so
  // "000011_.up.sql", with no title, is refused.
  if (underscore != 6 || name.size() <= underscore + 1 + kSuffix.size() ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  uint64_t version = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + underscore, version);
  // from_chars stops at the first non-digit without an error: "00a011" parses as 0 and is caught
  // only by the end check.
  if (ec != std::errc() || end != name.data() + underscore) return std::nullopt;
  return version;
}

}  // namespace

Result<std::vector<Migration>> EmbeddedMigrations() {
  std::vector<Migration> out;
  for (std::string_view name : assets::migrations::Names()) {
    std::optional<uint64_t> version = VersionOf(name);
    if (!version) return errors::New("malformed migration file name " + consts::Quote(name));
    auto bytes = assets::migrations::Find(name);
    out.push_back({*version, name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}});
  }
  std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  // Sorting has put equal versions side by side, so comparing neighbours is enough.
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].version == out[i - 1].version) {
      return errors::New("duplicate migration version " + std::to_string(out[i].version));
    }
  }
  return out;
}

}  // namespace hollvane::migrations
