// Helpers for database tests: a process-style logger that keeps its records,
// another process holding the database write lock, and damage that only the
// full integrity check sees.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::testing {

struct DbLogRecord {
  std::string level;  // "INFO", "ERROR", ...
  std::string message;
  // The one value of the call: the "data" attribute alone, or an object of
  // every attribute.
  nlohmann::ordered_json value;
};

// A real LoggerAdapter whose only destination keeps the records.
class DbTestLog {
 public:
  DbTestLog();
  const std::shared_ptr<adapters::ILoggerAdapter>& logger() const { return logger_; }
  adapters::ILoggerAdapter& operator*() const { return *logger_; }

  std::vector<DbLogRecord> Records() const;
  // A copy of the first record with this message, or nothing.
  std::optional<DbLogRecord> Find(std::string_view message) const;

 private:
  struct Store {
    std::mutex mu;
    std::vector<DbLogRecord> records;  // guarded by mu
  };
  std::shared_ptr<Store> store_;
  std::shared_ptr<adapters::ILoggerAdapter> logger_;
};

// Another process of the program (a forked child) that holds the write lock
// of the database at `path` from construction until Release or destruction.
class DbLockHolderProcess {
 public:
  explicit DbLockHolderProcess(const std::string& path);
  ~DbLockHolderProcess() { Release(); }
  DbLockHolderProcess(const DbLockHolderProcess&) = delete;
  DbLockHolderProcess& operator=(const DbLockHolderProcess&) = delete;
  // Whether the child took the lock.
  bool holding() const { return holding_; }
  void Release();

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  int pid_ = -1;
  bool holding_ = false;
};

// Changes the last character of `key` where a leaf of the index `index` of
// the database file at `path` holds it, and nowhere else: the table's row
// keeps its value, so the quick check passes and the full check finds the
// row missing from the index. False when no leaf of the index holds the key.
// Only for a file no connection has open.
bool ChangeIndexKey(const std::string& path, const std::string& index, const std::string& key);

}  // namespace hollvane::testing
