// Log records: what the logger builds for every call and hands to each of its
// destinations (console, log file, record sink).
//
// A record carries one value per attribute as a LogValue. A LogValue is made
// from almost anything a caller logs and fixes its log form at once:
//
//   - a secret record (one marked with HV_REDACTED_TEXT, see Redacted below)
//     becomes its redacted text, and nothing else of it is kept, so no
//     destination can see its fields, whatever other forms it has;
//   - an Error becomes its message (the Error itself stays readable through
//     Err(), for callers that classify failures);
//   - texts, numbers, booleans, null, times (RFC 3339) and durations
//     (nanoseconds) become the matching JSON values;
//   - std::optional becomes null or its value; ranges become arrays;
//   - a map with text keys, or LogFields, becomes a list of attributes (at
//     the top of a logger call: one attribute per key);
//   - a record with `String()` becomes that text (records that hold secrets
//     print redacted there too);
//   - any other record with an nlohmann::json form becomes that JSON, and the
//     record itself stays readable through As<T>().
// A type with none of these forms does not compile as a log value.
//
// LogValue is immutable and cheap to copy (shared, read-only state), so
// records may be copied to several destinations and threads.
#pragma once

#include <any>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/models/redacted.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/time.h"

namespace hollvane::models {

// A record that holds a credential, key or token: HV_REDACTED_TEXT gives it
// `kRedactedText` ("models.<Name>(redacted)"), its only log form.
template <class T>
concept Redacted = requires {
  { T::kRedactedText } -> std::convertible_to<std::string_view>;
};

// Ordered from least to most severe; values between and above the named
// ones are allowed (12 and above reads as fatal to the diagnostics).
enum class LogLevel : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR"; other values as the nearest level below
// with the distance, "ERROR+4", "INFO-2".
std::string LogLevelText(LogLevel level);

struct LogAttr;
using LogFields = std::vector<LogAttr>;

class LogValue {
 public:
  // The empty value (JSON null).
  LogValue();
  // A list of attributes: logger.Info("x", {{"a", 1}, {"b", "y"}}).
  LogValue(std::initializer_list<LogAttr> fields);  // NOLINT: implicit by design
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, LogValue>)
  LogValue(const T& value);  // NOLINT: implicit by design

  bool IsNull() const;
  // True when the value is a list of attributes.
  bool IsFields() const;
  // The attributes of a list value; empty otherwise. Valid while the value lives.
  const LogFields& Fields() const;
  // The log form (for a list of attributes: an object, later keys winning).
  const nlohmann::ordered_json& Json() const;
  // The error the value was made from; no error otherwise.
  const Error& Err() const;
  // The record the value was made from, when it was kept (see the header
  // comment); null otherwise. Valid while the value lives.
  template <class T>
  const T* As() const;

  struct Impl;  // implementation detail

 private:
  template <class T>
  static std::shared_ptr<const Impl> Make(const T& value);
  static std::shared_ptr<const Impl> MakeJson(nlohmann::ordered_json json, std::any original = {});
  static std::shared_ptr<const Impl> MakeError(const Error& err);
  static std::shared_ptr<const Impl> MakeFields(LogFields fields);

  std::shared_ptr<const Impl> impl_;
};

struct LogAttr {
  std::string key;
  LogValue value;
};

// One call of the logger. Records are plain values; every destination gets
// its own copy to change.
struct LogRecord {
  Time time;
  LogLevel level = LogLevel::kInfo;
  std::string message;
  // Where the logger was called.
  std::source_location source;
  // The return address into the logging call site, for stack-based
  // diagnostics; 0 when unknown.
  std::uintptr_t pc = 0;
  std::vector<LogAttr> attrs;
};

// The record sink: receives every record of the logger. It must return at
// once and never block (the diagnostics capture drops what it cannot queue);
// the logger ignores what it returns.
using LogSink = std::function<Error(const Context& ctx, const LogRecord& record)>;

// ---------------------------------------------------------------------------
// Implementation details.

struct LogValue::Impl {
  nlohmann::ordered_json json;
  Error err;
  std::any original;
  bool is_fields = false;
  LogFields fields;
};

namespace log_value_internal {

template <class T>
concept StringLike = std::convertible_to<const T&, std::string_view>;

template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <class T>
concept MapWithTextKeys = requires {
  typename T::key_type;
  typename T::mapped_type;
} && std::convertible_to<const typename T::key_type&, std::string_view> && std::ranges::range<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept IsJson = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

template <class T>
concept HasJsonForm = std::is_constructible_v<nlohmann::json, const T&>;

std::string UnloggableText(const char* what);

}  // namespace log_value_internal

template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, LogValue>)
LogValue::LogValue(const T& value) : impl_(Make(value)) {}

template <class T>
std::shared_ptr<const LogValue::Impl> LogValue::Make(const T& value) {
  namespace lvi = log_value_internal;
  using nlohmann::ordered_json;
  if constexpr (Redacted<T>) {
    // Checked first: a secret record never contributes anything but its name.
    return MakeJson(ordered_json(std::string(std::string_view(T::kRedactedText))));
  } else if constexpr (std::same_as<T, Error>) {
    return MakeError(value);
  } else if constexpr (std::same_as<T, LogFields>) {
    return MakeFields(value);
  } else if constexpr (std::same_as<T, std::nullptr_t> || std::same_as<T, std::nullopt_t>) {
    return MakeJson(ordered_json(nullptr));
  } else if constexpr (std::same_as<T, bool>) {
    return MakeJson(ordered_json(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return MakeJson(ordered_json(value));
  } else if constexpr (std::is_enum_v<T>) {
    return MakeJson(ordered_json(static_cast<std::underlying_type_t<T>>(value)));
  } else if constexpr (lvi::StringLike<T>) {
    return MakeJson(ordered_json(std::string(std::string_view(value))));
  } else if constexpr (std::same_as<T, Time>) {
    return MakeJson(ordered_json(FormatRfc3339Nano(value)));
  } else if constexpr (lvi::IsDuration<T>::value) {
    return MakeJson(
        ordered_json(static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(value).count())));
  } else if constexpr (lvi::IsOptional<T>::value) {
    if (!value) return MakeJson(ordered_json(nullptr));
    return Make(*value);
  } else if constexpr (lvi::IsJson<T>) {
    return MakeJson(ordered_json(value));
  } else if constexpr (lvi::MapWithTextKeys<T>) {
    LogFields fields;
    for (const auto& [key, item] : value) fields.push_back(LogAttr{std::string(std::string_view(key)), LogValue(item)});
    return MakeFields(std::move(fields));
  } else if constexpr (lvi::HasString<T>) {
    return MakeJson(ordered_json(std::string(value.String())));
  } else if constexpr (std::ranges::range<T>) {
    ordered_json array = ordered_json::array();
    for (const auto& item : value) array.push_back(LogValue(item).Json());
    return MakeJson(std::move(array));
  } else if constexpr (lvi::HasJsonForm<T>) {
    try {
      ordered_json json = ordered_json(nlohmann::json(value));
      if constexpr (std::is_copy_constructible_v<T>) return MakeJson(std::move(json), std::any(value));
      return MakeJson(std::move(json));
    } catch (const std::exception& e) {
      // A broken JSON form must not take the logging call down with it.
      return MakeJson(ordered_json(lvi::UnloggableText(e.what())));
    }
  } else {
    static_assert(sizeof(T) == 0, "this type has no log form: give it String(), a JSON form or HV_REDACTED_TEXT");
  }
}

template <class T>
const T* LogValue::As() const {
  return std::any_cast<T>(&impl_->original);
}

}  // namespace hollvane::models
