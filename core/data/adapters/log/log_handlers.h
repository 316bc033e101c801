// The destinations of the logger and the handlers that combine them.
//
// A handler takes records of the levels it accepts. Handlers are immutable
// once built: WithAttrs and WithGroup return new handlers and leave the old
// one as it was. Handle may be called from any thread; each destination that
// writes serialises its own writes. Records are passed by reference and never
// kept; a handler that changes a record changes its own copy.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/log_record.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

class ILogHandler : public std::enable_shared_from_this<ILogHandler> {
 public:
  virtual ~ILogHandler() = default;
  virtual bool Enabled(models::LogLevel level) const = 0;
  virtual Error Handle(const Context& ctx, const models::LogRecord& record) = 0;
  // A handler whose records carry `attrs` before their own, inside the
  // groups opened so far.
  virtual std::shared_ptr<ILogHandler> WithAttrs(std::vector<models::LogAttr> attrs) = 0;
  // A handler whose later attributes are nested in the group `name`; an
  // empty name gives this handler itself.
  virtual std::shared_ptr<ILogHandler> WithGroup(std::string_view name) = 0;
};

// Where a text destination writes; called under the destination's lock.
// An error is dropped by the logger.
using LogWriter = std::function<Error(std::string_view text)>;

// The attributes and groups that WithAttrs and WithGroup gathered.
class LogAttrScope {
 public:
  LogAttrScope WithAttrs(std::vector<models::LogAttr> attrs) const;
  LogAttrScope WithGroup(std::string_view name) const;
  // The gathered attributes followed by `attrs` nested in the open groups.
  std::vector<models::LogAttr> Resolve(const std::vector<models::LogAttr>& attrs) const;
  bool empty() const { return attrs_.empty() && groups_.empty(); }

 private:
  // Innermost group last: each group, from the innermost outwards, turns the
  // attributes so far into the members of one attribute named after it.
  std::vector<models::LogAttr> Nest(std::vector<models::LogAttr> attrs) const;

  std::vector<models::LogAttr> attrs_;  // already nested
  std::vector<std::string> groups_;     // outermost first
};

// Sends each record to every handler that takes its level, in order; their
// errors are ignored.
class MultiHandler final : public ILogHandler {
 public:
  explicit MultiHandler(std::vector<std::shared_ptr<ILogHandler>> handlers) : handlers_(std::move(handlers)) {}
  bool Enabled(models::LogLevel level) const override;
  Error Handle(const Context& ctx, const models::LogRecord& record) override;
  std::shared_ptr<ILogHandler> WithAttrs(std::vector<models::LogAttr> attrs) override;
  std::shared_ptr<ILogHandler> WithGroup(std::string_view name) override;

 private:
  const std::vector<std::shared_ptr<ILogHandler>> handlers_;
};

// Passes on only records below warning level.
class BelowWarningHandler final : public ILogHandler {
 public:
  explicit BelowWarningHandler(std::shared_ptr<ILogHandler> inner) : inner_(std::move(inner)) {}
  bool Enabled(models::LogLevel level) const override;
  Error Handle(const Context& ctx, const models::LogRecord& record) override;
  std::shared_ptr<ILogHandler> WithAttrs(std::vector<models::LogAttr> attrs) override;
  std::shared_ptr<ILogHandler> WithGroup(std::string_view name) override;

 private:
  const std::shared_ptr<ILogHandler> inner_;
};

// Hands every record, of every level, to the record sink with the handler's
// own attributes first and the record's nested in the open groups.
class LogRecordHandler final : public ILogHandler {
 public:
  explicit LogRecordHandler(models::LogSink sink, LogAttrScope scope = {})
      : handle_(std::move(sink)), scope_(std::move(scope)) {}
  bool Enabled(models::LogLevel) const override { return true; }
  Error Handle(const Context& ctx, const models::LogRecord& record) override;
  std::shared_ptr<ILogHandler> WithAttrs(std::vector<models::LogAttr> attrs) override;
  std::shared_ptr<ILogHandler> WithGroup(std::string_view name) override;

 private:
  const models::LogSink handle_;
  const LogAttrScope scope_;
};

// Shared by a destination and every handler derived from it.
struct LogOutput {
  std::mutex mu;
  LogWriter write;  // guarded by mu
};

// One JSON object per line: "time" (RFC 3339 with fraction and zone),
// "level", "msg", then the attributes in order (groups as nested objects).
// Text that is not valid UTF-8 is written with replacement characters.
class JsonLogHandler final : public ILogHandler {
 public:
  JsonLogHandler(std::shared_ptr<LogOutput> out, models::LogLevel min, LogAttrScope scope = {})
      : out_(std::move(out)), min_(min), scope_(std::move(scope)) {}
  bool Enabled(models::LogLevel level) const override { return level >= min_; }
  Error Handle(const Context& ctx, const models::LogRecord& record) override;
  std::shared_ptr<ILogHandler> WithAttrs(std::vector<models::LogAttr> attrs) override;
  std::shared_ptr<ILogHandler> WithGroup(std::string_view name) override;

  // The line for `record` with its attributes already resolved, with "\n".
  static std::string Format(const models::LogRecord& record, const std::vector<models::LogAttr>& attrs);

 private:
  const std::shared_ptr<LogOutput> out_;
  const models::LogLevel min_;
  const LogAttrScope scope_;
};

// Text for a terminal: "3:04PM INF message key=value ...", time in the
// local zone, level labels DBG, INF, WRN, ERR; group members as
// "group.key=value". With `colour`, the labels are coloured, the time and
// keys dimmed and error values red (ANSI escapes, which only a terminal
// reads as colours).
class ConsoleLogHandler final : public ILogHandler {
 public:
  ConsoleLogHandler(std::shared_ptr<LogOutput> out, models::LogLevel min, bool colour, LogAttrScope scope = {})
      : out_(std::move(out)), min_(min), colour_(colour), scope_(std::move(scope)) {}
  bool Enabled(models::LogLevel level) const override { return level >= min_; }
  Error Handle(const Context& ctx, const models::LogRecord& record) override;
  std::shared_ptr<ILogHandler> WithAttrs(std::vector<models::LogAttr> attrs) override;
  std::shared_ptr<ILogHandler> WithGroup(std::string_view name) override;

  static std::string Format(const models::LogRecord& record, const std::vector<models::LogAttr>& attrs, bool colour);

 private:
  const std::shared_ptr<LogOutput> out_;
  const models::LogLevel min_;
  const bool colour_;
  const LogAttrScope scope_;
};

}  // namespace hollvane::adapters
