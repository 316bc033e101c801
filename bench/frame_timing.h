// What the frame benchmarks measure: the UI thread's CPU time per frame of
// a headless window paced at 60 Hz, the frames until something has loaded,
// and the spread of a phase's frames as benchmark counters. Header only.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/ui_kit_harness.h"

namespace hollvane::bench {

// The window host's frame period: 60 Hz.
inline constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// CPU time of the calling thread so far, in ms.
inline double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall time since `t`, in ms.
inline double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Draws a harness's frames paced like the window host: each frame waits for
// its turn, runs what the UI loop holds, then draws.
class FramePacer {
 public:
  explicit FramePacer(testing::KitHarness& h) : h_(h) {}

  // The next frame is due now.
  void Start() { next_ = std::chrono::steady_clock::now(); }
  // One paced frame with the pointer at `at` and the wheel turned by
  // `wheel`; returns the UI thread's CPU time in ms.
  double Frame(ImVec2 at, float wheel = 0) {
    std::this_thread::sleep_until(next_);
    next_ = std::max(next_ + kFramePeriod, std::chrono::steady_clock::now());
    const double start = ThreadCpuMs();
    const auto wall = std::chrono::steady_clock::now();
    h_.Loop().Advance(std::chrono::microseconds(kFramePeriod));
    h_.Ui().MoveMouse(at);
    ImGui::GetIO().MouseWheel = wheel;
    h_.Frame();
    last_wall_ms_ = MsSince(wall);
    return ThreadCpuMs() - start;
  }
  // The wall time of the last frame: CPU time plus what it waited for.
  double LastWallMs() const { return last_wall_ms_; }

 private:
  testing::KitHarness& h_;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
  double last_wall_ms_ = 0;
};

// How a load went: the frames until it was there (the one that started it
// included) and the wall time until then.
struct LoadFrames {
  bool loaded = false;
  int frames = 0;
  double ms = 0;
};

// Draws `frame()` until `loaded()`, at most `limit` frames; each frame's
// time goes to `ms` when given.
template <typename Frame, typename Loaded>
LoadFrames FramesUntilLoaded(Frame frame, Loaded loaded, int limit, std::vector<double>* ms) {
  const auto start = std::chrono::steady_clock::now();
  LoadFrames out;
  do {
    const double t = frame();
    if (ms) ms->push_back(t);
  } while (++out.frames < limit && !loaded());
  out.ms = MsSince(start);
  out.loaded = loaded();
  return out;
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
