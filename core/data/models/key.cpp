/*
 * Gives key bytes a value type that clears itself when it ends or is moved from, and reads the
 * fixed layouts of stored key cells. Layout maps kinds 1 to 5 to a size and an epoch offset;
 * CellSize and KeyCellEpoch both consult it, so a new kind starts there. CheckWrap builds on
 * KeyCellEpoch and adds the comparison with the caller's epoch.
 */
#include "core/data/models/key.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::models {

Key::Key(std::span<const uint8_t, kSize> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

Key::Key(Key&& other) noexcept : bytes_(other.bytes_) { WipeBytes(other.bytes_.data(), kSize); }

Key& Key::operator=(const Key& other) {
  bytes_ = other.bytes_;
  return *this;
}

Key& Key::operator=(Key&& other) noexcept {
  // Without this test a key moved onto itself would wipe its own bytes.
  if (this != &other) {
    bytes_ = other.bytes_;
    WipeBytes(other.bytes_.data(), kSize);
  }
  return *this;
}

Key::~Key() { WipeBytes(bytes_.data(), kSize); }

bool operator==(const Key& a, const Key& b) { return CRYPTO_memcmp(a.data(), b.data(), Key::kSize) == 0; }

std::array<std::string, 8> Fingerprint::Groups() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::array<std::string, 8> groups;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i = 0; i < 2; ++i) {
      const uint8_t b = Value[g * 2 + i];
      // High half first, so the byte 0x0A gives "0A".
      groups[g] += kHex[b >> 4];
      groups[g] += kHex[b & 0x0F];
    }
  }
  return groups;
}

namespace {

struct CellLayout {
  size_t size;
  size_t epoch_offset;  // of the big-endian u32; unused for kind 5
};

bool Layout(KeyCellKind kind, CellLayout& out) {
  switch (kind.Value) {
    case 1: out = {88, 24}; return true;
    case 2: out = {66, 2}; return true;
    case 3: out = {98, 2}; return true;
    case 4: out = {66, 2}; return true;
    case 5: out = {66, 0}; return true;
    default: return false;
  }
}

}  // namespace

size_t KeyCellKind::CellSize() const {
  CellLayout layout{};
  return Layout(*this, layout) ? layout.size : 0;
}

KeyCellEpochResult KeyCellEpoch(std::span<const uint8_t> cell, KeyCellKind kind) {
  CellLayout layout{};
  // The exact size is settled before any byte is read, so the indexes below stay inside the cell.
  if (!Layout(kind, layout) || cell.size() != layout.size) return {};
  if (kind.Value == 5) {
    if (cell[0] != 5 || cell[1] != 0) return {};
    return {0, true};
  }
  if (cell[0] != 1 || cell[1] != kind.Value) return {};
  const size_t o = layout.epoch_offset;
  // Most significant byte first: 0, 0, 1, 2 reads as 258.
  const uint32_t epoch = (uint32_t{cell[o]} << 24) | (uint32_t{cell[o + 1]} << 16) |
                         (uint32_t{cell[o + 2]} << 8) | uint32_t{cell[o + 3]};
  return {epoch, true};
}

Error KeyCellKind::CheckWrap(std::span<const uint8_t> cell, uint32_t epoch) const {
  const KeyCellEpochResult got = KeyCellEpoch(cell, *this);
  // Epoch 0 is refused on its own because a kind 5 cell reads as ok with epoch 0 and would
  // otherwise match it.
  if (!got.Ok || epoch == 0 || got.Epoch != epoch) return consts::ErrKeyWrapsMismatch;
  return Error();
}

bool Argon2idParams::WeakerThan(const Argon2idParams& other) const {
  return MemoryKiB < other.MemoryKiB || Iterations < other.Iterations || Lanes < other.Lanes;
}

}  // namespace hollvane::models
