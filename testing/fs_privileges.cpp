/*
 * Edits the effective capabilities of the calling thread so that file permissions bind root too,
 * and probes what is refused; the guard must be destroyed on the thread that made it.
 */
#include "testing/fs_privileges.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hollvane::testing {
namespace {

struct Caps {
  // Pid 0 means the calling thread. Version 3 spreads the capability bits over two 32-bit words,
  // hence the two data entries.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
};

bool Get(Caps& caps) { return ::syscall(SYS_capget, &caps.header, caps.data) == 0; }
bool Set(Caps& caps) { return ::syscall(SYS_capset, &caps.header, caps.data) == 0; }

constexpr unsigned kDropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

}  // namespace

WithoutFileOverride::WithoutFileOverride() {
  Caps caps;
  if (!Get(caps)) return;
  // Clears only the effective bit; the permitted one stays, which lets the destructor raise it
  // again.
  for (unsigned cap : kDropped) caps.data[cap / 32].effective &= ~(1u << (cap % 32));
  (void)Set(caps);  // without the capabilities there is nothing to drop
}

WithoutFileOverride::~WithoutFileOverride() {
  Caps caps;
  if (!Get(caps)) return;
  for (unsigned cap : kDropped) {
    // Only what the thread is permitted to have comes back.
    if (caps.data[cap / 32].permitted & (1u << (cap % 32))) caps.data[cap / 32].effective |= 1u << (cap % 32);
  }
  (void)Set(caps);
}

bool ReadRefused(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Every failure counts as refused, a missing file too, so the path must exist.
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

bool CreateRefused(const std::string& folder) {
  std::string probe = folder + "/.permission-probe";
  // O_EXCL keeps the probe from opening, and then removing, a file that was already there.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

}  // namespace hollvane::testing
