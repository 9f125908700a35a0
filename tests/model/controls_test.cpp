#include "model/controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/peer.h"
#include "common/test_session.h"
#include "protocol/protocol.h"

using peer::Block;
using peer::I32;
using peer::U32;
using peer::U8;

namespace {

class ControlsTest : public TestWithSession {
 protected:
  void SetUp() override { SessionInit(session()); }
  void TearDown() override {
    peer::ClearControlList(session());
    SessionShutdown(session());
  }
  void Load(const std::vector<Block>& blocks) {
    ASSERT_EQ(peer::LoadControlList(session(), blocks), 0);
  }
  peer::ReportWatch watch;
};

Block TextBlock(uint32_t id, const std::string& text, uint32_t limit) {
  return Block{'T', 0, id, text, {}}.Field('m', U32(limit));
}

TEST_F(ControlsTest, ReadSizesFollowTheType) {
  DateTime when{1, 2, 3, 4, 5, 6, 2024};
  std::string when_bytes(reinterpret_cast<const char*>(&when), 8);
  Load({TextBlock(1, "hi", 10), Block{'B', 0, 2, U8(1), {}},
        Block{'D', 0, 3, when_bytes, {}}.Field('f', "x"), Block{'N', 0, 4, I32(-7), {}},
        Block{'P', 0, 5, U8(1), {}}, Block{'X', 0, 6, "", {}}.Field('m', U32(12)),
        Block{'O', 0, 7, "abcde", {}}.Field('m', U32(8)), Block{'F', 0, 8, "", {}},
        Block{'Q', 0, 9, "", {}}});
  struct Case {
    uint32_t id;
    int rc;
    uint32_t size;
  } cases[] = {{1, 0, 6},  {2, 0, 1}, {3, 0, 8}, {4, 0, 4}, {5, 0, 1},
               {6, 0, 24}, {7, 0, 5}, {8, 0, 0}, {9, 0, 0}};
  for (const Case& c : cases) {
    uint32_t size = 99;
    EXPECT_EQ(ReadControlValue(controls(), c.id, nullptr, &size), c.rc) << c.id;
    EXPECT_EQ(size, c.size) << c.id;
  }
  // A short buffer gets the first bytes: second and minute.
  uint8_t two[2] = {};
  uint32_t size = 2;
  EXPECT_EQ(ReadControlValue(controls(), 3, two, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  char16_t text[3];
  size = sizeof text;
  ReadControlValue(controls(), 1, text, &size);
  EXPECT_EQ(std::u16string(text), u"hi");
}

TEST_F(ControlsTest, WriteRulesAndMarks) {
  Block matrix{'M', 0, 2, U32(0), {}};
  matrix.Field('n', U32(1)).Field('N', U32(0));
  Load({TextBlock(1, "", 4), matrix, Block{'O', 0, 3, "", {}}.Field('m', U32(4)),
        Block{'P', 0, 4, U8(0), {}}, Block{'Q', 0, 5, "", {}},
        Block{'I', CF_CLICKABLE, 6, "png", {}}, Block{'I', 0, 7, "png", {}}});

  // Matrix and password cannot be written: no mark.
  EXPECT_EQ(WriteControlValue(controls(), 2, "x", 1), kNotApplicable);
  EXPECT_EQ(WriteControlValue(controls(), 4, "x", 1), kNotApplicable);
  // Unknown: nothing, no mark, success.
  EXPECT_EQ(WriteControlValue(controls(), 5, "x", 1), 0);
  // Blob of capacity 4 keeps 4 of 10 bytes.
  EXPECT_EQ(WriteControlValue(controls(), 3, "0123456789", 10), 0);
  uint32_t size = 0;
  ReadControlValue(controls(), 3, nullptr, &size);
  EXPECT_EQ(size, 4u);
  // Text: bounded by its buffer (4 characters), kept terminated.
  const char16_t long_text[] = u"abcdefgh";
  EXPECT_EQ(WriteControlValue(controls(), 1, long_text, sizeof long_text), 0);
  char16_t back[8] = {};
  size = sizeof back;
  ReadControlValue(controls(), 1, back, &size);
  EXPECT_EQ(std::u16string(back), u"abc");
  // A clickable image takes no data; another one does.
  EXPECT_EQ(WriteControlValue(controls(), 6, "ab", 2), 0);
  ReadControlValue(controls(), 6, nullptr, &size);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(WriteControlValue(controls(), 7, "ab", 2), 0);
  ReadControlValue(controls(), 7, nullptr, &size);
  EXPECT_EQ(size, 2u);

  {
    ControlLockHold hold(controls());
    const ControlList& list = LiveControlList(controls());
    EXPECT_EQ(list.records[0].client_changed, 1);
    EXPECT_EQ(list.records[1].client_changed, 0);
    EXPECT_EQ(list.records[2].client_changed, 1);
    EXPECT_EQ(list.records[3].client_changed, 0);
    EXPECT_EQ(list.records[4].client_changed, 0);
    EXPECT_EQ(list.records[5].client_changed, 1);
  }
}

TEST_F(ControlsTest, MarksAreClearedByReaders) {
  Load({Block{'N', 0, 1, I32(5), {}}, Block{'N', 0, 1, I32(6), {}}});
  {
    ControlLockHold hold(controls());
    LiveControlList(controls()).records[0].value_received = 1;
    LiveControlList(controls()).records[0].attribute_received = 1;
  }
  EXPECT_TRUE(IsValueReceived(controls(), 1));
  EXPECT_TRUE(IsAttributeReceived(controls(), 1));
  int32_t value = 0;
  uint32_t size = 4;
  ReadControlValue(controls(), 1, &value, &size);
  EXPECT_EQ(value, 5);  // the first record with the id
  EXPECT_FALSE(IsValueReceived(controls(), 1));
  uint32_t flags = 1, colour = 1;
  ReadControlAttributes(controls(), 1, &flags, &colour);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(colour, kColourWhite);
  EXPECT_FALSE(IsAttributeReceived(controls(), 1));
  EXPECT_EQ(GetControlType(controls(), 1), kTypeNumber);
  EXPECT_EQ(GetControlType(controls(), 99), -1);
  EXPECT_EQ(IndexOf(99), -1);
  EXPECT_EQ(WriteControlValue(controls(), 99, "x", 1), 0);
  EXPECT_TRUE(watch.reports().empty());
}

// Ids numbered close together and ids scattered over the whole range are
// found alike: each at its first control, a missing one nowhere.
TEST_F(ControlsTest, LookupsByIdFindTheFirstControl) {
  const std::vector<std::vector<uint32_t>> lists = {
      {1, 2, 3, 2, 5, 0},
      {0xFFFFFFFFu, 7, 1u << 31, 7, 65536, 0},
  };
  for (const std::vector<uint32_t>& ids : lists) {
    std::vector<Block> blocks;
    for (uint32_t id : ids) blocks.push_back(Block{'N', 0, id, I32(5), {}});
    Load(blocks);
    for (size_t i = 0; i < ids.size(); ++i) {
      int first = static_cast<int>(std::find(ids.begin(), ids.end(), ids[i]) - ids.begin());
      EXPECT_EQ(IndexOf(ids[i]), first) << ids[i];
    }
    for (uint32_t missing : {4u, 6u, 8u, 65537u, 0xFFFFFFFEu}) EXPECT_EQ(IndexOf(missing), -1);
    peer::ClearControlList(session());
  }
}

TEST_F(ControlsTest, ClearCheckBoxGroupLeavesOtherGroupsAndFixedBoxes) {
  Load({Block{'G', 0, 1, U8(1), {}}.Field('r', U32(5)),
        Block{'G', CF_FIXED_BOX, 2, U8(1), {}}.Field('r', U32(5)),
        Block{'G', 0, 3, U8(1), {}}.Field('r', U32(6))});
  ClearCheckBoxGroup(controls(), 5);
  uint8_t v[3];
  for (uint32_t id = 1; id <= 3; ++id) {
    uint32_t size = 1;
    ReadControlValue(controls(), id, &v[id - 1], &size);
  }
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 1);
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(LiveControlList(controls()).records[0].client_changed, 1);
    EXPECT_EQ(LiveControlList(controls()).records[1].client_changed, 0);
  }
}

TEST_F(ControlsTest, MatrixRingAndHeader) {
  EXPECT_EQ(MatrixDisplayedRows(-2, 5), 5u);
  uint32_t expected[] = {2, 3, 4, 0, 1};
  for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(MatrixStorageRow(-2, 5, r), expected[r]);
  EXPECT_EQ(MatrixStorageRow(3, 5, 1), 1u);
  EXPECT_EQ(MatrixDisplayedRows(3, 5), 3u);
  EXPECT_EQ(MatrixDisplayedRows(9, 5), 5u);

  // Cell width 3: no cells.
  Block m{'M', 3u << CF_CELL_WIDTH_SHIFT, 1, I32(2), {}};
  m.Field('n', U32(5)).Field('N', U32(2));
  Load({m});
  {
    ControlLockHold hold(controls());
    MatrixHeader header;
    GetMatrixHeaderAt(controls(), 0, &header);
    EXPECT_EQ(header.rows, 5u);
    EXPECT_EQ(header.cells_size, 0u);
    EXPECT_EQ(std::u16string(header.label_format), u" ");
    EXPECT_EQ(std::u16string(MultiTextAt(header.series_names, 1)), u"");
  }
  int32_t used = 0;
  const uint8_t* cells = nullptr;
  EXPECT_EQ(ReadMatrixData(controls(), 1, &used, &cells, nullptr), 0);
  EXPECT_EQ(used, 2);
}

// The header's sizes are those of the buffers ReadMatrixData hands out, not
// the bytes received: readers bound their reads by them.
TEST_F(ControlsTest, MatrixHeaderSizesSpanTheStoredBuffers) {
  using namespace std::string_literals;
  const uint32_t no_cells = 3u << CF_CELL_WIDTH_SHIFT;
  struct Case {
    uint32_t flags;
    std::string labels;  // as received
    uint32_t stored;     // bytes kept for 3 rows
  } cases[] = {
      {no_cells | (uint32_t(kLabelsText) << CF_ROW_LABEL_KIND_SHIFT), "a\0b\0"s,
       10},  // UTF-16, padded
      {no_cells | (uint32_t(kLabelsNumber) << CF_ROW_LABEL_KIND_SHIFT), U32(7), 12},
      {no_cells | (uint32_t(kLabelsDateTime) << CF_ROW_LABEL_KIND_SHIFT), "", 24},
      {(uint32_t(kLabelsNumber) << CF_ROW_LABEL_KIND_SHIFT) | (2u << CF_LABEL_WIDTH_SHIFT),
       "\1\2\3\4"s, 4},  // 1-byte labels, one more than rows: all kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string cells = GetCellWidth(c.flags) ? std::string(3 * 4, '\0') : "";
    Block m{'M', c.flags, 1, cells + c.labels + I32(3), {}};
    m.Field('n', U32(3)).Field('N', U32(1));
    Load({m});
    {
      ControlLockHold hold(controls());
      MatrixHeader header;
      GetMatrixHeaderAt(controls(), 0, &header);
      EXPECT_EQ(header.cells_size, cells.size());
      EXPECT_EQ(header.labels_size, c.stored);
      EXPECT_EQ(header.labels_size, LiveControlList(controls()).records[0].labels.size());
    }
  }
}

TEST_F(ControlsTest, FreeingAnUnfilledListWarnsAndEmpties) {
  ControlList list;
  list.count = 2;
  list.records = new ControlRecord[2];
  list.records[0].type = kTypeText;
  FreeControlList(&list);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.records, nullptr);
  ASSERT_EQ(watch.boxes().size(), 1u);
  EXPECT_EQ(watch.boxes()[0].text, u"Data transmission error.");
  EXPECT_EQ(watch.boxes()[0].caption, u"Korvathene");
}

TEST(ControlNames, ByTypeAndStyle) {
  EXPECT_EQ(std::u16string(ControlTypeName(kTypeMatrix, 0)), u"Line Chart");
  EXPECT_EQ(std::u16string(ControlTypeName(kTypeMatrix, 3)), u"Data Table");
  EXPECT_EQ(std::u16string(ControlTypeName(kTypeList, 1)), u"List (No Loop)");
  EXPECT_EQ(std::u16string(ControlTypeName(kTypeList, 2)), u"List (No Spin)");
  EXPECT_EQ(std::u16string(ControlTypeName(kTypeNumber, 1)), u"Number (No Spin)");
  EXPECT_EQ(std::u16string(ControlTypeName(15, 0)), u"");
  EXPECT_EQ(DefaultControlColour(kTypeNumber, CF_EDITABLE), kColourGrey);
  EXPECT_EQ(DefaultControlColour(kTypeNumber, 0), kColourWhite);
  EXPECT_EQ(DefaultControlColour(kTypeMessage, 0), kColourBlack);
}

}  // namespace
