// Library sizes of the benchmarks, and their quick form.
//
// scripts/bench-check.sh runs every benchmark once to see that each still
// runs and measures; it sets HOLLVANE_BENCH_QUICK, under which the sizes
// shrink a hundredfold (to no fewer than `least`), so that the whole check
// takes minutes. The figures of a quick run mean nothing.
#pragma once

#include <algorithm>
#include <cstdlib>

namespace hollvane::bench {

inline bool QuickRun() {
  static const bool quick = std::getenv("HOLLVANE_BENCH_QUICK") != nullptr;
  return quick;
}

inline int Sized(int full, int least = 10) { return QuickRun() ? std::max(full / 100, least) : full; }

}  // namespace hollvane::bench
