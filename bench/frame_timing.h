// What the frame benchmarks measure: the UI thread's CPU time per frame,
// and the spread of a phase's frames as benchmark counters. Header only.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hollvane::bench {

// CPU time of the calling thread so far, in ms.
inline double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// max_ms, p99_ms, median_ms and frames of the frame times, prefixed.
inline void ReportFrames(benchmark::State& state, std::vector<double> ms, const std::string& prefix = "") {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters[prefix + "max_ms"] = ms.back();
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "median_ms"] = at(0.5);
  state.counters[prefix + "frames"] = static_cast<double>(ms.size());
}

}  // namespace hollvane::bench
