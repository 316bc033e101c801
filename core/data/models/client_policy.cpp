/*
 * Turns policy JSON into a ClientPolicy and back, and answers version questions from it.
 * ParseClientPolicy has Decode fill a fresh policy through the member readers and hands it over
 * only if every check passed. Threshold picks the minimum in force, Allows compares a version with
 * it, and Announced looks only at rows still ahead. The clock comes in as `now`, so a planned row
 * takes effect without any change to the policy.
 */
#include "core/data/models/client_policy.h"

#include <limits>

namespace hollvane::models {
namespace {

using nlohmann::json;

Error JsonError(const std::string& what) { return errors::New("client policy: " + what); }

// Member readers: a missing or null member leaves `out` alone, as it reads as
// the zero value; a member of the wrong type is a decoding error.
Error ReadInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Error();
  // A literal above the signed range is held as unsigned, and reading it as int64_t would turn
  // 18446744073709551615 into -1. A number with a fraction, such as 1.5, is refused too.
  const bool fits = it->is_number_integer() &&
                    !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()));
  if (!fits) return JsonError(std::string(key) + " is not a 64-bit integer");
  out = it->get<int64_t>();
  return Error();
}

Error ReadString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Error();
  if (!it->is_string()) return JsonError(std::string(key) + " is not a string");
  out = it->get<std::string>();
  return Error();
}

// Seconds since the epoch as a Time, held at the ends of what a Time can
// carry instead of wrapping around.
Time SecondsToTime(int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  // kMax is 9223372036, so an `at` of 9223372036854775807 ends here. Flooring keeps the result at
  // whole seconds, as PlannedThreshold::At requires.
  if (seconds > kMax) return Time(std::chrono::floor<std::chrono::seconds>(Time::max().time_since_epoch()));
  return FromUnixSeconds(seconds);
}

Error ReadPlanned(const json& doc, std::vector<PlannedThreshold>& out) {
  auto it = doc.find("planned");
  if (it == doc.end() || it->is_null()) return Error();
  if (!it->is_array()) return JsonError("planned is not an array");
  for (const json& row : *it) {
    if (!row.is_object()) return JsonError("a planned row is not an object");
    std::string min;
    int64_t at = 0;
    // A member of the wrong type fails the whole document, while a missing one only costs its row:
    // {"min":"1.2","at":1800000001} is skipped, but {"min":7} is an error.
    HV_RETURN_IF_ERROR(ReadString(row, "min", min));
    HV_RETURN_IF_ERROR(ReadInt(row, "at", at));
    Result<AppVersion> version = ParseAppVersion(min);
    // A row the client cannot read is no reason to refuse the whole policy.
    if (!version.ok() || at <= 0) continue;
    out.push_back(PlannedThreshold{*version, SecondsToTime(at)});
  }
  return Error();
}

Error Decode(std::string_view data, ClientPolicy& p) {
  json doc;
  try {
    doc = json::parse(data);
  } catch (const json::parse_error& e) {
    return JsonError(e.what());
  }
  if (!doc.is_object()) return JsonError("document is not an object");
  int64_t schema = 0;
  HV_RETURN_IF_ERROR(ReadInt(doc, "schema", schema));
  HV_RETURN_IF_ERROR(ReadInt(doc, "revision", p.Revision));
  std::string min;
  HV_RETURN_IF_ERROR(ReadString(doc, "min", min));
  HV_RETURN_IF_ERROR(ReadPlanned(doc, p.Planned));
  auto integrations = doc.find("integrations");
  if (integrations != doc.end() && !integrations->is_null()) {
    if (!integrations->is_object()) return JsonError("integrations is not an object");
    HV_RETURN_IF_ERROR(ReadString(*integrations, "google_client_id", p.Integrations.GoogleClientID));
  }

  // Values are checked after all members are read, so a wrong type in one of them is reported
  // before a wrong schema. A missing schema is still 0 here and fails as "schema 0".
  if (schema != 1) return errors::New("client policy: schema " + std::to_string(schema));
  if (p.Revision <= 0) return errors::New("client policy: revision " + std::to_string(p.Revision));
  Result<AppVersion> version = ParseAppVersion(min);
  if (!version.ok()) return errors::Wrap(version.error(), "client policy");
  p.Min = *version;
  return Error();
}

}  // namespace

Error ParseClientPolicy(std::string_view data, ClientPolicy& out) {
  ClientPolicy parsed;
  Error err = Decode(data, parsed);
  // Decode writes into its target as it goes, so a late failure leaves that half filled; the local
  // policy keeps this from reaching `out`.
  out = err ? ClientPolicy() : std::move(parsed);
  return err;
}

Result<std::string> ClientPolicy::MarshalJSON() const {
  nlohmann::ordered_json doc;
  doc["schema"] = 1;
  doc["revision"] = Revision;
  doc["min"] = Min.String();
  doc["planned"] = nlohmann::ordered_json::array();
  for (const PlannedThreshold& row : Planned) {
    doc["planned"].push_back({{"min", row.Min.String()}, {"at", UnixSeconds(row.At)}});
  }
  if (!Integrations.GoogleClientID.empty()) doc["integrations"] = {{"google_client_id", Integrations.GoogleClientID}};
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return errors::New(std::string("client policy: ") + e.what());
  }
}

AppVersion ClientPolicy::Threshold(Time now) const {
  AppVersion threshold = Min;
  // Starting from Min, a due row can only raise the result: Min 1.0.0 with due rows 1.2.0 and
  // 0.9.0 gives 1.2.0 in either order.
  for (const PlannedThreshold& row : Planned) {
    if (row.At <= now && row.Min.Compare(threshold) > 0) threshold = row.Min;
  }
  return threshold;
}

bool ClientPolicy::Allows(const AppVersion& version, Time now) const {
  return version.IsDev() || version.Compare(Threshold(now)) >= 0;
}

std::optional<PlannedThreshold> ClientPolicy::Announced(const AppVersion& version, Time now) const {
  if (version.IsDev()) return std::nullopt;
  std::optional<PlannedThreshold> best;
  for (const PlannedThreshold& row : Planned) {
    // A row due exactly at `now` already counts in Threshold, so it is no longer announced.
    if (row.At <= now || row.Min.Compare(version) <= 0) continue;
    if (!best || row.At < best->At) best = row;
  }
  return best;
}

}  // namespace hollvane::models
