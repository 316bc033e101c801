/*
 * Asks the kernel for the affinity mask with a growing set, doubling from CPU_SETSIZE while it
 * stays within 1048576 CPUs, and counts the bits set.
 */
#include "core/data/adapters/allowed_cpus.h"

#include <sched.h>

#include <cerrno>
#include <cstddef>

namespace hollvane::adapters {

int AllowedCpus() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    const int status = sched_getaffinity(0, size, set);
    // Saved at once, since CPU_FREE below may change errno before it is tested.
    const int err = errno;
    const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    // EINVAL: the kernel's mask is wider than the set.
    if (status == 0 || err != EINVAL) return count;
  }
  return 0;
}

}  // namespace hollvane::adapters
