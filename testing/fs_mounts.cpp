/*
 * Moves the calling thread into its own mount namespace, records each mount that succeeds and
 * detaches them in the destructor, which must run on that same thread.
 */
#include "testing/fs_mounts.h"

#include <sched.h>
#include <sys/mount.h>

namespace hollvane::testing {

PrivateMounts::PrivateMounts() {
  // ok_ stays false, and Tmpfs and Bind then refuse without mounting.
  if (::unshare(CLONE_NEWNS) != 0) return;
  // Without this, mounts made here would still travel to the shared parent.
  ok_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

PrivateMounts::~PrivateMounts() {
  // Newest first, since a later mount may lie inside an earlier one.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) (void)::umount2(it->c_str(), MNT_DETACH);
}

bool PrivateMounts::Tmpfs(const std::string& path, const std::string& size) {
  const std::string options = "size=" + size;
  if (!ok_ || ::mount("hollvane-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
  mounted_.push_back(path);
  return true;
}

bool PrivateMounts::Bind(const std::string& from, const std::string& to) {
  if (!ok_ || ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  mounted_.push_back(to);
  return true;
}

}  // namespace hollvane::testing
