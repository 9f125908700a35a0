// Fast keys of the control panel: the twelve fast-key slots, the phone keys
// that reach them, the labels the rows show and the assignment of slots to
// rows that every list fill makes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

constexpr int kFastKeySlots = 12;
constexpr int32_t kNoRow = -1;

// Row index per slot, kNoRow for an empty slot.
using FastKeyTable = std::array<int32_t, kFastKeySlots>;
inline FastKeyTable EmptyFastKeyTable() {
  FastKeyTable table;
  table.fill(kNoRow);
  return table;
}

// The slot a virtual key stands for: '1'..'9' slots 0..8, '*' 9, '0' 10,
// '#' 11; -1 for any other key.
int FastKeySlotOfKey(uint32_t virtual_key);

// The label a row with the slot shows ("1".."9", "*", "0", "#"), or the empty
// text for -1 and other values.
const char16_t* FastKeyLabel(int slot);

// Assigns the slots for rows whose FastKey settings are `fast_keys` (one per
// row, in row order). With no non-zero setting the first twelve rows get the
// slots in row order; otherwise a setting k in 1..12 gives slot k - 1, and a
// later row with the same k takes the slot over. Fills `table` and, per row,
// `row_slots` (the slot whose label the row shows, or -1); `row_slots` must be
// as long as `fast_keys`.
void AssignFastKeys(std::span<const int32_t> fast_keys, FastKeyTable& table,
                    std::span<int> row_slots);
