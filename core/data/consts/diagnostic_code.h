// DiagnosticCode: the code of a captured diagnostic event, from a closed set.
#pragma once

#include <string>
#include <string_view>

namespace hollvane::consts {

struct DiagnosticCode {
  std::string value;
  // True only for one of the 22 known codes, compared byte for byte.
  bool Valid() const;
  friend bool operator==(const DiagnosticCode&, const DiagnosticCode&) = default;
};

// Whether `code` is one of the known diagnostic codes.
bool IsValidDiagnosticCode(std::string_view code);

}  // namespace hollvane::consts
