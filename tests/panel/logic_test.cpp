// The panel's pure pieces: fast-key slots and their assignment, Back-key
// deletion in edit fields, timer intervals from settings, style counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "panel/edit_field.h"
#include "panel/fastkeys.h"
#include "panel/panel.h"

namespace {

TEST(FastKeys, KeysMapToSlotsAndLabels) {
  struct Case {
    uint32_t key;
    int slot;
    std::u16string label;
  } cases[] = {{'1', 0, u"1"},   {'9', 8, u"9"},  {0x77, 9, u"*"}, {'0', 10, u"0"},
               {0x78, 11, u"#"}, {0x25, -1, u""}, {'A', -1, u""}};
  for (const Case& c : cases) {
    EXPECT_EQ(FastKeySlotOfKey(c.key), c.slot) << c.key;
    EXPECT_EQ(FastKeyLabel(c.slot), c.label) << c.key;
  }
}

struct Assignment {
  FastKeyTable table;
  std::vector<int> slots;
};

Assignment Assign(const std::vector<int32_t>& fast_keys) {
  Assignment a;
  a.slots.assign(fast_keys.size(), 99);
  AssignFastKeys(fast_keys, a.table, a.slots);
  return a;
}

TEST(FastKeys, WithoutSettingsTheFirstTwelveRowsGetSlotsInOrder) {
  Assignment a = Assign(std::vector<int32_t>(13, 0));
  for (int row = 0; row < 12; ++row) {
    EXPECT_EQ(a.slots[row], row);
    EXPECT_EQ(a.table[row], row);
  }
  EXPECT_EQ(a.slots[12], -1);
}

TEST(FastKeys, OneSettingTurnsTheAutomaticSlotsOff) {
  Assignment a = Assign({0, 0, 3, 0});
  EXPECT_EQ(a.slots, (std::vector<int>{-1, -1, 2, -1}));
  for (int slot = 0; slot < kFastKeySlots; ++slot) {
    EXPECT_EQ(a.table[slot], slot == 2 ? 2 : kNoRow) << slot;
  }
}

TEST(FastKeys, SettingsOutOfRangeGiveNoSlotAndALaterRowTakesASlotOver) {
  // 13 and -1 are no keys but still count as settings.
  Assignment a = Assign({13, 5, -1, 5, 12});
  EXPECT_EQ(a.slots, (std::vector<int>{-1, 4, -1, 4, 11}));
  EXPECT_EQ(a.table[4], 3);
  EXPECT_EQ(a.table[11], 4);
  EXPECT_EQ(a.table[0], kNoRow);
}

TEST(EditField, DecimalNumbersAsTheFieldsHoldThem) {
  struct Case {
    std::u16string text;
    int32_t value;
  } cases[] = {{u"12", 12},
               {u"", 0},
               {u"x5", 0},
               {u" 7s", 7},
               {u"-3", -3},
               {u"999999", 999999},
               {u"99999999999", std::numeric_limits<int32_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value);
}

TEST(Pings, TimerIntervalsAreClampedToTheClock) {
  EXPECT_EQ(TimerIntervalMs(3), 3000u);
  EXPECT_EQ(TimerIntervalMs(999999), 999999000u);
  EXPECT_EQ(TimerIntervalMs(std::numeric_limits<int32_t>::max()),
            std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(TimerIntervalMs(-5), std::numeric_limits<uint32_t>::max());
}

TEST(Layout, StyleCountsByControlType) {
  const int expected[] = {0, 1, 1, 1, 1, 1, 2, 4, 1, 3, 1, 1, 1, 1, 1, 0};
  for (uint32_t type = 0; type < std::size(expected); ++type) {
    EXPECT_EQ(StyleCount(type), expected[type]) << type;
  }
}

}  // namespace
