// How many CPUs this process may run on: its affinity mask (taskset, a
// cgroup's cpuset), not the machine's count, which is what the thread
// pools of the program and its libraries are sized by.
#pragma once

namespace hollvane::adapters {

// The number of CPUs in the affinity mask, however many the machine has;
// 0 when the mask cannot be read.
int AllowedCpus();

}  // namespace hollvane::adapters
