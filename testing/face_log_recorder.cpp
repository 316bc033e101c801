/*
 * Builds a logger whose records land in a mutex-guarded list shared with the recorder, while its
 * console text is thrown away.
 */
#include "testing/face_log_recorder.h"

namespace hollvane::testing {

LogRecorder::LogRecorder() {
  // The callback captures this copy instead of the recorder, so the list lives as long as the
  // logger may write to it.
  std::shared_ptr<State> state = state_;
  logger_ = adapters::NewConfiguredLoggerAdapter(
      /*to_file=*/false, /*console_below_warning=*/true,
      [state](const Context&, const models::LogRecord& r) {
        nlohmann::ordered_json attrs = nlohmann::ordered_json::object();
        for (const models::LogAttr& a : r.attrs) attrs[a.key] = a.value.Json();
        std::lock_guard<std::mutex> lock(state->mu);
        state->records.push_back({r.level, r.message, attrs.dump()});
        return Error();
      },
      [](std::string_view) { return Error(); });
}

std::vector<LoggedRecord> LogRecorder::records() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->records;
}

std::vector<std::string> LogRecorder::Messages(models::LogLevel level) const {
  std::vector<std::string> out;
  // records() hands out a copy, so the loop runs without the lock.
  for (const LoggedRecord& r : records()) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

}  // namespace hollvane::testing
