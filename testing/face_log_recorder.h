// A real process logger (no file, console discarded) whose records the test
// reads back: level, message and the attributes as JSON text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::testing {

struct LoggedRecord {
  models::LogLevel level;
  std::string message;
  std::string attrs;  // JSON object of the record's attributes
};

class LogRecorder {
 public:
  LogRecorder();
  std::shared_ptr<adapters::ILoggerAdapter> logger() const { return logger_; }
  std::vector<LoggedRecord> records() const;
  // The messages of the records at `level`, in order.
  std::vector<std::string> Messages(models::LogLevel level) const;

 private:
  struct State {
    std::mutex mu;
    std::vector<LoggedRecord> records;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<adapters::ILoggerAdapter> logger_;
};

}  // namespace hollvane::testing
