// What opening the database needs from the rest of the program: a place to
// log and a few file-system checks. The container plugs the process logger
// and the file-system adapter in here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

// Thread safe; never blocks for long; never fails.
class IDbLog {
 public:
  virtual ~IDbLog() = default;
  virtual void Info(std::string_view message, const nlohmann::json& value) = 0;
  virtual void Error(std::string_view message, const nlohmann::json& value) = 0;
};

// Returns an error when the file at a path is no longer the one first seen.
using FileRecheck = std::function<hollvane::Error()>;

// Thread safe; each call is a few system calls.
class IDbFiles {
 public:
  virtual ~IDbFiles() = default;
  // Absolute, symbolic links resolved; a file that does not exist yet keeps
  // its name under its resolved folder.
  virtual Result<std::string> CanonicalFile(const std::string& path) = 0;
  // An empty function (and no error) when nothing exists at the path; an
  // error when the path is not a single-named regular file on a local file
  // system; otherwise a re-check that fails once the path names another file.
  virtual Result<FileRecheck> CheckLockTarget(const std::string& path) = 0;
};

}  // namespace hollvane::adapters
