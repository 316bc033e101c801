/*
 * Loads and swaps the row with id 1 in library_access, turning its JSON key_set column into a
 * checked record and back. Read passes the bytes through the decoder and then the record's own
 * Valid(); bad content of whatever sort gives one error, while a database error is passed on as it
 * is. Replace compares the caller's generation with the stored one, then writes the row and the
 * current account id in one transaction, so the two can't disagree.
 */
#include "core/data/repositories/library_access_repository.h"

#include <string>
#include <string_view>

#include "core/data/consts/errors.h"

namespace hollvane::repositories {
namespace {

constexpr std::string_view kAccountCurrentKey = "account_current";

bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(const adapters::Bytes& raw) {
  size_t begin = 0;
  size_t end = raw.size();
  while (begin < end && IsSpace(raw[begin])) ++begin;
  while (end > begin && IsSpace(raw[end - 1])) --end;
  // The view points into raw's buffer and is good only while raw lives unchanged.
  return std::string_view(reinterpret_cast<const char*>(raw.data()) + begin, end - begin);
}

// The key set of a stored row. The decoder reads exactly one object and
// refuses unknown members and anything but white space after it.
Error DecodeKeySet(const adapters::Bytes& raw, models::AccountKeySet& keys) {
  std::string_view text = Trim(raw);
  // The size is taken after trimming, so padding doesn't count, and before parsing, so oversized
  // text never reaches the parser. The empty test must precede front(), which is undefined on an
  // empty view.
  if (text.empty() || text.size() > kMaxLibraryKeySetBytes || text.front() != '{') {
    return consts::ErrLibraryAccessInvalid;
  }
  if (keys.UnmarshalJSON(text)) return consts::ErrLibraryAccessInvalid;
  return Error();
}

}  // namespace

Result<models::LibraryAccess> LibraryAccessRepository::Read(const Context& ctx) {
  models::LibraryAccess access;
  int64_t format_version = 0;
  adapters::Bytes key_set;
  HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT format_version, generation, mode, key_set FROM library_access WHERE id = 1",
                              {}, {&format_version, &access.Generation, &access.Mode, &key_set}));
  // A format number beyond int range is no format this program knows.
  if (format_version < 0 || format_version > 1'000'000) return consts::ErrLibraryAccessInvalid;
  // The range check has to come first: 1 << 40 cast to a 32-bit int would become 0.
  access.FormatVersion = static_cast<int>(format_version);
  if (DecodeKeySet(key_set, access.Keys)) return consts::ErrLibraryAccessInvalid;
  if (!access.Valid()) return consts::ErrLibraryAccessInvalid;
  return access;
}

Result<models::LibraryAccess> LibraryAccessRepository::Replace(const Context& ctx, int64_t generation,
                                                               const models::AccountKeySet& keys) {
  models::LibraryAccess candidate;
  candidate.FormatVersion = 1;
  candidate.Generation = generation + 1;
  candidate.Mode = std::string(models::LibraryModeProtected);
  candidate.Keys = keys;
  if (generation < 0 || generation == INT64_MAX || !candidate.Valid()) return consts::ErrLibraryAccessInvalid;
  HV_ASSIGN_OR_RETURN(std::string json, keys.MarshalJSON());
  adapters::Bytes json_bytes(json.begin(), json.end());

  Error err = db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    // Assigning generation to itself changes no value, but as a write it holds off a competing
    // Replace. With the SELECT first, two callers could both read 1 before either had written.
    HV_RETURN_IF_ERROR(tx.Execute(ctx, "UPDATE library_access SET generation = generation WHERE id = 1", {}));
    int64_t stored = 0;
    HV_RETURN_IF_ERROR(tx.Row(ctx, "SELECT generation FROM library_access WHERE id = 1", {}, {&stored}));
    if (stored != generation) return consts::ErrLibraryAccessChanged;
    HV_RETURN_IF_ERROR(tx.Execute(
        ctx, "UPDATE library_access SET format_version = ?, generation = ?, mode = ?, key_set = ? WHERE id = 1",
        {1, generation + 1, models::LibraryModeProtected, json_bytes}));
    // An upsert, because a fresh database has no account_current row yet.
    return tx.Execute(ctx,
                      "INSERT INTO app_state (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                      {kAccountCurrentKey, std::to_string(keys.AccountID)});
  });
  if (err) return err;
  return candidate;
}

}  // namespace hollvane::repositories
