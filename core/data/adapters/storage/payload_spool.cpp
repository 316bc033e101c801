/*
 * Copies a payload to a temporary file that several readers can read, each at its own pace.
 * PayloadSpool copies the whole input first and gives out handles opened by path. SharedPayload
 * gives out readers at once: Fill writes a piece, raises `copied_` under the mutex and wakes the
 * readers, which then read up to that mark. Finish closes the copy, with or without an error, and
 * the first call to it decides the outcome for all readers.
 */
#include "core/data/adapters/storage/payload_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace hollvane::adapters {
namespace {

Error ErrnoError(const std::string& what, int err) {
  return errors::New(what + ": " + std::strerror(err));
}

// write may take fewer bytes than it is given, so the loop goes on from where it stopped. A call
// interrupted by a signal is made again.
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

// A new spool file, open for writing; its path is left in `pattern`.
Result<int> CreateSpoolFile(std::string& pattern) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // mkstemp replaces the six X's in this string itself, so the caller is left with the real path.
  pattern = (dir / "hollvane-backup-XXXXXX").string();
  // mkstemp opens with O_EXCL and mode 0600.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return ErrnoError("backup: create spool file", errno);
  return fd;
}

// The most that is read and written in one step. The context and an Abandon are looked at between
// steps, so this also bounds how much is still copied after either.
constexpr size_t kCopyPiece = 256 * 1024;

}  // namespace

Result<std::unique_ptr<PayloadSpool>> PayloadSpool::Create(const Context& ctx, ByteSource& input) {
  std::string pattern;
  HV_ASSIGN_OR_RETURN(int fd, CreateSpoolFile(pattern));
  // Every failure after the file is made must leave through here, since no PayloadSpool exists yet
  // whose destructor would remove it.
  auto fail = [&](Error err) -> Result<std::unique_ptr<PayloadSpool>> {
    if (fd >= 0) ::close(fd);
    ::unlink(pattern.c_str());
    return err;
  };
  std::vector<uint8_t> buf(kCopyPiece);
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
  // Marks the descriptor as closed, so that `fail` does not close it again; by then the number
  // could belong to another file.
  fd = -1;
  if (rc != 0) return fail(ErrnoError("backup: close spool file", errno));
  return std::unique_ptr<PayloadSpool>(new PayloadSpool(pattern, total));
}

PayloadSpool::~PayloadSpool() {
  // A leftover file in the temporary directory harms nothing; the run goes on.
  ::unlink(path_.c_str());
}

Result<std::unique_ptr<ByteSource>> PayloadSpool::Open() const {
  // A separate open for each reader gives it a file offset of its own, which a duplicated
  // descriptor would share.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("backup: open spool file", errno);
  return std::unique_ptr<ByteSource>(std::make_unique<FdByteSource>(fd));
}

class SharedPayload::Reader final : public RewindableByteSource {
 public:
  // Reads at its own position with pread on the payload's descriptor, which
  // moves no file offset the copy writes at.
  Reader(SharedPayload& payload, int fd) : payload_(payload), fd_(fd) {}

  Result<size_t> Read(std::span<uint8_t> out) override {
    // Returned before the wait: a request for nothing must not block until more is copied.
    if (out.empty()) return size_t{0};
    int64_t ready = 0;
    {
      std::unique_lock lock(payload_.mu_);
      // Wakes for bytes beyond this reader's position or for the end of the copy. The test of
      // `ended_` keeps a reader that has taken everything from waiting forever.
      payload_.grown_.wait(lock, [&] { return payload_.copied_ > at_ || payload_.ended_; });
      // A failure goes before bytes that are already copied, so a reader cannot finish a payload
      // known to be bad.
      if (payload_.failed_) return payload_.failed_;
      ready = payload_.copied_ - at_;
    }
    // Nothing ready after the wait means that the copy ended well and was read to its end.
    if (ready == 0) return size_t{0};
    // Never asks beyond the published mark: with 6 bytes copied, position 4 and room for 16, it
    // asks for 2. The lock is no longer needed, as bytes below the mark are not written again.
    const size_t want = static_cast<size_t>(std::min<int64_t>(ready, static_cast<int64_t>(out.size())));
    for (;;) {
      ssize_t n = ::pread(fd_, out.data(), want, at_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoError("backup: read spool file", errno);
      at_ += n;
      return static_cast<size_t>(n);
    }
  }
  Error Rewind() override {
    at_ = 0;
    return {};
  }

 private:
  SharedPayload& payload_;
  const int fd_;
  int64_t at_ = 0;  // this reader's position
};

Result<std::unique_ptr<SharedPayload>> SharedPayload::Create(int64_t size) {
  if (size < 0) return errors::New("backup: negative upload size");
  std::string path;
  HV_ASSIGN_OR_RETURN(int fd, CreateSpoolFile(path));
  // Nameless from the start: a run that is killed leaves no spool file
  // behind, and no other process can open it.
  ::unlink(path.c_str());
  return std::unique_ptr<SharedPayload>(new SharedPayload(fd, size));
}

SharedPayload::~SharedPayload() { ::close(fd_); }

Error SharedPayload::Fill(const Context& ctx, ByteSource& input) {
  std::vector<uint8_t> buf(kCopyPiece);
  int64_t total = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return failed_;  // abandoned
    }
    // Finish wakes the readers with the error, then the same error goes to the caller. If Abandon
    // came first, Finish changes nothing and the readers keep that earlier reason.
    if (Error err = ctx.Err()) return Finish(err), err;
    Result<size_t> n = input.Read(buf);
    if (!n.ok()) return Finish(n.error()), n.error();
    if (*n == 0) break;
    // Tested before the write, so surplus bytes reach neither the file nor a reader.
    if (total + static_cast<int64_t>(*n) > size_) {
      Error err = errors::New("backup: upload source gave more than " + std::to_string(size_) + " bytes");
      return Finish(err), err;
    }
    if (Error err = WriteAll(fd_, buf.data(), *n)) return Finish(err), err;
    total += static_cast<int64_t>(*n);
    std::lock_guard lock(mu_);
    // Raised only after the write. A reader told of bytes not yet in the file would get 0 from
    // pread and take it for the end.
    copied_ = total;
    grown_.notify_all();
  }
  if (total != size_) {
    Error err = errors::New("backup: upload source gave " + std::to_string(total) + " of " + std::to_string(size_) +
                            " bytes");
    return Finish(err), err;
  }
  Finish({});
  return {};
}

void SharedPayload::Abandon(Error why) { Finish(std::move(why)); }

void SharedPayload::Finish(Error err) {
  std::lock_guard lock(mu_);
  // The first outcome stands: an Abandon after a complete copy does not turn it into a failure,
  // and a late Fill error does not replace the reason given to Abandon.
  if (ended_) return;
  ended_ = true;
  failed_ = std::move(err);
  grown_.notify_all();
}

Result<std::unique_ptr<RewindableByteSource>> SharedPayload::Open() {
  return std::unique_ptr<RewindableByteSource>(std::make_unique<Reader>(*this, fd_));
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
