// A hash map from integer ids to small values, held in one flat array with
// linear probing: a lookup reads one slot, or a few neighbouring ones, where
// a node-based map chases a pointer into the heap for each. The array stays
// at most half full. There is no erase: the maps that use it are rebuilt.
// Ids come from remote devices, so the hash (multiply-shift) takes a
// multiplier drawn when the program starts: no fixed set of ids lands on
// the same slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

// The process's odd multiplier for IdMap's hash.
inline uint64_t IdMapMultiplier() {
  static const uint64_t multiplier = [] {
    std::random_device random;
    return (uint64_t{random()} << 32 | random()) | 1;
  }();
  return multiplier;
}

template <typename Key, typename Value>
class IdMap {
  static_assert(std::is_integral_v<Key>, "ids are integers");

 public:
  // Empties the map; its array is kept for the next fill.
  void Clear() {
    for (Slot& slot : slots_) slot.used = false;
    size_ = 0;
  }

  // Makes room for `count` keys without growing on the way.
  void Reserve(size_t count) {
    int bits = bits_;
    while ((size_t{1} << bits) < 2 * count || bits < kMinBits) ++bits;
    if (bits != bits_) Rehash(bits);
  }

  // Adds the key with `value` when it is absent; the value held either way.
  Value& Insert(Key key, const Value& value) {
    if (2 * (size_ + 1) > slots_.size()) Rehash(bits_ < kMinBits ? kMinBits : bits_ + 1);
    Slot& slot = slots_[Locate(key)];
    if (!slot.used) {
      slot = Slot{key, value, true};
      ++size_;
    }
    return slot.value;
  }

  // The value of the key, added as Value() when absent.
  Value& operator[](Key key) { return Insert(key, Value()); }

  const Value* Find(Key key) const {
    if (size_ == 0) return nullptr;
    const Slot& slot = slots_[Locate(key)];
    return slot.used ? &slot.value : nullptr;
  }
  Value* Find(Key key) { return const_cast<Value*>(static_cast<const IdMap*>(this)->Find(key)); }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool used = false;
  };
  static constexpr int kMinBits = 4;

  // The slot holding the key, or the empty slot where it would go. The
  // array is never full, so the walk ends.
  size_t Locate(Key key) const {
    const size_t mask = slots_.size() - 1;
    // Multiply-shift: the top bits of the product spread runs of ids.
    size_t i = static_cast<size_t>((static_cast<uint64_t>(key) * multiplier_) >> (64 - bits_));
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return i;
  }

  void Rehash(int bits) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size_t{1} << bits, Slot{});
    bits_ = bits;
    for (const Slot& slot : old) {
      if (slot.used) slots_[Locate(slot.key)] = slot;
    }
  }

  std::vector<Slot> slots_;
  uint64_t multiplier_ = IdMapMultiplier();
  size_t size_ = 0;
  int bits_ = 0;
};
