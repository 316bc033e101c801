// Encoded image bytes by position, from memory or from a regular file open
// for reading: the header readers take the few bytes they need where they
// lie, so a file is read no further than its headers, whatever its size.
//
// One window belongs to one caller; not for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hollvane::adapters::imaging {

class ByteWindow {
 public:
  explicit ByteWindow(std::span<const std::uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  // Reads `descriptor` with pread only, so the file keeps no offset of
  // ours; its length is taken now.
  explicit ByteWindow(int descriptor);

  // The length of the data (of the file when the window was made).
  std::uint64_t Size() const { return size_; }

  // The `n` bytes at `offset`, valid until the next call; fewer where the
  // data ends first or a read fails, so callers check the length they got.
  std::span<const std::uint8_t> At(std::uint64_t offset, std::size_t n);

 private:
  static constexpr std::size_t kBlock = 64 << 10;

  std::span<const std::uint8_t> bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buf_;  // a file's bytes from buf_offset_
  std::uint64_t buf_offset_ = 0;
};

}  // namespace hollvane::adapters::imaging
