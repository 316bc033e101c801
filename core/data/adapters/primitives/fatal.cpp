/*
 * Writes the message to standard error and aborts; the explicit length is needed because a
 * string_view need not be zero-terminated.
 */
#include "core/data/adapters/primitives/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace hollvane::adapters::primitives {

void Fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace hollvane::adapters::primitives
