// FileHash: SHA-256 of whole files, streamed through pooled 1 MiB buffers.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/sha256.h"
#include "core/data/adapters/fs/sys.h"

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

  std::unique_ptr<std::vector<uint8_t>> buf = hash_buf_pool_.Take();
  struct GiveBack {
    HashBufPool& pool;
    std::unique_ptr<std::vector<uint8_t>>& buf;
    ~GiveBack() { pool.Give(std::move(buf)); }
  } give_back{hash_buf_pool_, buf};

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

}  // namespace hollvane::adapters
