// Peak-memory figures taken in a process of their own.
//
// A peak measured after other benchmarks of the same executable is no
// measure: the heap they freed is reused without touching new pages, so
// the resident peak hardly moves. A benchmark that reports a peak runs
// itself again, alone, through RunInOwnProcess; the run it starts sees
// InOwnProcess(), does the work once, and reports each figure with
// ReportToParent. Before measuring it calls StartPeakHere, which hands
// back to the system what its own preparations freed.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "bench/backup_bench_rig.h"

namespace hollvane::bench {

inline constexpr const char* kOwnProcessEnv = "HOLLVANE_BENCH_OWN_PROCESS";
inline constexpr const char* kOwnProcessTag = "own-process ";

inline bool InOwnProcess() { return std::getenv(kOwnProcessEnv) != nullptr; }

// One figure for the parent, on standard output.
inline void ReportToParent(const std::string& name, double value) {
  std::printf("%s%s %.17g\n", kOwnProcessTag, name.c_str(), value);
  std::fflush(stdout);
}

// Returns the freed heap to the system and starts the peak from the
// resident size now; false when the kernel does not let the peak be reset.
inline bool StartPeakHere() {
  malloc_trim(0);
  return ResetPeakResident();
}

// Runs this executable with only the benchmarks `filter` matches, in a
// process of its own, and returns the figures it reported; nothing when it
// could not be run or failed.
inline std::optional<std::map<std::string, double>> RunInOwnProcess(const std::string& filter) {
  char exe[PATH_MAX];
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return std::nullopt;
  exe[len] = '\0';
  const std::string command = std::string(kOwnProcessEnv) + "=1 '" + exe + "' '--benchmark_filter=" + filter + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  std::map<std::string, double> out;
  char line[512];
  const std::string tag = kOwnProcessTag;
  while (std::fgets(line, sizeof line, child) != nullptr) {
    const std::string text = line;
    if (text.compare(0, tag.size(), tag) != 0) continue;
    const std::size_t space = text.find(' ', tag.size());
    if (space == std::string::npos) continue;
    out[text.substr(tag.size(), space - tag.size())] = std::strtod(text.c_str() + space + 1, nullptr);
  }
  if (::pclose(child) != 0 || out.empty()) return std::nullopt;
  return out;
}

}  // namespace hollvane::bench
