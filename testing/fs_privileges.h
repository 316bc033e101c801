// Tests of unreadable files and folders need permissions that bite. Root
// (as in many containers) passes every permission check through its
// capabilities; this drops the ones that override file permissions from the
// calling thread while the object lives, and gives them back afterwards.
#pragma once

#include <string>

namespace hollvane::testing {

class WithoutFileOverride {
 public:
  WithoutFileOverride();
  ~WithoutFileOverride();
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;
};

// True when opening `path` for reading is refused for the calling thread
// (check after chmod, inside a WithoutFileOverride).
bool ReadRefused(const std::string& path);
// True when creating a file in `folder` is refused for the calling thread.
bool CreateRefused(const std::string& folder);

}  // namespace hollvane::testing
