/*
 * Serves byte ranges either straight from memory or from a file through a buffer that is refilled
 * when a request falls outside it. Requests are clamped to the size taken at construction.
 */
#include "core/data/adapters/imaging/byte_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hollvane::adapters::imaging {

ByteWindow::ByteWindow(int descriptor) : fd_(descriptor) {
  struct stat st;
  // If the length cannot be taken, size_ stays 0 and At returns empty spans without reading.
  if (descriptor >= 0 && ::fstat(descriptor, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

std::span<const std::uint8_t> ByteWindow::At(std::uint64_t offset, std::size_t n) {
  if (offset >= size_) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  if (fd_ < 0) return bytes_.subspan(static_cast<std::size_t>(offset), n);
  if (offset >= buf_offset_ && offset + n <= buf_offset_ + buf_.size()) {
    return std::span<const std::uint8_t>(buf_).subspan(static_cast<std::size_t>(offset - buf_offset_), n);
  }
  // Headers are walked in many small steps (a JPEG's segments): each read
  // takes a block, and the next steps come out of it.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kBlock), size_ - offset));
  // Refilling overwrites or moves the bytes behind spans handed out earlier.
  buf_.resize(want);
  buf_offset_ = offset;
  std::size_t done = 0;
  while (done < want) {
    const ssize_t got = ::pread(fd_, buf_.data() + done, want - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Trims the buffer to what was read, so later calls cannot be served bytes that never arrived.
  buf_.resize(done);
  return std::span<const std::uint8_t>(buf_).first(std::min(n, done));
}

}  // namespace hollvane::adapters::imaging
