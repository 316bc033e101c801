/*
 * Creates temporary files under random names and supplies the steps for replacing a file with one,
 * on POSIX calls. The caller sets the order: Write, SetMode and Sync need the open descriptor, so
 * they come before Close, and neither Close nor Rename syncs the data.
 */
#include "core/data/adapters/e2e/atomic_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/primitives/random.h"

namespace hollvane::adapters::e2e {
namespace {

// Owns the descriptor but not the name: destruction closes the file and leaves it on disk, so
// removing it is up to the caller.
class OsTempFile final : public ITempFile {
 public:
  OsTempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~OsTempFile() override { (void)Close(); }

  const std::string& Name() const override { return name_; }

  Error Write(std::span<const uint8_t> bytes) override {
    // write may accept fewer bytes than asked; if 100 are given and 60 taken, the loop goes on
    // with the last 40.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return PathErr("write", name_, errno);
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return Error();
  }

  Error Sync() override { return ::fsync(fd_) == 0 ? Error() : PathErr("sync", name_, errno); }

  Error SetMode(mode_t mode) override { return ::fchmod(fd_, mode) == 0 ? Error() : PathErr("chmod", name_, errno); }

  Error Close() override {
    if (fd_ < 0) return Error();
    const int rc = ::close(fd_);
    // Cleared even when close fails, so that the destructor cannot close a descriptor number that
    // has since been reused.
    fd_ = -1;
    return rc == 0 ? Error() : PathErr("close", name_, errno);
  }

 private:
  int fd_;
  std::string name_;
};

std::string RandomName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  uint8_t bytes[10];
  // A name is no secret; should the source fail, the exclusive create still
  // keeps writers apart and the next attempt draws again.
  (void)primitives::SystemRandom()->Read(bytes);
  std::string out;
  // The alphabet has 32 characters, so the low five bits index it evenly.
  for (uint8_t b : bytes) out += kAlphabet[b & 31];
  return out;
}

// The process's umask, read without changing it (umask(2) would race with
// other threads creating files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal: "0022" is read as 022.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

class OsAtomicFS final : public IAtomicFS {
 public:
  Result<std::unique_ptr<ITempFile>> CreateTemp(const std::string& folder, const std::string& pattern) override {
    const size_t star = pattern.rfind('*');
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = star == std::string::npos ? pattern + RandomName()
                                                   : pattern.substr(0, star) + RandomName() + pattern.substr(star + 1);
      std::string path = folder.empty() ? name : folder + "/" + name;
      // O_EXCL makes a taken name fail with EEXIST, the only error that leads to another attempt.
      // Mode 0600 keeps other users out until SetMode.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) return std::unique_ptr<ITempFile>(std::make_unique<OsTempFile>(fd, std::move(path)));
      if (errno != EEXIST) return PathErr("open", path, errno);
    }
    return PathErr("open", folder + "/" + pattern, EEXIST);
  }

  Error Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? Error() : PathErr("remove", path, errno);
  }

  Error Rename(const std::string& from, const std::string& to) override {
    // Both paths must be on one file system; an existing destination file is replaced atomically.
    return ::rename(from.c_str(), to.c_str()) == 0 ? Error() : PathErr("rename", from, errno);
  }

  mode_t DestinationMode(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    // For a missing or non-regular destination, umask 022 gives 0644.
    return 0666 & ~CurrentUmask();
  }
};

}  // namespace

std::shared_ptr<IAtomicFS> NewOsAtomicFS() { return std::make_shared<OsAtomicFS>(); }

}  // namespace hollvane::adapters::e2e
