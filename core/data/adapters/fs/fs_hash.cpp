// FileHash: SHA-256 of whole files, streamed through pooled 1 MiB buffers.
// ReadFile, ReadFileIn: a file's hash and status facts, of one version,
// with a caller's look at it; OpenRead(In), OpenFileIn: files handed over
// open.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "core/data/adapters/fs/beneath.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sha256.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters {

std::unique_ptr<std::vector<uint8_t>> HashBufPool::Take() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (!free_.empty()) {
      std::unique_ptr<std::vector<uint8_t>> buf = std::move(free_.back());
      free_.pop_back();
      if (buf && buf->size() >= kBufferSize) return buf;
    }
  }
  return std::make_unique<std::vector<uint8_t>>(kBufferSize);
}

void HashBufPool::Give(std::unique_ptr<std::vector<uint8_t>> buf) {
  if (!buf) return;
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(buf));
}

size_t HashBufPool::Idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return free_.size();
}

std::optional<models::FileHash> FsAdapter::FileHash(const std::string& path) {
  // Only regular files: a pipe or device named like a photo would otherwise
  // block the scan or never end.
  fs_internal::UniqueFd fd = fs_internal::OpenRegularForReading(path);
  if (!fd) return std::nullopt;
  // Sequential read-ahead helps large files; a refusal changes nothing.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const HashBufPool::Lease buf(hash_buf_pool_);

  fs_internal::Sha256 digest;
  while (true) {
    ssize_t n = ::read(fd.get(), buf->data(), buf->size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    digest.Update(buf->data(), static_cast<size_t>(n));
  }
  return models::FileHash(digest.FinishHex());
}

namespace {

// Attempts before a file that keeps changing under the read is given up on.
constexpr int kReadAttempts = 3;

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The open file `fd` from its start, read by position in pieces of `buf`
// and hashed as it comes: memory stays one buffer, whatever the file's
// size. At most `size` + 1 bytes are taken, so a file that grew meanwhile
// shows by its length without being read to its new end. -1 on a read
// error (errno set).
int64_t HashFrom(int fd, int64_t size, std::vector<uint8_t>& buf, fs_internal::Sha256& digest) {
  int64_t done = 0;
  while (done <= size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size + 1 - done));
    const ssize_t n = ::pread(fd, buf.data(), want, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    digest.Update(buf.data(), static_cast<size_t>(n));
    done += n;
  }
  return done;
}

// One version of a file, opened afresh by `open` for each attempt: `look`
// sees it first, then it is hashed, and the two count only when the file's
// status did not move in between.
Result<FileRead> ReadOneVersion(const std::string& path, const std::function<Result<fs_internal::UniqueFd>()>& open,
                                const FileLook& look, HashBufPool& pool) {
  const HashBufPool::Lease buf(pool);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    HV_ASSIGN_OR_RETURN(fs_internal::UniqueFd fd, open());
    struct stat before, after;
    if (::fstat(fd.get(), &before) != 0) return PathErr("stat", path, errno);
    if (look) HV_RETURN_IF_ERROR(look(fd.get()));
    // Sequential read-ahead helps large files; a refusal changes nothing.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    fs_internal::Sha256 digest;
    const int64_t n = HashFrom(fd.get(), static_cast<int64_t>(before.st_size), *buf, digest);
    if (n < 0) return PathErr("read", path, errno);
    if (::fstat(fd.get(), &after) != 0) return PathErr("stat", path, errno);
    if (n != before.st_size || !SameVersion(before, after)) continue;
    FileRead out;
    out.Hash = models::FileHash(digest.FinishHex());
    out.Facts = fs_internal::FactsOfStat(before);
    return out;
  }
  return errors::Wrap(fs_errors::ErrFileChangedWhileRead, "read " + path);
}

// `root` joined with `rel`, as errors name a file beneath an album folder.
std::string Beneath(const std::string& root, const std::string& rel) { return fs_internal::JoinPath(root, rel); }

}  // namespace

Result<FileRead> FsAdapter::ReadFile(const std::string& path, const FileLook& look) {
  return ReadOneVersion(
      path,
      [&]() -> Result<fs_internal::UniqueFd> {
        fs_internal::UniqueFd fd = fs_internal::OpenRegularForReading(path);
        if (!fd) return PathErr("open", path, errno);
        return fd;
      },
      look, hash_buf_pool_);
}

Result<FileRead> FsAdapter::ReadFileIn(const std::string& root, const std::string& rel, const FileLook& look) {
  const std::string shown = Beneath(root, rel);
  HV_ASSIGN_OR_RETURN(fs_internal::BeneathRoot album, fs_internal::BeneathRoot::Open(root));
  return ReadOneVersion(shown, [&] { return album.OpenFile(rel, shown); }, look, hash_buf_pool_);
}

namespace {

// Reads one open file from its start; owns the descriptor.
class OpenFileSource final : public ByteSource {
 public:
  OpenFileSource(fs_internal::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return PathErr("read", path_, errno);
    }
  }

 private:
  fs_internal::UniqueFd fd_;
  const std::string path_;
};

}  // namespace

Result<std::unique_ptr<ByteSource>> FsAdapter::OpenRead(const std::string& path) {
  fs_internal::UniqueFd fd = fs_internal::OpenRegularForReading(path);
  if (!fd) return PathErr("open", path, errno);
  return std::unique_ptr<ByteSource>(std::make_unique<OpenFileSource>(std::move(fd), path));
}

Result<std::unique_ptr<ByteSource>> FsAdapter::OpenReadIn(const std::string& root, const std::string& rel) {
  const std::string shown = Beneath(root, rel);
  HV_ASSIGN_OR_RETURN(fs_internal::BeneathRoot album, fs_internal::BeneathRoot::Open(root));
  HV_ASSIGN_OR_RETURN(fs_internal::UniqueFd fd, album.OpenFile(rel, shown));
  return std::unique_ptr<ByteSource>(std::make_unique<OpenFileSource>(std::move(fd), shown));
}

Result<OpenedFile> FsAdapter::OpenFileIn(const std::string& root, const std::string& rel) {
  const std::string shown = Beneath(root, rel);
  HV_ASSIGN_OR_RETURN(fs_internal::BeneathRoot album, fs_internal::BeneathRoot::Open(root));
  HV_ASSIGN_OR_RETURN(fs_internal::UniqueFd fd, album.OpenFile(rel, shown));
  return OpenedFile(fd.release());
}

bool FileMatchesDigest(IFsAdapter& fs, const std::string& path, int64_t size, std::string_view sha256) {
  const std::string want = models::AsciiLower(sha256);
  const std::optional<int64_t> got_size = fs.Size(path);
  if (!got_size || *got_size != size) return false;
  // A file that grew or changed after its size was read has another digest.
  const std::optional<models::FileHash> hash = fs.FileHash(path);
  return hash && hash->str() == want;
}

}  // namespace hollvane::adapters
