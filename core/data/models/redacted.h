// Records that hold a credential, key or token mark themselves as secret.
//
// A secret record names itself with a static member
//
//   static constexpr std::string_view kRedactedName = "AuthSession";
//
// and from then on its only text form, in logs, diagnostics and anything
// else that prints values, is "models.AuthSession(redacted)". The logger
// checks this mark before it looks for any JSON form of a value, so a record
// whose JSON carries its secret (for storage or the wire) still reaches a log
// line only as its redacted text. Give such records
//
//   std::string String() const { return models::RedactedText<AuthSession>(); }
//
// so that their plain text form says the same.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace hollvane::models {

template <class T>
concept Redacted = requires {
  { T::kRedactedName } -> std::convertible_to<std::string_view>;
};

// "models.<Name>(redacted)".
inline std::string RedactedText(std::string_view name) {
  std::string out = "models.";
  out += name;
  out += "(redacted)";
  return out;
}

template <Redacted T>
std::string RedactedText() {
  return RedactedText(std::string_view(T::kRedactedName));
}

}  // namespace hollvane::models
