#include "core/data/models/log_record.h"

namespace hollvane::models {

std::string LogLevelText(LogLevel level) {
  const int value = static_cast<int>(level);
  struct Named {
    int value;
    const char* text;
  };
  // Highest first: a level reads as the nearest named level at or below it.
  static constexpr Named kNamed[] = {{8, "ERROR"}, {4, "WARN"}, {0, "INFO"}, {-4, "DEBUG"}};
  for (const Named& named : kNamed) {
    if (value >= named.value) {
      if (value == named.value) return named.text;
      return std::string(named.text) + "+" + std::to_string(value - named.value);
    }
  }
  return "DEBUG" + std::to_string(value + 4);
}

namespace {

// Shared by every empty value; never destroyed, so values in static
// objects stay valid at exit.
const std::shared_ptr<const LogValue::Impl>& NullImpl() {
  static const auto* impl = new std::shared_ptr<const LogValue::Impl>(std::make_shared<LogValue::Impl>());
  return *impl;
}

}  // namespace

namespace log_value_internal {

std::string UnloggableText(const char* what) { return std::string("!unloggable value: ") + what; }

}  // namespace log_value_internal

LogValue::LogValue() : impl_(NullImpl()) {}

LogValue::LogValue(std::initializer_list<LogAttr> fields) : impl_(MakeFields(LogFields(fields))) {}

bool LogValue::IsNull() const { return !impl_->is_fields && impl_->json.is_null(); }
bool LogValue::IsFields() const { return impl_->is_fields; }
const LogFields& LogValue::Fields() const { return impl_->fields; }
const nlohmann::ordered_json& LogValue::Json() const { return impl_->json; }
const Error& LogValue::Err() const { return impl_->err; }

std::shared_ptr<const LogValue::Impl> LogValue::MakeJson(nlohmann::ordered_json json, std::any original) {
  auto impl = std::make_shared<Impl>();
  impl->json = std::move(json);
  impl->original = std::move(original);
  return impl;
}

std::shared_ptr<const LogValue::Impl> LogValue::MakeError(const Error& err) {
  auto impl = std::make_shared<Impl>();
  // No error logs as null, as an absent value would.
  if (err) impl->json = err.Message();
  impl->err = err;
  return impl;
}

std::shared_ptr<const LogValue::Impl> LogValue::MakeFields(LogFields fields) {
  auto impl = std::make_shared<Impl>();
  impl->is_fields = true;
  impl->json = nlohmann::ordered_json::object();
  for (const LogAttr& attr : fields) impl->json[attr.key] = attr.value.Json();
  impl->fields = std::move(fields);
  return impl;
}

}  // namespace hollvane::models
