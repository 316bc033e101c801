// Key material and key cells.
//
// `Key` holds 32 bytes of secret key material (master keys, data keys, private
// keys). It owns its bytes: every copy is independent, and each one wipes its
// bytes with sodium_memzero when it is destroyed or moved from. It prints only
// as "models.Key(redacted)".
//
// A key cell is one stored key wrap. Cells of kinds 1 to 4 begin with the
// format byte 1 and their kind byte; the rest of the layout belongs to the key
// wrap code. Sizes and epoch positions:
//
//   kind  cell                              size  epoch
//   1     password wrap                       88  big-endian u32 at offset 24
//   2     recovery wrap                       66  big-endian u32 at offset 2
//   3     secrets wrap                        98  big-endian u32 at offset 2
//   4     previous-master wrap                66  big-endian u32 at offset 2
//   5     previous-master wrap, second form   66  none (bytes 0 and 1 are 5, 0)
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"
#include "core/lib/error.h"

namespace hollvane::models {

class Key {
 public:
  static constexpr size_t kSize = 32;

  Key() : bytes_{} {}
  explicit Key(std::span<const uint8_t, kSize> bytes);
  Key(const Key& other) : bytes_(other.bytes_) {}
  Key(Key&& other) noexcept;
  Key& operator=(const Key& other);
  Key& operator=(Key&& other) noexcept;
  ~Key();

  // Valid while this Key lives and is not assigned to.
  std::span<const uint8_t, kSize> bytes() const { return bytes_; }
  std::span<uint8_t, kSize> mutable_bytes() { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return kSize; }
  bool IsZero() const { return AllZero(bytes_); }

  // Constant time.
  friend bool operator==(const Key& a, const Key& b);

  HV_REDACTED_TEXT(Key)

 private:
  std::array<uint8_t, kSize> bytes_;
};

// 16 bytes identifying a key to a person.
struct Fingerprint {
  Bytes16 Value{};
  // The bytes as 32 upper-case hexadecimal digits cut into 8 groups of 4.
  std::array<std::string, 8> Groups() const;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The kind of a key cell: a number with the operations of its kinds.
struct KeyCellKind {
  uint8_t Value = 0;
  constexpr KeyCellKind() = default;
  constexpr KeyCellKind(uint8_t value) : Value(value) {}  // NOLINT: a kind is its number
  constexpr operator uint8_t() const { return Value; }     // NOLINT

  // The cell size of the kind; 0 for an unknown kind (never valid).
  size_t CellSize() const;
  // No error when KeyCellEpoch(cell, *this) is ok, `epoch` is not 0 and the
  // cell's epoch equals it; otherwise ErrKeyWrapsMismatch. Kind 5 never passes.
  [[nodiscard]] Error CheckWrap(std::span<const uint8_t> cell, uint32_t epoch) const;
};

inline constexpr KeyCellKind KeyCellPassword{1};
inline constexpr KeyCellKind KeyCellRecovery{2};
inline constexpr KeyCellKind KeyCellSecrets{3};
inline constexpr KeyCellKind KeyCellPreviousMaster{4};
inline constexpr KeyCellKind KeyCellPreviousMasterV2{5};

struct KeyCellEpochResult {
  uint32_t Epoch = 0;
  bool Ok = false;
};

// The epoch a cell carries, when the cell is well formed for `kind`.
KeyCellEpochResult KeyCellEpoch(std::span<const uint8_t> cell, KeyCellKind kind);

// Argon2id cost parameters.
struct Argon2idParams {
  uint32_t MemoryKiB = 0;
  uint8_t Iterations = 0;
  uint8_t Lanes = 0;

  // True when any one parameter is below the other's.
  bool WeakerThan(const Argon2idParams& other) const;
  friend bool operator==(const Argon2idParams&, const Argon2idParams&) = default;
};

}  // namespace hollvane::models
