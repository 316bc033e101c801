#pragma once

#include <zlib.h>

#include <filesystem>
#include <string>

namespace hollvane::testing {

// The whole decompressed text of a gzip file, or "<not gzip>" when it does
// not open as one, so that a comparison says what was found instead.
inline std::string Gunzip(const std::filesystem::path& p) {
  gzFile gz = gzopen(p.c_str(), "rb");
  if (gz == nullptr) return "<not gzip>";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(gz);
  return out;
}

}  // namespace hollvane::testing
