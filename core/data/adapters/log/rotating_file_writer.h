// A log file that rotates itself.
//
// The file is opened (created with mode 0600, appended to) at the first
// write. Before a write that would take it past `max_bytes` it is renamed to
// "<stem>-<UTC time>.log" beside itself, e.g.
// "hollvane-2024-03-05T07-08-09.123.log", and a new file is started; a single
// write larger than the limit still goes whole into a fresh file. Rotated
// files are compressed with gzip ("<name>.gz", the plain file removed once the
// compressed one is complete), at most `max_backups` of them are kept, and
// those rotated longer than `max_age` ago are removed; the age is read from
// the time in the name.
//
// Thread safety: every operation may be called from any thread; writes and
// rotation are serialised by one lock, and the compression and pruning that
// follow a rotation run under a second lock, so other writers are not held up
// by them. The caller that triggered the rotation does that work before its
// write call returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/lib/error.h"
#include "core/lib/time.h"

namespace hollvane::adapters {

struct RotatingFileOptions {
  std::filesystem::path path;
  int64_t max_bytes = 10 * 1024 * 1024;
  int max_backups = 5;
  std::chrono::hours max_age{30 * 24};
  bool compress = true;
  // The clock for rotation names and ages; the system clock when empty.
  std::function<Time()> now;
};

class RotatingFileWriter {
 public:
  explicit RotatingFileWriter(RotatingFileOptions options);
  ~RotatingFileWriter();
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  // Appends `data` whole, rotating first when it would not fit.
  Error Write(std::string_view data);
  // Closes the file; the next write opens it again.
  Error Close();

 private:
  Error OpenLocked(size_t incoming);
  Error RotateLocked();
  // Compresses rotated files and removes those beyond the count or the age.
  void Mill();
  Time Now() const;

  const RotatingFileOptions options_;
  std::mutex mu_;  // guards fd_, size_ and rotated_
  int fd_ = -1;
  int64_t size_ = 0;
  bool rotated_ = false;  // a rotation happened and Mill has not run since
  std::mutex mill_mu_;   // serialises Mill
};

}  // namespace hollvane::adapters
