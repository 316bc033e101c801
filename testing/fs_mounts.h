// Mount points for tests of code that must notice them. The calling thread
// gets a mount namespace of its own (changes stay invisible to the rest of
// the machine, and vanish with the test process); every mount made through
// the object is detached when it dies. Needs CAP_SYS_ADMIN: check ok() and
// skip the test without it.
#pragma once

#include <string>
#include <vector>

namespace hollvane::testing {

class PrivateMounts {
 public:
  PrivateMounts();
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool ok() const { return ok_; }
  // A fresh tmpfs of `size` ("8m", "64k") at the existing folder `path`.
  bool Tmpfs(const std::string& path, const std::string& size = "8m");
  // The folder `from` also at the existing folder `to` (same file system,
  // another mount).
  bool Bind(const std::string& from, const std::string& to);

 private:
  bool ok_ = false;
  std::vector<std::string> mounted_;  // most recent last
};

}  // namespace hollvane::testing
