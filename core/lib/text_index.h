#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace hollvane {

// A look-up from texts to small values (places, pointers) in one flat
// array, for the large one-run tables of a scan or a backup: a node-based
// map of 100 000 texts spends more on its allocations and its pointer
// chasing than on the look-ups. The keys are views: the caller keeps their
// texts alive, and unchanged, for as long as the index.
template <class T>
class TextIndex {
 public:
  TextIndex() = default;
  explicit TextIndex(size_t expected) { Reserve(expected); }

  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }

  void Reserve(size_t expected) {
    // At most three quarters full, so that a miss ends after a few slots.
    const size_t wanted = std::bit_ceil(std::max<size_t>(8, expected + expected / 3 + 1));
    if (wanted > slots_.size()) Rehash(wanted);
  }

  // Adds `key` with `value` unless `key` is there already; says whether it
  // added.
  bool Emplace(std::string_view key, T value) {
    const uint64_t hash = HashOf(key);
    Slot& slot = Claim(key, hash);
    if (slot.filled()) return false;
    Fill(slot, key, hash, std::move(value));
    return true;
  }

  // Adds `key`, or gives the key already there the new value.
  void Assign(std::string_view key, T value) {
    const uint64_t hash = HashOf(key);
    Slot& slot = Claim(key, hash);
    if (slot.filled()) {
      slot.value = std::move(value);
      return;
    }
    Fill(slot, key, hash, std::move(value));
  }

  // The value of `key`, added as T{} when it is not there.
  T& At(std::string_view key) {
    const uint64_t hash = HashOf(key);
    Slot& slot = Claim(key, hash);
    if (!slot.filled()) Fill(slot, key, hash, T{});
    return slot.value;
  }

  // The value of `key`, or null.
  const T* Find(std::string_view key) const {
    if (used_ == 0) return nullptr;
    const uint64_t hash = HashOf(key);
    for (size_t i = hash & mask(); slots_[i].filled(); i = (i + 1) & mask()) {
      if (slots_[i].Holds(hash, key)) return &slots_[i].value;
    }
    return nullptr;
  }

 private:
  // 24 bytes: the key's text and length, the upper half of its hash (most
  // probes that miss end there), and the value.
  struct Slot {
    const char* text = nullptr;  // null: empty
    uint32_t length = 0;
    uint32_t tag = 0;
    T value{};

    bool filled() const { return text != nullptr; }
    bool Holds(uint64_t hash, std::string_view key) const {
      return tag == static_cast<uint32_t>(hash >> 32) && length == key.size() &&
             std::string_view(text, length) == key;
    }
  };

  static uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
  size_t mask() const { return slots_.size() - 1; }

  // The slot holding `key`, else the empty one where it would go, with room
  // made first.
  Slot& Claim(std::string_view key, uint64_t hash) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Rehash(std::max<size_t>(16, slots_.size() * 2));
    size_t i = hash & mask();
    while (slots_[i].filled() && !slots_[i].Holds(hash, key)) i = (i + 1) & mask();
    return slots_[i];
  }

  void Fill(Slot& slot, std::string_view key, uint64_t hash, T value) {
    // An empty text may come without a place of its own.
    slot.text = key.data() != nullptr ? key.data() : "";
    slot.length = static_cast<uint32_t>(key.size());
    slot.tag = static_cast<uint32_t>(hash >> 32);
    slot.value = std::move(value);
    ++used_;
  }

  void Rehash(size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (Slot& s : old) {
      if (!s.filled()) continue;
      size_t i = HashOf(std::string_view(s.text, s.length)) & mask();
      while (slots_[i].filled()) i = (i + 1) & mask();
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;  // a power of two long, or empty
  size_t used_ = 0;
};

}  // namespace hollvane
