#include "core/data/models/patterns.h"

namespace hollvane::models::patterns {

// Each pattern lives in a function-local static, so a caller from another
// file's start-up code never sees it unbuilt.
const std::regex& AppVersion() {
  static const std::regex re(R"(^(?:0|[1-9][0-9]{0,8})\.(?:0|[1-9][0-9]{0,8})\.(?:0|[1-9][0-9]{0,8})$)");
  return re;
}
const std::regex& TypedDay() {
  static const std::regex re(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})$)");
  return re;
}
const std::regex& TypedMonth() {
  static const std::regex re(R"(^(\d{1,2})\.(\d{4})$)");
  return re;
}
const std::regex& TypedYear() {
  static const std::regex re(R"(^\d{4}$)");
  return re;
}
const std::regex& StoredPartialDate() {
  static const std::regex re(R"(^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?$)");
  return re;
}
const std::regex& PublicName() {
  static const std::regex re(R"(^[A-Za-z0-9](?:[A-Za-z0-9]|[._][A-Za-z0-9])*$)");
  return re;
}

namespace {
// Builds every pattern while the program starts: a pattern that does not
// compile throws here and ends the program before main.
[[maybe_unused]] const bool kCompiled =
    (AppVersion(), TypedDay(), TypedMonth(), TypedYear(), StoredPartialDate(), PublicName(), true);
}  // namespace

}  // namespace hollvane::models::patterns
