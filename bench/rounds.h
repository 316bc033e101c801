// Rounds of a measurement and their summary: the median beside the range,
// so that a figure on a shared machine shows how far it moved.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace hollvane::bench {

struct Rounds {
  std::vector<double> values;

  void Add(double v) { values.push_back(v); }
  double At(double q) const {
    if (values.empty()) return 0;
    std::vector<double> s = values;
    std::sort(s.begin(), s.end());
    return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1) + 0.5)];
  }
  double Median() const { return At(0.5); }
  double Min() const { return At(0); }
  double Max() const { return At(1); }
  // "1.23 (1.20-1.31)", each scaled by `unit`.
  std::string Text(double unit = 1, const char* format = "%.3g") const {
    char buf[96];
    const std::string f = std::string(format) + " (" + format + "-" + format + ")";
    std::snprintf(buf, sizeof buf, f.c_str(), Median() * unit, Min() * unit, Max() * unit);
    return buf;
  }
  // <name>, <name>_min, <name>_max as counters.
  void Report(benchmark::State& state, const std::string& name, double unit = 1) const {
    state.counters[name] = Median() * unit;
    state.counters[name + "_min"] = Min() * unit;
    state.counters[name + "_max"] = Max() * unit;
  }
};

// Seconds `step` took.
template <typename Step>
double Seconds(Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace hollvane::bench
