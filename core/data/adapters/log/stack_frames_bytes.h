// Bounded little-endian reading of DWARF data, shared by the readers of
// line tables and of units: a read past the end fails the reader for good,
// so callers check ok() once after a group of reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hollvane::adapters::dwarf_bytes {

class ByteReader {
 public:
  ByteReader(std::string_view data, size_t pos) : data_(data), pos_(pos) { ok_ = pos <= data.size(); }

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  size_t Left() const { return ok_ ? data_.size() - pos_ : 0; }

  uint64_t Fixed(size_t bytes) {
    if (!Need(bytes)) return 0;
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // The common widths in one load: a walk over a unit reads millions.
      if (bytes <= sizeof v) {
        std::memcpy(&v, data_.data() + pos_, bytes);
        pos_ += bytes;
        return v;
      }
    }
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t{static_cast<uint8_t>(data_[pos_ + i])} << (8 * i);
    pos_ += bytes;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }

  // A unit's initial length: 4 bytes, or 0xffffffff and 8 bytes in the
  // 64-bit format, which also makes its offsets 8 bytes wide. The values
  // reserved between them fail the reader.
  uint64_t InitialLength(size_t& offset_size) {
    offset_size = 4;
    uint64_t length = Fixed(4);
    if (length == 0xffffffffu) {
      offset_size = 8;
      length = Fixed(8);
    } else if (length >= 0xfffffff0u) {
      ok_ = false;
    }
    return length;
  }

  uint64_t Uleb() {
    if (ok_ && pos_ < data_.size() && (static_cast<uint8_t>(data_[pos_]) & 0x80) == 0) {
      return static_cast<uint8_t>(data_[pos_++]);
    }
    uint64_t v = 0;
    for (int shift = 0; Need(1); shift += 7) {
      const uint8_t b = static_cast<uint8_t>(data_[pos_++]);
      if (shift < 64) v |= uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
    return 0;
  }

  int64_t Sleb() {
    uint64_t v = 0;
    int shift = 0;
    while (Need(1)) {
      const uint8_t b = static_cast<uint8_t>(data_[pos_++]);
      if (shift < 64) v |= uint64_t{b & 0x7fu} << shift;
      shift += 7;
      if ((b & 0x80) == 0) {
        if (shift < 64 && (b & 0x40) != 0) v |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(v);
      }
    }
    return 0;
  }

  // A NUL-terminated string in place.
  std::string_view CString() {
    if (!ok_) return {};
    const size_t end = data_.find('\0', pos_);
    if (end == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    std::string_view s = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return s;
  }

  void Skip(uint64_t bytes) { Need(bytes) ? void(pos_ += bytes) : void(); }

 private:
  bool Need(uint64_t bytes) {
    if (ok_ && bytes <= data_.size() - pos_) return true;
    ok_ = false;
    return false;
  }

  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

inline std::string_view StringAt(std::string_view section, uint64_t offset) {
  if (offset >= section.size()) return {};
  const size_t end = section.find('\0', offset);
  return end == std::string_view::npos ? std::string_view{} : section.substr(offset, end - offset);
}

}  // namespace hollvane::adapters::dwarf_bytes
