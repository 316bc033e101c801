#include "testing/db_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace hollvane::testing {

void DbTestLog::Info(std::string_view message, const nlohmann::json& value) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back({"INFO", std::string(message), value});
}

void DbTestLog::Error(std::string_view message, const nlohmann::json& value) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back({"ERROR", std::string(message), value});
}

std::vector<DbLogRecord> DbTestLog::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

const DbLogRecord* DbTestLog::Find(std::string_view message) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const DbLogRecord& r : records_) {
    if (r.message == message) return &r;
  }
  return nullptr;
}

namespace {

Error Errno(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

}  // namespace

Result<std::string> DbTestFiles::CanonicalFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return errors::New(ec.message());
  fs::path resolved = fs::canonical(abs, ec);
  if (!ec) return resolved.string();
  if (ec != std::errc::no_such_file_or_directory) return errors::New(ec.message());
  fs::path parent = fs::canonical(abs.parent_path(), ec);
  if (ec) return errors::New(ec.message());
  return (parent / abs.filename()).string();
}

Result<adapters::FileRecheck> DbTestFiles::CheckLockTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return adapters::FileRecheck();
    return Errno("lstat " + path);
  }
  if (!S_ISREG(st.st_mode)) return errors::New("lock target must be a regular file");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Errno("open " + path);
  struct stat open_st {};
  int rc = ::fstat(fd, &open_st);
  ::close(fd);
  if (rc != 0 || open_st.st_dev != st.st_dev || open_st.st_ino != st.st_ino) {
    return errors::New("file name changed while checking identity");
  }
  if (open_st.st_nlink != 1) return errors::New("lock target requires a single filesystem name");
  dev_t dev = st.st_dev;
  ino_t ino = st.st_ino;
  return adapters::FileRecheck([path, dev, ino]() -> Error {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return Errno("lstat " + path);
    if (now.st_dev != dev || now.st_ino != ino) return errors::New("file identity changed");
    return Error();
  });
}

}  // namespace hollvane::testing
