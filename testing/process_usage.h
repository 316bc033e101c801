// What this process has used so far, as the kernel counts it: its peak
// resident memory (which can be started afresh) and the bytes it has read.
// For tests that bound what an operation costs, not how long it takes.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace hollvane::testing {

// The value of `key` (a line "key: value ...") in a /proc file, or 0.
inline uint64_t ProcValue(const char* file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

// The most memory this process has had resident (VmHWM), in bytes.
inline uint64_t PeakResidentBytes() { return ProcValue("/proc/self/status", "VmHWM") * 1024; }

// Starts the peak over from what is resident now; false when the kernel
// does not allow it.
inline bool ResetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Bytes this process has read from files and pipes (read, pread and the
// like), whether or not they came from the disk.
inline uint64_t BytesReadSoFar() { return ProcValue("/proc/self/io", "rchar"); }

}  // namespace hollvane::testing
