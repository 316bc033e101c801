// The fixed text forms of records that hold credentials, keys or tokens.
//
// HV_REDACTED_TEXT(Name) inside a record gives it `String()` and `GoString()`
// (the plain and the detailed text form) and an `operator<<`, all of which
// answer "models.<Name>(redacted)" whatever the record holds. These records
// have no other text form and no implicit JSON conversion, so no log or
// stream path can print their fields.
#pragma once

#include <ostream>
#include <string>

#define HV_REDACTED_TEXT(Name)                                                      \
  static constexpr const char* kRedactedText = "models." #Name "(redacted)";        \
  std::string String() const { return kRedactedText; }                             \
  std::string GoString() const { return kRedactedText; }                           \
  friend std::ostream& operator<<(std::ostream& out, const Name&) {                 \
    return out << kRedactedText;                                                    \
  }
