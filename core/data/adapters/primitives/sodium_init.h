// libsodium must be initialised once before use; every primitive over it
// calls EnsureSodium first. Internal to the primitive layer.
#pragma once

namespace hollvane::adapters::primitives {

// Initialises libsodium once per process (thread-safe); a failure stops the
// process, since nothing of libsodium may be used then.
void EnsureSodium();

}  // namespace hollvane::adapters::primitives
