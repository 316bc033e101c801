// AppUpdateInfo: a downloaded update waiting to be installed.
#pragma once

#include <cstdint>
#include <string>

#include "core/data/models/app_version.h"

namespace hollvane::models {

struct AppUpdateInfo {
  AppVersion Version;
  std::string Path;  // the downloaded file
  int64_t Size = 0;  // bytes
  std::string SHA256;  // the file's digest, hexadecimal
};

}  // namespace hollvane::models
