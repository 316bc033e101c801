// Composite manifest ids: one id naming the same manifest at several
// providers.
//
//   "hollvane-multi-manifest:v1:" + base64url (unpadded) of a compact JSON
//   object {provider id: provider manifest id}, keys in ascending byte order
//
// so equal maps give equal ids. An empty object is never written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hollvane::adapters {

inline constexpr std::string_view kCompositeManifestPrefix = "hollvane-multi-manifest:v1:";

std::string EncodeManifestIDs(const std::map<std::string, std::string>& ids);
// The map of a composite id; nullopt for anything else (a wrong prefix, bad
// base64url, not a JSON object of strings, an empty object), which callers
// use as a plain provider id.
std::optional<std::map<std::string, std::string>> DecodeManifestIDs(std::string_view id);

}  // namespace hollvane::adapters
