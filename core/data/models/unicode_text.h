// Small Unicode text helpers of the records package.
#pragma once

#include <string>
#include <string_view>

namespace hollvane::models::unicode_text {

// Without leading and trailing white space (the Unicode White_Space set).
std::string_view TrimSpace(std::string_view text);
// Lower case by the simple Unicode mapping of each code point; bytes that are
// not valid UTF-8 become U+FFFD.
std::string ToLower(std::string_view text);

}  // namespace hollvane::models::unicode_text
