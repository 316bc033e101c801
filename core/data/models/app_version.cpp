/*
 * Turns version text into three comparable numbers and back, and carries the same text through
 * JSON. IsAppVersionText checks the whole text before a digit is read, so the conversion loop
 * needs no error path. The JSON hooks of both nlohmann types go through String and UnmarshalText,
 * which keeps them on one format.
 */
#include "core/data/models/app_version.h"

#include "core/data/consts/quote.h"

namespace hollvane::models {

int AppVersion::Compare(const AppVersion& other) const {
  for (size_t i = 0; i < Numbers.size(); ++i) {
    // The first part that differs decides: 1.10.0 against 1.9.9 stops at 10 > 9 and gives 1,
    // whatever the patch numbers are.
    if (Numbers[i] != other.Numbers[i]) return Numbers[i] < other.Numbers[i] ? -1 : 1;
  }
  return 0;
}

std::string AppVersion::String() const {
  return std::to_string(Numbers[0]) + "." + std::to_string(Numbers[1]) + "." +
         std::to_string(Numbers[2]);
}

Error AppVersion::UnmarshalText(std::string_view text) {
  Result<AppVersion> parsed = ParseAppVersion(text);
  // Parsed into a separate value, so a failure returns before *this is touched.
  if (!parsed.ok()) return parsed.error();
  *this = *parsed;
  return Error();
}

Result<AppVersion> ParseAppVersion(std::string_view text) {
  if (!IsAppVersionText(text)) {
    return errors::New("version " + consts::Quote(text) + " is not X.Y.Z");
  }
  AppVersion v;
  size_t part = 0;
  for (char c : text) {
    // The check above admits exactly two dots, so `part` stays within 0 to 2.
    if (c == '.') {
      ++part;
    } else {
      // At most 9 digits per part, so this cannot overflow an int.
      v.Numbers[part] = v.Numbers[part] * 10 + (c - '0');
    }
  }
  return v;
}

namespace {

template <class Json>
void FromJson(const Json& j, AppVersion& v) {
  if (!j.is_string()) {
    throw Json::other_error::create(501, "version must be a string \"X.Y.Z\"", &j);
  }
  Error err = v.UnmarshalText(j.template get_ref<const std::string&>());
  if (err) throw Json::other_error::create(501, err.Message(), &j);
}

}  // namespace

void to_json(nlohmann::json& j, const AppVersion& v) { j = v.String(); }
void from_json(const nlohmann::json& j, AppVersion& v) { FromJson(j, v); }
void to_json(nlohmann::ordered_json& j, const AppVersion& v) { j = v.String(); }
void from_json(const nlohmann::ordered_json& j, AppVersion& v) { FromJson(j, v); }

}  // namespace hollvane::models
