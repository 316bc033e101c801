// Holders of secret material that wipe it when they let it go.
//
// Ownership: a SecretBytes owns its buffer alone. Copies are deep and each copy
// wipes its own buffer (sodium_memzero) when it is destroyed, assigned over or
// cleared; a moved-from SecretBytes is empty and holds nothing to wipe. The
// content must never be printed: SecretBytes has no text form.
//
// Thread safety: a plain value; concurrent reads are safe, writes need the
// caller's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hollvane::models {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void WipeBytes(void* data, size_t size);

// Wipes a byte vector or string in place and empties it.
template <class Buffer>
void WipeBuffer(Buffer& buffer) {
  if (!buffer.empty()) WipeBytes(buffer.data(), buffer.size());
  buffer.clear();
}

// Gives a byte vector or string room for `capacity` bytes, keeping what it
// holds. An allocation it outgrows is wiped before it is freed: growing by
// itself, the buffer would leave its old copy behind unwiped.
template <class Buffer>
void ReserveWiped(Buffer& buffer, size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  Buffer bigger;
  bigger.reserve(capacity);
  bigger.assign(buffer.begin(), buffer.end());
  WipeBuffer(buffer);
  buffer.swap(bigger);
}

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
  // Takes the buffer over without copying it.
  explicit SecretBytes(std::vector<uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) { bytes.clear(); }
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { Clear(); }

  // Valid until the next change of this value.
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> span() const { return bytes_; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }

  // Wipes and empties.
  void Clear() { WipeBuffer(bytes_); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace hollvane::models
