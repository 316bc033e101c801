/*
 * Packs a map from provider id to manifest id into one string and unpacks it again. Decoding
 * reverses the encoding layer by layer, prefix, then base64url, then JSON, and gives nullopt at
 * the first layer that does not fit.
 */
#include "core/data/adapters/storage/manifest_ids.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "core/data/models/record_json.h"

namespace hollvane::adapters {

std::string EncodeManifestIDs(const std::map<std::string, std::string>& ids) {
  // std::map iterates in ascending byte order, and nlohmann's object keeps
  // keys sorted the same way.
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : ids) obj[k] = v;
  std::string text = obj.dump();
  return std::string(kCompositeManifestPrefix) +
         models::record_json::Base64Url({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<std::map<std::string, std::string>> DecodeManifestIDs(std::string_view id) {
  if (!id.starts_with(kCompositeManifestPrefix)) return std::nullopt;
  std::string_view b64 = id.substr(kCompositeManifestPrefix.size());
  // A leftover single character holds six bits, less than one byte, so no encoder ends that way.
  if (b64.empty() || b64.size() % 4 == 1) return std::nullopt;
  // Four characters carry three bytes; a tail of two adds one, a tail of three adds two. Ten
  // characters give 10 / 4 * 3 + 1 = 7.
  size_t n = b64.size() / 4 * 3 + (b64.size() % 4 == 2 ? 1 : b64.size() % 4 == 3 ? 2 : 0);
  std::vector<uint8_t> raw(n);
  if (models::record_json::DecodeBase64UrlExact(b64, raw)) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || doc.empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

}  // namespace hollvane::adapters
