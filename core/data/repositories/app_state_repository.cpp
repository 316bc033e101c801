/*
 * Stores small text values by key in app_state and builds the self-update records on top of them.
 * AppStateRepository turns each call into SQL and treats an empty value as a request to delete, so
 * absent and empty look the same to callers. AppUpdateRepository never touches the database
 * itself: it encodes its records as JSON under two fixed keys and goes through the state
 * interface. Its reads check the text member by member and fall back to "nothing stored", while
 * its writes report errors.
 */
#include "core/data/repositories/app_state_repository.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/repositories/timefmt.h"

namespace hollvane::repositories {

namespace {

// "excluded" is the row the insert proposed. The text must keep ending in the DO UPDATE
// assignments, because CompareAndSet appends a WHERE clause that restricts them.
constexpr const char* kUpsert =
    "INSERT INTO app_state (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT (key) DO UPDATE SET"
    " value = excluded.value, updated_at = excluded.updated_at";

constexpr const char* kUpdateReady = "update_ready";
constexpr const char* kUpdateAttempts = "update_attempts";

// Characters as the engine counts them in UTF-8 text: every byte that does
// not continue a sequence.
int64_t CodePoints(const std::string& s) {
  // A continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80. "ключ/" is 9
  // bytes, 4 of them continuations, and counts as 5.
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

AppStateRepository::AppStateRepository(std::shared_ptr<adapters::IDbAdapter> db,
                                       std::shared_ptr<adapters::ITimeAdapter> clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

Result<AppStateValue> AppStateRepository::Get(const Context& ctx, const AppStateKey& key) {
  std::optional<std::string> value;
  // Read into an optional so that a NULL column can be told from text. A missing row arrives as
  // ErrNotFound and becomes an ordinary empty answer; other errors are passed on.
  Error err = db_->Row(ctx, "SELECT value FROM app_state WHERE key = ?", {key}, {&value});
  if (errors::Is(err, consts::ErrNotFound)) return AppStateValue{};
  if (err) return err;
  if (!value) return AppStateValue{};
  return AppStateValue{std::move(*value), true};
}

Error AppStateRepository::Set(const Context& ctx, const AppStateKey& key, const std::string& value) {
  if (value.empty()) return db_->Execute(ctx, "DELETE FROM app_state WHERE key = ?", {key});
  return db_->Execute(ctx, kUpsert, {key, value, FormatTime(clock_->Now())});
}

Error AppStateRepository::SetAll(const Context& ctx, const std::vector<std::pair<AppStateKey, std::string>>& values) {
  if (values.empty()) return {};
  // Formatted once, so all rows written by this call carry the same updated_at.
  const adapters::DbValue now = FormatTime(clock_->Now());
  std::vector<adapters::Statement> statements;
  statements.reserve(values.size());
  for (const auto& [key, value] : values) {
    if (value.empty()) {
      statements.push_back({"DELETE FROM app_state WHERE key = ?", {key}});
    } else {
      statements.push_back({kUpsert, {key, value, now}});
    }
  }
  return db_->ExecuteTx(ctx, statements);
}

// The comparison sits inside the SQL of each write, so no other writer can slip in between test
// and change. The result comes from reading the row again and not from whether this call wrote:
// with "c" stored, a change from "a" to "c" matches no row and still returns true.
Result<bool> AppStateRepository::CompareAndSet(const Context& ctx, const AppStateKey& key, const std::string& old,
                                               const std::string& new_value) {
  adapters::DbValue now = FormatTime(clock_->Now());
  Error err;
  if (old == new_value) {
    // Nothing to write; the read-back tells whether the value is in place.
  } else if (old.empty()) {
    // Inserts when there is no row. On a conflict the WHERE lets the update through just for a
    // NULL value, so a stored "b" stays as it is and the read-back returns false.
    err = db_->Execute(ctx, std::string(kUpsert) + " WHERE app_state.value IS NULL", {key, new_value, now});
  } else if (!new_value.empty()) {
    err = db_->Execute(ctx, "UPDATE app_state SET value = ?, updated_at = ? WHERE key = ? AND value = ?",
                       {new_value, now, key, old});
  } else {
    err = db_->Execute(ctx, "DELETE FROM app_state WHERE key = ? AND value = ?", {key, old});
  }
  if (err) return err;
  HV_ASSIGN_OR_RETURN(AppStateValue stored, Get(ctx, key));
  // An absent key reads back as an empty string, so a successful delete compares equal to an empty
  // new_value.
  return stored.value == new_value;
}

Result<std::map<AppStateKey, std::string>> AppStateRepository::ByPrefix(const Context& ctx,
                                                                       const std::string& prefix) {
  // substr counts characters, so the length must too: with the 9 bytes of "ключ/" it would take
  // all of "ключ/1" and match nothing. LIKE would not do here, as it ignores ASCII case and treats
  // the "_" in a key as a wildcard. An empty prefix matches all keys.
  HV_ASSIGN_OR_RETURN(auto reader, db_->Rows(ctx, "SELECT key,value FROM app_state WHERE substr(key,1,?) = ?",
                                             {CodePoints(prefix), prefix}));
  std::map<AppStateKey, std::string> out;
  while (reader->Next()) {
    std::string key;
    std::optional<std::string> value;
    Error err = reader->Scan({&key, &value});
    if (err) {
      reader->Close();
      return err;
    }
    if (value) out.emplace(std::move(key), std::move(*value));
  }
  // Next returns false both at the end and on a failure. Without this check a read that broke off
  // would pass for a complete, shorter map.
  Error err = reader->Err();
  reader->Close();
  if (err) return err;
  return out;
}

// ---- AppUpdateRepository ----

namespace {

// The stored JSON object, or nothing when absent, unreadable or not an object.
std::optional<nlohmann::json> ReadJson(IAppStateRepository& state, const Context& ctx, const char* key) {
  auto got = state.Get(ctx, key);
  // A read failure counts as nothing stored; the next write repairs the row.
  if (!got.ok() || !got.value().found) return std::nullopt;
  // With exceptions off, broken text gives a discarded value instead of throwing. "[]" parses but
  // is dropped by the object test.
  nlohmann::json j = nlohmann::json::parse(got.value().value, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A member of another type counts as absent, because get would throw on it.
std::optional<std::string> StringMember(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number written with a fraction, such as 42.0, is not an integer to the parser and counts as
// absent.
std::optional<int64_t> IntMember(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

AppUpdateRepository::AppUpdateRepository(std::shared_ptr<IAppStateRepository> state) : state_(std::move(state)) {}

// Version and path are required, and the version must parse. Size and hash are optional and fall
// back to 0 and an empty string, so a caller cannot take them as present.
std::optional<models::AppUpdateInfo> AppUpdateRepository::Ready(const Context& ctx) {
  auto j = ReadJson(*state_, ctx, kUpdateReady);
  if (!j) return std::nullopt;
  auto version = StringMember(*j, "version");
  auto path = StringMember(*j, "path");
  if (!version || !path || path->empty()) return std::nullopt;
  auto parsed = models::ParseAppVersion(*version);
  if (!parsed.ok()) return std::nullopt;
  models::AppUpdateInfo info;
  info.Version = parsed.value();
  info.Path = *path;
  info.Size = IntMember(*j, "size").value_or(0);
  info.SHA256 = StringMember(*j, "sha256").value_or("");
  return info;
}

Error AppUpdateRepository::SetReady(const Context& ctx, const models::AppUpdateInfo& info) {
  // The ordered variant keeps members in the order they are added, which fixes the stored text;
  // the plain json type would sort them by name.
  nlohmann::ordered_json j;
  j["version"] = info.Version.String();
  j["path"] = info.Path;
  j["size"] = info.Size;
  j["sha256"] = info.SHA256;
  std::string text;
  // dump throws when a string is not valid UTF-8, which a file path can be. The exception is
  // turned into an Error and the stored record stays as it was.
  try {
    text = j.dump();
  } catch (const nlohmann::json::exception& e) {
    return errors::New(std::string("encode update_ready: ") + e.what());
  }
  return state_->Set(ctx, kUpdateReady, text);
}

Error AppUpdateRepository::ClearReady(const Context& ctx) { return state_->Set(ctx, kUpdateReady, ""); }

// The record holds one version and its count, compared as text. With 3 attempts stored for 1.2.3,
// asking about 1.2.4 gives 0.
int AppUpdateRepository::Attempts(const Context& ctx, const models::AppVersion& version) {
  auto j = ReadJson(*state_, ctx, kUpdateAttempts);
  if (!j) return 0;
  auto stored = StringMember(*j, "version");
  auto count = IntMember(*j, "count");
  if (!stored || !count || *stored != version.String()) return 0;
  return static_cast<int>(*count);
}

Error AppUpdateRepository::CountAttempt(const Context& ctx, const models::AppVersion& version) {
  nlohmann::ordered_json j;
  j["version"] = version.String();
  // An unreadable record or one for another version reads as 0, so the write replaces it with a
  // count of 1.
  j["count"] = Attempts(ctx, version) + 1;
  return state_->Set(ctx, kUpdateAttempts, j.dump());
}

Error AppUpdateRepository::ClearAttempts(const Context& ctx) { return state_->Set(ctx, kUpdateAttempts, ""); }

// A record without a version string gives false, but a version string that does not parse gives
// true. Otherwise the order decides: against 1.2.3, a stored 1.1.9 or 1.2.3 is behind and 1.3.0 is
// not.
bool AppUpdateRepository::AttemptsBehind(const Context& ctx, const models::AppVersion& version) {
  auto j = ReadJson(*state_, ctx, kUpdateAttempts);
  if (!j) return false;
  auto stored = StringMember(*j, "version");
  if (!stored) return false;
  auto parsed = models::ParseAppVersion(*stored);
  if (!parsed.ok()) return true;
  return parsed.value().Compare(version) <= 0;
}

}  // namespace hollvane::repositories
