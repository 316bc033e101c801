// ReleaseManifest: what a release offers for one platform, as the update check
// reads it from the release host.
//
// Document (JSON object, one per platform; other members are ignored):
//
//   member      type     rule
//   "schema"    integer  must be 1
//   "platform"  string   must equal the platform asked for, byte for byte
//   "version"   string   X.Y.Z (ParseAppVersion)
//   "file"      string   "<platform>/..." relative to the download base; no
//                        "\", "%", "?", "#"; no empty, "." or ".." component
//   "size"      number   whole number of bytes, 1 to 1073741824 (1 GiB)
//   "sha256"    string   64 hexadecimal characters, either case
//
// Plain value; parsing is pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/models/app_version.h"
#include "core/lib/error.h"

namespace hollvane::models {

struct ReleaseManifest {
  std::string Platform;
  AppVersion Version;
  // The release file's path below the download base, "/"-separated.
  std::string File;
  int64_t Size = 0;
  // 64 lower-case hexadecimal characters.
  std::string SHA256;

  // The download address of the release file: `base` without one trailing
  // "/", then "/" and File with each component escaped as a URL path segment.
  std::string URL(std::string_view base) const;

  friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

// The largest release file accepted, 2^30 bytes.
inline constexpr int64_t kMaxReleaseFileSize = int64_t{1} << 30;

// Decodes and checks a manifest for `platform` and fills *out. On failure
// returns the first failed check ("release manifest: ...") and leaves *out
// empty, never partly filled.
[[nodiscard]] Error ParseReleaseManifest(std::string_view data, std::string_view platform,
                                         ReleaseManifest* out);

}  // namespace hollvane::models
