// The one logger of the process.
//
// Every record goes to up to three destinations at once: coloured text on the
// console, one JSON line in the rotating log file
// "$HOME/.hollvane/logs/hollvane.log", and the record sink through which
// warnings and errors reach the diagnostics capture.
//
// Every call takes a message and one value (see models::LogValue for what a
// value may be). A list of attributes or a map with text keys becomes one
// attribute per key:
//
//   log.Warn("client policy", {{"err", err}});            // "err": "<message>"
//   log.Info("Migrations applied", {{"db", dsn}, {"version", 12}});
//   log.Error("close the database", err);                 // "data": "<message>"
//
// A secret record (models::Redacted) is written only as
// "models.<Name>(redacted)", in every destination.
//
// Thread safety: every operation may be called from any thread. No operation
// fails towards its caller except LargeJSON (when the value has no JSON
// text); write errors of the destinations and errors of the sink are dropped.
// The logger itself never waits on the diagnostics side; the sink it is given
// must return at once.
#pragma once

#include <filesystem>
#include <memory>
#include <source_location>
#include <string_view>

#include "core/data/adapters/log/log_handlers.h"
#include "core/data/models/log_record.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

class ILoggerAdapter {
 public:
  virtual ~ILoggerAdapter() = default;

  virtual void Error(std::string_view message, const models::LogValue& value,
                     std::source_location where = std::source_location::current()) = 0;
  // Logs at error level under `ctx` (the sink sees the caller's context) and
  // first marks the context's diagnostic scope as reported.
  virtual void ErrorContext(const Context& ctx, std::string_view message, const models::LogValue& value,
                            std::source_location where = std::source_location::current()) = 0;
  virtual void Info(std::string_view message, const models::LogValue& value,
                    std::source_location where = std::source_location::current()) = 0;
  // For what helps only whoever reads the log file (a failed statement's text).
  virtual void Debug(std::string_view message, const models::LogValue& value,
                     std::source_location where = std::source_location::current()) = 0;
  virtual void Warn(std::string_view message, const models::LogValue& value,
                    std::source_location where = std::source_location::current()) = 0;
  // Info level; the record carries "data" with an empty value.
  virtual void Plain(std::string_view message, std::source_location where = std::source_location::current()) = 0;
  // Logs "data:", a line break and the value as JSON indented by two blanks,
  // at info level with no attributes. A value without JSON text (text that
  // is not UTF-8, a number that is not finite) is logged as the error
  // "failed to marshal pretty json" and returned.
  virtual hollvane::Error LargeJSON(const models::LogValue& value,
                                    std::source_location where = std::source_location::current()) = 0;
};

// A logger over one handler (usually a MultiHandler of the destinations).
class LoggerAdapter final : public ILoggerAdapter {
 public:
  explicit LoggerAdapter(std::shared_ptr<ILogHandler> handler) : logger_(std::move(handler)) {}

  void Error(std::string_view message, const models::LogValue& value, std::source_location where) override;
  void ErrorContext(const Context& ctx, std::string_view message, const models::LogValue& value,
                    std::source_location where) override;
  void Info(std::string_view message, const models::LogValue& value, std::source_location where) override;
  void Debug(std::string_view message, const models::LogValue& value, std::source_location where) override;
  void Warn(std::string_view message, const models::LogValue& value, std::source_location where) override;
  void Plain(std::string_view message, std::source_location where) override;
  hollvane::Error LargeJSON(const models::LogValue& value, std::source_location where) override;

 private:
  // `value` null: a record without attributes.
  void Log(const Context& ctx, models::LogLevel level, std::string_view message, const models::LogValue* value,
           std::source_location where, std::uintptr_t pc);

  const std::shared_ptr<ILogHandler> logger_;
};

// Builds the process logger. Destinations, in order:
//   1. the console: coloured text to `console`, or to standard output when
//      it is empty (coloured only when standard output is a terminal), from
//      the debug level up; when `console_below_warning` is set and a sink is
//      given, only records below warning;
//   2. the sink, when one is given, for every level;
//   3. the log file, when `to_file` is set and its folder can be made (with
//      parents, mode 0755). When the home folder is unknown or the folder
//      cannot be made, the logger runs without the file and says so once on
//      the console ("log file disabled").
// The log file is opened at the first record and rotated at 10 MB; five
// compressed old files are kept, none older than 30 days.
std::shared_ptr<ILoggerAdapter> NewConfiguredLoggerAdapter(bool to_file, bool console_below_warning,
                                                           models::LogSink sink = {}, LogWriter console = {});

// "$HOME/.hollvane/logs/hollvane.log"; empty when HOME is unset or empty.
std::filesystem::path LogFilePath();

// The sink of the process logger while the diagnostics capture may not exist
// yet: records are dropped until a sink is published, then handed to it.
// Publishing and handing over are lock-free for the logging threads apart
// from the atomic load. A record logged by the published sink itself, on the
// same thread, is not handed back to it (that would recurse or deadlock).
class LogSinkSlot {
 public:
  LogSinkSlot();
  // Later records go to `sink`.
  void Publish(models::LogSink sink);
  // The function to give the logger; it stays valid after the slot is gone.
  models::LogSink Sink() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hollvane::adapters
