/*
 * Checks that a hash is in its one accepted spelling and, only then, turns it into a relative
 * thumbnail path.
 */
#include "core/data/models/file_hash.h"

#include <cassert>

#include "core/data/consts/quote.h"

namespace hollvane::models {

const Error ErrInvalidFileHash = errors::New("invalid file hash");

// Upper-case digits fail too, so a digest cannot end up under two different thumbnail names.
bool FileHash::Valid() const {
  if (hex_.size() != kLength) return false;
  for (char c : hex_) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    if (!digit && !lower) return false;
  }
  return true;
}

Result<std::string> FileHash::ThumbnailPath(int size) const {
  assert(size > 0 && "thumbnail size must be positive");
  if (!Valid()) return errors::WrapWithMessage(ErrInvalidFileHash, "invalid file hash " + consts::Quote(hex_));
  return hex_.substr(0, 2) + "/" + hex_ + "_" + std::to_string(size) + ".jpg";
}

}  // namespace hollvane::models
