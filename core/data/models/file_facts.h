// The cheap facts of a file's status that tell a rescan its content may have
// changed, as rsync and photo managers compare them. A plain value.
#pragma once

#include <cstdint>

namespace hollvane::models {

struct FileFacts {
  std::int64_t Size = -1;       // bytes; -1 while not known
  std::int64_t ModifiedNs = 0;  // modification time, nanoseconds since the Unix epoch
  // Inode change time, the same way; 0 while not known (rows recorded before
  // it was kept). Unlike the modification time no user tool can set it, so
  // an edit that puts the modification time back still shows here.
  std::int64_t ChangedNs = 0;

  bool Known() const { return Size >= 0; }
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

}  // namespace hollvane::models
