// Helpers for database tests: a logger that keeps its records, and the file
// checks that opening the database needs, done on the real file system.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/db_open_deps.h"

namespace hollvane::testing {

struct DbLogRecord {
  std::string level;  // "INFO" or "ERROR"
  std::string message;
  nlohmann::json value;
};

class DbTestLog final : public adapters::IDbLog {
 public:
  void Info(std::string_view message, const nlohmann::json& value) override;
  void Error(std::string_view message, const nlohmann::json& value) override;
  std::vector<DbLogRecord> Records() const;
  // The first record with this message, or null.
  const DbLogRecord* Find(std::string_view message) const;

 private:
  mutable std::mutex mu_;
  std::vector<DbLogRecord> records_;  // guarded by mu_
};

class DbTestFiles final : public adapters::IDbFiles {
 public:
  Result<std::string> CanonicalFile(const std::string& path) override;
  Result<adapters::FileRecheck> CheckLockTarget(const std::string& path) override;
};

}  // namespace hollvane::testing
