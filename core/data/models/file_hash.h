// FileHash: the SHA-256 of a whole file as 64 lower-case hexadecimal
// characters, and the place of its thumbnails.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::models {

// The text given to ThumbnailPath is not a SHA-256 in lower-case hex.
extern const Error ErrInvalidFileHash;  // "invalid file hash"

class FileHash {
 public:
  static constexpr size_t kLength = 64;

  FileHash() = default;
  explicit FileHash(std::string hex) : hex_(std::move(hex)) {}

  const std::string& str() const { return hex_; }
  bool empty() const { return hex_.empty(); }

  // Exactly 64 characters of 0-9 and a-f.
  bool Valid() const;

  // "ab/ab…_256.jpg" for a hash beginning "ab" and size 256: the path of the
  // thumbnail relative to the thumbnails folder. The hash becomes a file
  // name, so anything but a valid hash ("../x", "", "a/b") is refused with
  // ErrInvalidFileHash rather than turned into a path.
  Result<std::string> ThumbnailPath(int size) const;

  friend auto operator<=>(const FileHash&, const FileHash&) = default;
  friend bool operator==(const FileHash&, const FileHash&) = default;

 private:
  std::string hex_;
};

}  // namespace hollvane::models

template <>
struct std::hash<hollvane::models::FileHash> {
  size_t operator()(const hollvane::models::FileHash& h) const noexcept {
    return std::hash<std::string>{}(h.str());
  }
};
