#include "core/data/adapters/storage/payload_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace hollvane::adapters {
namespace {

Error ErrnoError(const std::string& what, int err) {
  return errors::New(what + ": " + std::strerror(err));
}

Error WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("backup: write spool file", errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<PayloadSpool>> PayloadSpool::Create(const Context& ctx, ByteSource& input) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "hollvane-backup-XXXXXX").string();
  // mkstemp opens with O_EXCL and mode 0600.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return ErrnoError("backup: create spool file", errno);
  auto fail = [&](Error err) -> Result<std::unique_ptr<PayloadSpool>> {
    if (fd >= 0) ::close(fd);
    ::unlink(pattern.c_str());
    return err;
  };
  std::vector<uint8_t> buf(256 * 1024);
  int64_t total = 0;
  for (;;) {
    if (Error err = ctx.Err()) return fail(err);
    Result<size_t> n = input.Read(buf);
    if (!n.ok()) return fail(n.error());
    if (*n == 0) break;
    if (Error err = WriteAll(fd, buf.data(), *n)) return fail(err);
    total += static_cast<int64_t>(*n);
  }
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(ErrnoError("backup: close spool file", errno));
  return std::unique_ptr<PayloadSpool>(new PayloadSpool(pattern, total));
}

PayloadSpool::~PayloadSpool() {
  // A leftover file in the temporary directory harms nothing; the run goes on.
  ::unlink(path_.c_str());
}

Result<std::unique_ptr<ByteSource>> PayloadSpool::Open() const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("backup: open spool file", errno);
  return std::unique_ptr<ByteSource>(std::make_unique<FdByteSource>(fd));
}

FdByteSource::~FdByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FdByteSource::Read(std::span<uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return ErrnoError("backup: read spool file", errno);
  }
}

Error FdByteSource::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return ErrnoError("backup: rewind spool file", errno);
  return {};
}

}  // namespace hollvane::adapters
