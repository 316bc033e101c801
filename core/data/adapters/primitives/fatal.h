// Stops the process for a failure that leaves no safe way on: a random
// source that ran dry, or a library refusing inputs whose sizes it always
// takes. The message goes to standard error; it never holds key material.
#pragma once

#include <string_view>

namespace hollvane::adapters::primitives {

[[noreturn]] void Fatal(std::string_view message);

}  // namespace hollvane::adapters::primitives
