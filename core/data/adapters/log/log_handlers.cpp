/*
 * Passes log records to a sink or writes them as JSON lines or console text, and combines such
 * handlers by fan-out and by level. Each deriving call builds a new handler with an extended
 * LogAttrScope; Handle resolves that scope with the record's own attributes before passing on or
 * formatting the result. Text handlers derived from one another share one LogOutput, whose mutex
 * keeps their lines whole. MultiHandler and BelowWarningHandler hold no scope and derive the
 * handlers inside them instead.
 */
#include "core/data/adapters/log/log_handlers.h"

#include <time.h>

#include <cstdio>

namespace hollvane::adapters {

using models::LogAttr;
using models::LogLevel;
using models::LogRecord;
using models::LogValue;

// ---------------------------------------------------------------------------
// Attribute scope

LogAttrScope LogAttrScope::WithAttrs(std::vector<LogAttr> attrs) const {
  LogAttrScope next = *this;
  // Nested now, in the groups open at this moment, so groups opened later do not touch these
  // attributes. For example a=1, then group g, then b=2 gives a=1 and g{b=2}.
  for (LogAttr& attr : Nest(std::move(attrs))) next.attrs_.push_back(std::move(attr));
  return next;
}

// Does not test for an empty name; the handlers that own a scope return themselves before they get
// here.
LogAttrScope LogAttrScope::WithGroup(std::string_view name) const {
  LogAttrScope next = *this;
  next.groups_.emplace_back(name);
  return next;
}

// Groups are not merged: with g{b=2} gathered and c=3 in the record, the result holds g twice,
// once with b and once with c. With an open group, a record without attributes still gets an
// attribute for that group.
std::vector<LogAttr> LogAttrScope::Resolve(const std::vector<LogAttr>& attrs) const {
  if (empty()) return attrs;
  std::vector<LogAttr> out = attrs_;
  for (LogAttr& attr : Nest(attrs)) out.push_back(std::move(attr));
  return out;
}

std::vector<LogAttr> LogAttrScope::Nest(std::vector<LogAttr> attrs) const {
  // Starts at the innermost group: for groups a, b and the attribute x=1, the first pass makes
  // b{x=1} and the second a{b{x=1}}.
  for (auto group = groups_.rbegin(); group != groups_.rend(); ++group) {
    std::vector<LogAttr> wrapped;
    wrapped.push_back(LogAttr{*group, LogValue(std::move(attrs))});
    attrs = std::move(wrapped);
  }
  return attrs;
}

// ---------------------------------------------------------------------------
// Fan-out and filter

bool MultiHandler::Enabled(LogLevel level) const {
  for (const auto& h : handlers_) {
    if (h->Enabled(level)) return true;
  }
  return false;
}

// Asks each handler for the level again, because Enabled is true as soon as one of them takes it.
Error MultiHandler::Handle(const Context& ctx, const LogRecord& record) {
  for (const auto& h : handlers_) {
    // A failing destination must not keep the record from the others, and
    // the caller of the logger has nothing to do about it.
    if (h->Enabled(record.level)) (void)h->Handle(ctx, record);
  }
  return Error();
}

std::shared_ptr<ILogHandler> MultiHandler::WithAttrs(std::vector<LogAttr> attrs) {
  std::vector<std::shared_ptr<ILogHandler>> next;
  // Passed as a copy each time, not moved, since every handler needs the full list.
  for (const auto& h : handlers_) next.push_back(h->WithAttrs(attrs));
  return std::make_shared<MultiHandler>(std::move(next));
}

std::shared_ptr<ILogHandler> MultiHandler::WithGroup(std::string_view name) {
  std::vector<std::shared_ptr<ILogHandler>> next;
  for (const auto& h : handlers_) next.push_back(h->WithGroup(name));
  return std::make_shared<MultiHandler>(std::move(next));
}

bool BelowWarningHandler::Enabled(LogLevel level) const {
  return level < LogLevel::kWarn && inner_->Enabled(level);
}

// Does not test the level itself; it relies on the caller having asked Enabled first, as
// MultiHandler does.
Error BelowWarningHandler::Handle(const Context& ctx, const LogRecord& record) { return inner_->Handle(ctx, record); }

// Wrapped again, so that the derived handler keeps the level limit.
std::shared_ptr<ILogHandler> BelowWarningHandler::WithAttrs(std::vector<LogAttr> attrs) {
  return std::make_shared<BelowWarningHandler>(inner_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<ILogHandler> BelowWarningHandler::WithGroup(std::string_view name) {
  return std::make_shared<BelowWarningHandler>(inner_->WithGroup(name));
}

// ---------------------------------------------------------------------------
// Record sink

Error LogRecordHandler::Handle(const Context& ctx, const LogRecord& record) {
  // Copied field by field so the caller's record stays unchanged; a field added to LogRecord must
  // be added here too, or the sink will not see it.
  LogRecord copy;
  copy.time = record.time;
  copy.level = record.level;
  copy.message = record.message;
  copy.source = record.source;
  copy.pc = record.pc;
  copy.attrs = scope_.Resolve(record.attrs);
  return handle_(ctx, copy);
}

std::shared_ptr<ILogHandler> LogRecordHandler::WithAttrs(std::vector<LogAttr> attrs) {
  return std::make_shared<LogRecordHandler>(handle_, scope_.WithAttrs(std::move(attrs)));
}

std::shared_ptr<ILogHandler> LogRecordHandler::WithGroup(std::string_view name) {
  // shared_from_this needs the handler to be owned by a shared_ptr; on any other it throws
  // std::bad_weak_ptr.
  if (name.empty()) return shared_from_this();
  return std::make_shared<LogRecordHandler>(handle_, scope_.WithGroup(name));
}

// ---------------------------------------------------------------------------
// Text forms

namespace {

struct LocalClock {
  struct tm tm {};
  long nanos = 0;
};

LocalClock ToLocal(Time t) {
  LocalClock out;
  const auto since = t.time_since_epoch();
  // Rounds down rather than towards zero, so that times before 1970 keep a fraction that is not
  // negative: -0.25 s becomes second -1 and 750000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  out.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  const time_t tt = static_cast<time_t>(secs.count());
  // The reentrant form, because handlers format on any thread and localtime shares one static
  // result.
  localtime_r(&tt, &out.tm);
  return out;
}

// "2024-03-05T07:08:09.123+01:00": local time, fraction without trailing
// zeros, the zone's offset ("Z" for UTC).
std::string Rfc3339Local(Time t) {
  LocalClock lc = ToLocal(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lc.tm.tm_year + 1900, lc.tm.tm_mon + 1,
                lc.tm.tm_mday, lc.tm.tm_hour, lc.tm.tm_min, lc.tm.tm_sec);
  std::string out = buf;
  // 123 ms is first written as ".123000000" and then cut to ".123". The loop stops before the dot
  // because a fraction above zero has at least one other digit.
  if (lc.nanos > 0) {
    std::snprintf(buf, sizeof buf, ".%09ld", lc.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const long offset = lc.tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign is written apart, so the divisions work on a positive number: -12600 s gives 3 hours
  // and 30 minutes, "-03:30".
  const long abs = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600, (abs / 60) % 60);
  return out + buf;
}

// "3:04PM".
std::string Clock12(Time t) {
  LocalClock lc = ToLocal(t);
  // Hours 0 and 12 both leave 0 and are shown as 12, so 00:05 is "12:05AM" and 12:05 is "12:05PM".
  int hour = lc.tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d%s", hour, lc.tm.tm_min, lc.tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

// The library's default is to throw on text that is not UTF-8; with replace, a bad string cannot
// make logging throw for that reason.
std::string DumpJson(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Groups are written from their attribute lists, so repeated keys survive
// as they do in the record.
void AppendJsonValue(std::string& out, const LogValue& value);

// `leading_comma` is true when members were already written to the same object, and false right
// after an opening brace.
void AppendJsonMembers(std::string& out, const std::vector<LogAttr>& attrs, bool leading_comma) {
  bool comma = leading_comma;
  for (const LogAttr& attr : attrs) {
    if (comma) out += ',';
    comma = true;
    out += DumpJson(attr.key);
    out += ':';
    AppendJsonValue(out, attr.value);
  }
}

void AppendJsonValue(std::string& out, const LogValue& value) {
  if (!value.IsFields()) {
    out += DumpJson(value.Json());
    return;
  }
  out += '{';
  AppendJsonMembers(out, value.Fields(), false);
  out += '}';
}

// The ANSI escapes of the console's colours; all empty without colour.
struct ConsoleColours {
  const char* reset = "";
  const char* dim = "";
  const char* red = "";
  const char* yellow = "";
  const char* green = "";
};
ConsoleColours ColoursFor(bool colour) {
  if (!colour) return {};
  // The values follow the field order of ConsoleColours: reset, dim, red, yellow, green.
  return {"\x1b[0m", "\x1b[2m", "\x1b[91m", "\x1b[93m", "\x1b[92m"};
}

// Tests from the highest level down, so a level between two named ones takes the label of the
// lower. The colour goes out through `colour`, the label is returned.
const char* LevelLabel(LogLevel level, const ConsoleColours& c, const char** colour) {
  if (level >= LogLevel::kError) {
    *colour = c.red;
    return "ERR";
  }
  if (level >= LogLevel::kWarn) {
    *colour = c.yellow;
    return "WRN";
  }
  if (level >= LogLevel::kInfo) {
    *colour = c.green;
    return "INF";
  }
  *colour = c.dim;
  return "DBG";
}

bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  // Read as unsigned char, so bytes of multi-byte UTF-8 text are 0x80 or more and do not count as
  // control characters; accented words stay unquoted.
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

std::string ConsoleText(const LogValue& value) {
  const nlohmann::ordered_json& j = value.Json();
  if (value.IsNull()) return "<nil>";
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    // Quoting through JSON also escapes line breaks inside the value, which keeps it on one line.
    return NeedsQuotes(s) ? DumpJson(j) : s;
  }
  return DumpJson(j);
}

void AppendConsoleAttrs(std::string& out, const std::vector<LogAttr>& attrs, const std::string& prefix,
                        const ConsoleColours& c) {
  for (const LogAttr& attr : attrs) {
    // A member status of the group http gets the key "http.status". A group writes nothing of its
    // own, so an empty one leaves no trace in the line.
    const std::string key = prefix + attr.key;
    if (attr.value.IsFields()) {
      AppendConsoleAttrs(out, attr.value.Fields(), key + ".", c);
      continue;
    }
    out += ' ';
    out += c.dim;
    out += key;
    out += '=';
    out += c.reset;
    if (attr.value.Err()) {
      out += c.red;
      out += ConsoleText(attr.value);
      out += c.reset;
    } else {
      out += ConsoleText(attr.value);
    }
  }
}

Error WriteLocked(LogOutput& out, const std::string& text) {
  std::lock_guard<std::mutex> lock(out.mu);
  // Tested under the lock, which guards `write` as well. Without a writer the text is dropped and
  // the call succeeds.
  if (!out.write) return Error();
  return out.write(text);
}

}  // namespace

// Joined by hand rather than through a JSON object, so an attribute that is also called "msg" is
// added as a second member and does not replace the message.
std::string JsonLogHandler::Format(const LogRecord& record, const std::vector<LogAttr>& attrs) {
  std::string line = "{\"time\":";
  line += DumpJson(Rfc3339Local(record.time));
  line += ",\"level\":";
  line += DumpJson(models::LogLevelText(record.level));
  line += ",\"msg\":";
  line += DumpJson(record.message);
  AppendJsonMembers(line, attrs, true);
  line += "}\n";
  return line;
}

Error JsonLogHandler::Handle(const Context&, const LogRecord& record) {
  // The line is complete before WriteLocked takes the lock, so threads wait for each other only
  // while writing.
  return WriteLocked(*out_, Format(record, scope_.Resolve(record.attrs)));
}

std::shared_ptr<ILogHandler> JsonLogHandler::WithAttrs(std::vector<LogAttr> attrs) {
  // Hands on the same out_, and with it the mutex, so old and new handler still take turns.
  return std::make_shared<JsonLogHandler>(out_, min_, scope_.WithAttrs(std::move(attrs)));
}

std::shared_ptr<ILogHandler> JsonLogHandler::WithGroup(std::string_view name) {
  if (name.empty()) return shared_from_this();
  return std::make_shared<JsonLogHandler>(out_, min_, scope_.WithGroup(name));
}

std::string ConsoleLogHandler::Format(const LogRecord& record, const std::vector<LogAttr>& attrs, bool colour) {
  // Without colour the escapes are empty strings, so the same steps give plain text such as
  // "3:04PM INF started port=80".
  const ConsoleColours c = ColoursFor(colour);
  const char* level_colour = "";
  const char* label = LevelLabel(record.level, c, &level_colour);
  std::string line = c.dim;
  line += Clock12(record.time);
  line += c.reset;
  line += ' ';
  line += level_colour;
  line += label;
  line += c.reset;
  line += ' ';
  line += record.message;
  AppendConsoleAttrs(line, attrs, "", c);
  line += '\n';
  return line;
}

Error ConsoleLogHandler::Handle(const Context&, const LogRecord& record) {
  return WriteLocked(*out_, Format(record, scope_.Resolve(record.attrs), colour_));
}

std::shared_ptr<ILogHandler> ConsoleLogHandler::WithAttrs(std::vector<LogAttr> attrs) {
  return std::make_shared<ConsoleLogHandler>(out_, min_, colour_, scope_.WithAttrs(std::move(attrs)));
}

std::shared_ptr<ILogHandler> ConsoleLogHandler::WithGroup(std::string_view name) {
  if (name.empty()) return shared_from_this();
  return std::make_shared<ConsoleLogHandler>(out_, min_, colour_, scope_.WithGroup(name));
}

}  // namespace hollvane::adapters
