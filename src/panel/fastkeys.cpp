// Fast-key slots, labels and assignment.
#include "panel/fastkeys.h"

#include "resources/texts_panel.h"

namespace {
constexpr uint32_t kKeyStar = 0x77;
constexpr uint32_t kKeyHash = 0x78;
}  // namespace

int FastKeySlotOfKey(uint32_t virtual_key) {
  if (virtual_key >= '1' && virtual_key <= '9') return static_cast<int>(virtual_key - '1');
  if (virtual_key == kKeyStar) return 9;
  if (virtual_key == '0') return 10;
  if (virtual_key == kKeyHash) return 11;
  return -1;
}

const char16_t* FastKeyLabel(int slot) {
  if (slot < 0 || slot >= kFastKeySlots) return u"";
  return kTextFastKeyLabels[slot];
}

void AssignFastKeys(std::span<const int32_t> fast_keys, FastKeyTable& table,
                    std::span<int> row_slots) {
  table.fill(kNoRow);
  bool any_setting = false;
  for (int32_t k : fast_keys) any_setting = any_setting || k != 0;
  for (size_t row = 0; row < fast_keys.size() && row < row_slots.size(); ++row) {
    int slot = -1;
    if (!any_setting) {
      if (row < kFastKeySlots) slot = static_cast<int>(row);
    } else if (fast_keys[row] >= 1 && fast_keys[row] <= kFastKeySlots) {
      slot = fast_keys[row] - 1;
    }
    if (slot >= 0) table[slot] = static_cast<int32_t>(row);
    row_slots[row] = slot;
  }
}
