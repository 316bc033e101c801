/*
 * Function-local static, so the first caller runs sodium_init; 0 and 1 (already initialised) pass,
 * -1 is fatal.
 */
#include "core/data/adapters/primitives/sodium_init.h"

#include <sodium.h>

#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::primitives {

void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) Fatal("libsodium could not be initialised");
}

}  // namespace hollvane::adapters::primitives
