/*
 * Turns a logging call into one LogRecord and passes it to a handler that fans it out to console,
 * sink and log file. The public methods take their caller's return address and hand it, with the
 * source location, to Log, which checks the level, builds the record and drops the handler's
 * error. NewConfiguredLoggerAdapter puts the destinations together once, at start. LogSinkSlot
 * covers a sink that appears later: its function can go to the builder first, shares its State
 * with the slot, and looks up the published sink again for every record.
 */
#include "core/data/adapters/log/logger_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/data/adapters/log/rotating_file_writer.h"
#include "core/data/models/diagnostic_event.h"

namespace hollvane::adapters {

using models::LogAttr;
using models::LogLevel;
using models::LogRecord;
using models::LogValue;

namespace {

// The address the logger call returns to, which lies in the calling code.
#define HV_CALLER_PC() \
  reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)))

// nlohmann writes NaN and infinities as null; a value holding one has no
// faithful JSON text.
hollvane::Error CheckFinite(const nlohmann::ordered_json& j) {
  // Reached for single numbers as well as for elements found by the recursion below, so a NaN deep
  // inside a list or map is found too.
  if (j.is_number_float() && !std::isfinite(j.get<double>())) {
    return errors::New("json: unsupported value: " + std::to_string(j.get<double>()));
  }
  if (j.is_structured()) {
    for (const auto& item : j) HV_RETURN_IF_ERROR(CheckFinite(item));
  }
  return hollvane::Error();
}

Result<std::string> PrettyJson(const LogValue& value) {
  HV_RETURN_IF_ERROR(CheckFinite(value.Json()));
  try {
    // dump throws on text that is not UTF-8; the catch turns that into an Error, since logging
    // calls report no exceptions for bad values.
    return value.Json().dump(2);
  } catch (const nlohmann::json::exception& e) {
    return errors::New(std::string("json: ") + e.what());
  }
}

hollvane::Error WriteStdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return errors::New("write standard output");
  // Standard output is buffered when it is not a terminal; the flush makes a line appear at once
  // there too.
  std::fflush(stdout);
  return hollvane::Error();
}

// mkdir -p with `mode` for every folder it makes.
hollvane::Error MakeDirs(const std::filesystem::path& dir, mode_t mode) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    // Grows the path part by part: /home/u/.hollvane/logs tries /, /home, /home/u and so on.
    // Folders that exist keep their mode, as EEXIST is passed over.
    partial /= part;
    if (::mkdir(partial.c_str(), mode) == 0 || errno == EEXIST) continue;
    return errors::New("create " + partial.string() + ": " + std::strerror(errno));
  }
  // EEXIST says only that the name is taken, perhaps by a plain file. In the middle of the path
  // the next mkdir fails on that; for the last part only this check notices.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return errors::New("create " + dir.string() + ": not a folder");
  }
  return hollvane::Error();
}

// The file destination, or the reason there is none.
Result<std::shared_ptr<ILogHandler>> FileHandler() {
  const std::filesystem::path path = LogFilePath();
  if (path.empty()) return errors::New("home folder unknown");
  // Private to the user, like the library beside it: the log names photos,
  // albums and people.
  HV_RETURN_IF_ERROR(MakeDirs(path.parent_path(), 0700));
  RotatingFileOptions options;
  options.path = path;
  auto writer = std::make_shared<RotatingFileWriter>(std::move(options));
  auto out = std::make_shared<LogOutput>();
  // The function holds the writer, the output holds the function and the handler holds the output,
  // so the writer lives exactly as long as something can still write to it.
  out->write = [writer](std::string_view text) { return writer->Write(text); };
  return std::shared_ptr<ILogHandler>(std::make_shared<JsonLogHandler>(out, LogLevel::kDebug));
}

}  // namespace

// ---------------------------------------------------------------------------
// LoggerAdapter

void LoggerAdapter::Log(const Context& ctx, LogLevel level, std::string_view message, const LogValue* value,
                        std::source_location where, std::uintptr_t pc) {
  // A level that no destination wants costs neither a clock read nor a copy of the message and the
  // attributes.
  if (!logger_->Enabled(level)) return;
  LogRecord record;
  record.time = std::chrono::system_clock::now();
  record.level = level;
  record.message = std::string(message);
  record.source = where;
  record.pc = pc;
  // Fields such as {{"a", 1}, {"b", 2}} become two attributes, a single value such as 5 becomes
  // "data", and a null pointer leaves the record without attributes.
  if (value != nullptr) {
    if (value->IsFields()) {
      record.attrs = value->Fields();
    } else {
      record.attrs.push_back(LogAttr{"data", *value});
    }
  }
  (void)logger_->Handle(ctx, record);
}

// The return address must be read in the public method itself. If it were inlined, the address
// would be that of the surrounding function's caller, one call too far out; read inside Log, it
// would point into this class. The same holds for the other methods below.
[[gnu::noinline]] void LoggerAdapter::Error(std::string_view message, const LogValue& value,
                                            std::source_location where) {
  Log(Context::Background(), LogLevel::kError, message, &value, where, HV_CALLER_PC());
}

[[gnu::noinline]] void LoggerAdapter::ErrorContext(const Context& ctx, std::string_view message,
                                                   const LogValue& value, std::source_location where) {
  // Marked before logging, so the sink already finds the scope reported when it gets this record.
  models::MarkDiagnosticReported(ctx);
  Log(ctx, LogLevel::kError, message, &value, where, HV_CALLER_PC());
}

[[gnu::noinline]] void LoggerAdapter::Info(std::string_view message, const LogValue& value,
                                           std::source_location where) {
  Log(Context::Background(), LogLevel::kInfo, message, &value, where, HV_CALLER_PC());
}

[[gnu::noinline]] void LoggerAdapter::Debug(std::string_view message, const LogValue& value,
                                            std::source_location where) {
  Log(Context::Background(), LogLevel::kDebug, message, &value, where, HV_CALLER_PC());
}

[[gnu::noinline]] void LoggerAdapter::Warn(std::string_view message, const LogValue& value,
                                           std::source_location where) {
  Log(Context::Background(), LogLevel::kWarn, message, &value, where, HV_CALLER_PC());
}

[[gnu::noinline]] void LoggerAdapter::Plain(std::string_view message, std::source_location where) {
  // Passed by pointer, not as null: the record then carries "data" with an empty value, whereas
  // null would leave the attribute out.
  const LogValue empty;
  Log(Context::Background(), LogLevel::kInfo, message, &empty, where, HV_CALLER_PC());
}

[[gnu::noinline]] hollvane::Error LoggerAdapter::LargeJSON(const LogValue& value, std::source_location where) {
  const std::uintptr_t pc = HV_CALLER_PC();
  Result<std::string> text = PrettyJson(value);
  if (!text.ok()) {
    const LogValue err(text.error());
    Log(Context::Background(), LogLevel::kError, "failed to marshal pretty json", &err, where, pc);
    return text.error();
  }
  // The joined text is a temporary that lives until Log returns; Log copies it into the record.
  Log(Context::Background(), LogLevel::kInfo, "data:\n" + *text, nullptr, where, pc);
  return hollvane::Error();
}

// ---------------------------------------------------------------------------
// Building the process logger

std::filesystem::path LogFilePath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::filesystem::path(home) / ".hollvane" / "logs" / "hollvane.log";
}

std::shared_ptr<ILoggerAdapter> NewConfiguredLoggerAdapter(bool to_file, bool console_below_warning,
                                                           models::LogSink sink, LogWriter console) {
  auto console_out = std::make_shared<LogOutput>();
  // Colour escapes only where a terminal shows them as colours: standard
  // output piped into a file or another program gets plain text.
  const bool colour = console ? true : ::isatty(STDOUT_FILENO) == 1;
  // The colour choice above has to come first, because this moves the writer out of console.
  console_out->write = console ? std::move(console) : LogWriter(WriteStdout);
  auto console_handler = std::make_shared<ConsoleLogHandler>(console_out, LogLevel::kDebug, colour);

  std::vector<std::shared_ptr<ILogHandler>> handlers;
  // Both conditions are needed: without a sink to take the warnings, filtering them here would
  // keep them off the console with nobody else told.
  if (console_below_warning && sink) {
    handlers.push_back(std::make_shared<BelowWarningHandler>(console_handler));
  } else {
    handlers.push_back(console_handler);
  }
  // The sink is tested here and above before it is moved; after this line it must not be read.
  if (sink) handlers.push_back(std::make_shared<LogRecordHandler>(std::move(sink)));
  if (to_file) {
    Result<std::shared_ptr<ILogHandler>> file = FileHandler();
    if (file.ok()) {
      handlers.push_back(*file);
    } else {
      // The program runs on without its log file; say so where someone may
      // see it, once, past the console's level filter.
      LogRecord record;
      record.time = std::chrono::system_clock::now();
      record.level = LogLevel::kWarn;
      record.message = "log file disabled";
      record.source = std::source_location::current();
      record.attrs.push_back(LogAttr{"err", LogValue(file.error())});
      (void)console_handler->Handle(Context::Background(), record);
    }
  }
  return std::make_shared<LoggerAdapter>(std::make_shared<MultiHandler>(std::move(handlers)));
}

// ---------------------------------------------------------------------------
// LogSinkSlot

struct LogSinkSlot::State {
  // Null until something is published. Loading it yields a shared owner, so a sink that is
  // replaced during a call stays alive until that call ends.
  std::atomic<std::shared_ptr<const models::LogSink>> sink;
};

namespace {
// Set while a sink runs on this thread. It belongs to the thread and not to a slot, so it also
// stops records that reach another slot from inside a sink.
thread_local bool in_sink = false;
}  // namespace

LogSinkSlot::LogSinkSlot() : state_(std::make_shared<State>()) {}

void LogSinkSlot::Publish(models::LogSink sink) {
  // Publishing an empty function stores null, which makes the slot drop records again.
  state_->sink.store(sink ? std::make_shared<const models::LogSink>(std::move(sink)) : nullptr);
}

models::LogSink LogSinkSlot::Sink() const {
  // Captures the state and not the slot, which is why the function outlives the slot.
  return [state = state_](const Context& ctx, const LogRecord& record) -> hollvane::Error {
    std::shared_ptr<const models::LogSink> sink = state->sink.load();
    if (!sink || in_sink) return hollvane::Error();
    // The destructor clears the flag on every way out, an exception included; a flag left set
    // would silence the sink for this thread for good. Nested use cannot clear it early, since a
    // nested record returns before the guard is made.
    struct Guard {
      Guard() { in_sink = true; }
      ~Guard() { in_sink = false; }
    } guard;
    return (*sink)(ctx, record);
  };
}

}  // namespace hollvane::adapters
