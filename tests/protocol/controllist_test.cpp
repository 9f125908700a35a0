#include <gtest/gtest.h>

#include <cstring>

#include "common/peer.h"
#include "common/test_session.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"

using peer::Block;
using peer::I32;
using peer::U16;
using peer::U32;
using peer::U8;

using std::string_literals::operator""s;

namespace {

// Decodes one block into a fresh record.
struct Decoded {
  ControlRecord record;
  int rc;
};
Decoded DecodeOne(const Block& block) {
  Decoded d;
  std::string bytes = block.Build();
  d.rc =
      DecodeControlBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &d.record);
  return d;
}

std::u16string Text(const ControlRecord& r) {
  return std::u16string(r.text.data());
}

class ControlListTest : public TestWithSession {
 protected:
  peer::ReportWatch watch;
};

TEST_F(ControlListTest, DefaultsWithoutFields) {
  struct Case {
    char letter;
    std::string value;
    uint32_t flags;
    uint16_t type;
    uint32_t colour;
  } cases[] = {
      {'T', "", 0, kTypeText, kColourWhite},
      {'B', U8(0), 0, kTypeButton, kColourGrey},
      {'G', U8(0), 0, kTypeCheckBox, kColourGrey},
      {'S', U8(1), 0, kTypeSection, kColourGrey},
      {'N', I32(3), CF_EDITABLE, kTypeNumber, kColourGrey},
      {'N', I32(3), 0, kTypeNumber, kColourWhite},
      {'P', U8(0), 0, kTypePassword, kColourWhite},
      {'L', I32(-1), 0, kTypeList, kColourWhite},
      {'X', "", 0, kTypeMessage, kColourBlack},
      {'F', "xyz", 0, kTypeFiles, kColourGrey},
      {'I', "", 0, kTypeImage, kColourGrey},
      {'Q', "", 0, kTypeUnknown, kColourBlack},
      {'M', U32(0), 0, kTypeMatrix, kColourGrey},
  };
  for (const Case& c : cases) {
    Block b{c.letter, c.flags, 42, c.value, {}};
    Decoded d = DecodeOne(b);
    EXPECT_EQ(d.rc, 0) << c.letter;
    EXPECT_EQ(d.record.type, c.type) << c.letter;
    EXPECT_EQ(d.record.id, 42u);
    EXPECT_EQ(d.record.flags, c.flags);
    EXPECT_EQ(d.record.colour, c.colour) << c.letter;
    EXPECT_EQ(d.record.title, u"");
  }
  EXPECT_EQ(DecodeOne(Block{'N', 0, 1, I32(3), {}}).record.format, u"%%");
  Decoded list = DecodeOne(Block{'L', 0, 1, I32(1), {}}.Field('n', U32(3)));
  EXPECT_EQ(list.record.item_count, 3u);
  EXPECT_EQ(list.record.items, std::u16string(3, u'\0'));
  // Required fields missing: Text, Message, Blob (m) and Date Time (f).
  EXPECT_EQ(watch.values(), (std::vector<long>{0, 0}));  // text, message
  watch.Clear();
  DecodeOne(Block{'O', 0, 1, "ab", {}});
  DecodeOne(Block{'D', 0, 1, std::string(8, '\0'), {}});
  EXPECT_EQ(watch.values(), (std::vector<long>{0, 0}));
}

TEST_F(ControlListTest, FieldRules) {
  // The last of two Z fields wins; integer fields take their first bytes.
  Block b{'N', CF_WIDE, 1, I32(-5), {}};
  b.Field('Z', peer::Wide(u"first")).Field('Z', peer::Wide(u"sec\u00F6nd"));
  b.Field('n', U16(0xFFFE)).Field('x', U32(100) + "junk").Field('d', U8(2)).Field('m', U8(0xFF));
  b.Field('c', U32(0x0000FF)).Field('f', peer::Wide(u"%d\u00B0"));
  Decoded d = DecodeOne(b);
  EXPECT_EQ(d.record.title, u"sec\u00F6nd");
  EXPECT_EQ(d.record.number, -5);
  EXPECT_EQ(d.record.minimum, 0xFFFE);  // two bytes into a zeroed integer
  EXPECT_EQ(d.record.maximum, 100);
  EXPECT_EQ(d.record.decimals, 2);
  EXPECT_EQ(d.record.scale, -1);
  EXPECT_EQ(d.record.colour, 0x0000FFu);
  EXPECT_EQ(d.record.format, u"%d\u00B0");
  // 8-bit titles come through the code page; embedded zeros stay.
  Decoded narrow = DecodeOne(Block{'B', 0, 1, U8(1), {}}.Field('Z', std::string("\x80x\0y", 4)));
  EXPECT_EQ(narrow.record.title, std::u16string(u"\u20ACx\0y", 4));
}

TEST_F(ControlListTest, FixedSizeValues) {
  Decoded d = DecodeOne(Block{'N', 0, 1, U16(7), {}}.Field('Z', "title"));
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.record.type, kTypeNumber);
  EXPECT_EQ(d.record.title, u"");
  EXPECT_EQ(d.record.number, 0);
  EXPECT_EQ(watch.values(), std::vector<long>{2});
  watch.Clear();
  // A list's index is read at offset 14 whatever V is; only a report.
  Decoded l = DecodeOne(Block{'L', 0, 1, I32(2) + U32(0), {}}.Field('Z', "x"));
  EXPECT_EQ(l.record.selected, 2);
  EXPECT_EQ(watch.values(), std::vector<long>{8});
}

TEST_F(ControlListTest, TextAndMessageBuffers) {
  Decoded t = DecodeOne(Block{'T', 0, 1, std::string("ab\0zz", 5), {}}.Field('m', U32(10)));
  EXPECT_EQ(t.record.size_limit, 10u);
  EXPECT_EQ(t.record.text.size(), 10u);
  EXPECT_EQ(Text(t.record), u"ab");
  // Wide: size limit in bytes; a longer text is cut and terminated.
  Decoded w = DecodeOne(Block{'T', CF_WIDE, 1, peer::Wide(u"abcdef"), {}}.Field('m', U32(8)));
  EXPECT_EQ(w.record.text.size(), 4u);
  EXPECT_EQ(Text(w.record), u"abc");
  Decoded m = DecodeOne(Block{'X', CF_WIDE, 1, peer::Wide(u"hello"), {}}.Field('m', U32(3)));
  EXPECT_EQ(m.record.capacity, 3u);
  EXPECT_EQ(Text(m.record), u"he");
  EXPECT_EQ(m.record.colour, kColourBlack);
}

TEST_F(ControlListTest, BlobsAndImages) {
  Decoded text_blob = DecodeOne(Block{'O', CF_TEXT_BLOB, 1, "abc", {}}.Field('m', U32(5)));
  EXPECT_EQ(text_blob.record.capacity, 10u);
  EXPECT_EQ(text_blob.record.size, 6u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text_blob.record.data.data()), 3),
            u"abc");
  Decoded blob = DecodeOne(Block{'O', 0, 1, "abcdef", {}}.Field('m', U32(4)).Field('n', U32(2)));
  EXPECT_EQ(blob.record.capacity, 4u);
  EXPECT_EQ(blob.record.size, 2u);
  Decoded image = DecodeOne(Block{'I', 0, 1, "PNGDATA", {}}.Field('c', U32(5)));
  EXPECT_EQ(image.record.size, 7u);
  EXPECT_EQ(image.record.capacity, 7u);
  EXPECT_EQ(image.record.colour, 5u);
  EXPECT_TRUE(watch.boxes().empty());
  // A title of 65536 characters is refused; the picture stays.
  Decoded long_title =
      DecodeOne(Block{'I', 0, 1, "P", {}}.Field('Z', std::string(65536, 'a')).Field('c', U32(5)));
  EXPECT_EQ(long_title.record.title, u"");
  EXPECT_EQ(long_title.record.size, 1u);
  EXPECT_EQ(long_title.record.colour, 5u);
  ASSERT_EQ(watch.boxes().size(), 1u);
  EXPECT_EQ(watch.boxes()[0].text, u"Bluetooth driver error");
  EXPECT_EQ(watch.boxes()[0].flags, static_cast<uint32_t>(MB_ICONSTOP));
  // A picture of 16 MiB: empty picture, empty title, default colour.
  Decoded huge = DecodeOne(
      Block{'I', 0, 1, std::string(0x1000000, 'x'), {}}.Field('Z', "t").Field('c', U32(5)));
  EXPECT_EQ(huge.record.size, 0u);
  EXPECT_EQ(huge.record.title, u"");
  EXPECT_EQ(huge.record.colour, kColourGrey);
  EXPECT_EQ(watch.boxes().size(), 2u);
}

TEST_F(ControlListTest, MatrixSplitsItsValue) {
  // 3 rows x 2 columns of 16-bit cells, no labels, V = 16.
  std::string cells;
  for (int i = 0; i < 6; ++i) cells += U16(static_cast<uint16_t>(i + 1));
  Block b{'M', 1u << CF_CELL_WIDTH_SHIFT, 1, cells + I32(-1), {}};
  b.Field('n', U32(3)).Field('N', U32(2)).Field('A', "s1\0s2\0"s);
  Decoded d = DecodeOne(b);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.record.cells_size, 12u);
  EXPECT_EQ(d.record.labels_size, 0u);
  EXPECT_EQ(d.record.used_rows, -1);
  EXPECT_EQ(std::memcmp(d.record.cells.data(), cells.data(), 12), 0);
  EXPECT_EQ(std::u16string(MultiTextAt(d.record.series_names.c_str(), 1)), u"s2");
  EXPECT_EQ(d.record.format, u" ");
  EXPECT_EQ(d.record.cell_format, u" ");

  // Text labels arrive as 8-bit text and are kept as UTF-16; missing ones
  // are empty.
  Block t{'M',
          (2u << CF_ROW_LABEL_KIND_SHIFT) | (3u << CF_CELL_WIDTH_SHIFT),
          2,
          "a\0b\0"s + I32(2),
          {}};
  t.Field('n', U32(3)).Field('N', U32(1));
  Decoded labels = DecodeOne(t);
  EXPECT_EQ(labels.record.labels_size, 4u);
  const char16_t* first = reinterpret_cast<const char16_t*>(labels.record.labels.data());
  EXPECT_EQ(std::u16string(MultiTextAt(first, 1)), u"b");
  EXPECT_EQ(std::u16string(MultiTextAt(first, 2)), u"");
  EXPECT_EQ(labels.record.used_rows, 2);

  // A value shorter than its cells: the missing cells are zero, no overread.
  Block shorter{'M', 0, 3, U32(9), {}};
  shorter.Field('n', U32(4)).Field('N', U32(1)).Field('A', "x"s);
  Decoded s = DecodeOne(shorter);
  EXPECT_EQ(s.record.cells.size(), 16u);
  EXPECT_EQ(s.record.cells[0], 9);
  EXPECT_EQ(s.record.used_rows, 0);
  // Sizes beyond the limits are a decoding error.
  Block huge{'M', 0, 4, "", {}};
  huge.Field('n', U32(kMaxMatrixRows + 1)).Field('N', U32(1));
  EXPECT_EQ(DecodeOne(huge).rc, kBadInput);
}

TEST_F(ControlListTest, LengthsPastTheBlockEndAreClamped) {
  // V far beyond the block.
  std::string bytes = Block{'T', 0, 1, "abc", {}}.Build();
  bytes.replace(10, 4, U32(0xFFFFFFF0));
  ControlRecord r;
  EXPECT_EQ(DecodeControlBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &r),
            0);
  // Field lengths beyond the block.
  std::string f = Block{'B', 0, 1, U8(1), {}}.Field('Z', "title").Build();
  f.replace(f.size() - 9, 4, U32(1000));
  ControlRecord r2;
  EXPECT_EQ(DecodeControlBlock(reinterpret_cast<const uint8_t*>(f.data()), f.size(), &r2), 0);
  EXPECT_EQ(r2.title, u"title");
  // A block cut inside its head.
  ControlRecord r3;
  EXPECT_EQ(DecodeControlBlock(reinterpret_cast<const uint8_t*>("N\0\1"), 3, &r3), 0);
  EXPECT_EQ(r3.type, kTypeNumber);
  // Odd UTF-16 length: the last byte dropped.
  Decoded odd = DecodeOne(Block{'B', CF_WIDE, 1, U8(1), {}}.Field('Z', "a\0b"s));
  EXPECT_EQ(odd.record.title, u"a");
}

TEST_F(ControlListTest, WholeListReplacesTheLiveOne) {
  SessionInit(session());
  ASSERT_EQ(peer::LoadControlList(session(),
                                  {Block{'N', 0, 1, I32(1), {}}, Block{'N', 0, 2, I32(2), {}}}),
            0);
  EXPECT_EQ(GetControlCount(controls()), 2u);
  ASSERT_EQ(peer::LoadControlList(session(), {}), 0);
  EXPECT_EQ(GetControlCount(controls()), 0u);
  ASSERT_EQ(peer::LoadControlList(session(), {Block{'Q', 7, 3, "", {}}}), 0);
  {
    ControlLockHold hold(controls());
    ControlHeader header;
    GetControlHeaderAt(controls(), 0, &header);
    EXPECT_EQ(header.type, static_cast<uint32_t>(kTypeUnknown));
    EXPECT_EQ(header.flags, 7u);
  }

  // Too many controls, or a block too long: refused before allocating.
  std::string payload = U32(kMaxControls + 1);
  WireSource source = MemorySource(payload.data(), payload.size());
  EXPECT_EQ(DecodeControlListFrom(session(), source), kBadInput);
  payload = U32(1) + U32(kMaxBlockLength + 1);
  source = MemorySource(payload.data(), payload.size());
  EXPECT_EQ(DecodeControlListFrom(session(), source), kBadInput);
  // Cut short: connection gone, the live list untouched.
  payload = peer::ControlList({Block{'N', 0, 9, I32(1), {}}, Block{'N', 0, 8, I32(1), {}}});
  source = MemorySource(payload.data(), payload.size() - 1);
  EXPECT_EQ(DecodeControlListFrom(session(), source), kConnectionGone);
  EXPECT_EQ(GetControlType(controls(), 3), kTypeUnknown);
  EXPECT_EQ(watch.boxes().size(), 2u);  // each unfilled staging list
  peer::ClearControlList(session());
  SessionShutdown(session());
}

TEST(FrameStart, MarkerFoundAtAnyOffset) {
  std::string marker = peer::Marker();
  struct Case {
    std::string stream;
    int rc;
    size_t consumed;
  } cases[] = {
      {marker, 0, 8},
      {marker.substr(0, 1) + marker, 0, 9},
      {"xyz\0\0"s + marker + "rest", 0, 13},
      {marker.substr(0, 7), kConnectionGone, 7},
      {"", kConnectionGone, 0},
  };
  for (const Case& c : cases) {
    WireSource source = MemorySource(c.stream.data(), c.stream.size());
    EXPECT_EQ(SyncToMarkerOn(source), c.rc);
    EXPECT_EQ(source.pos, c.consumed);
  }
}

}  // namespace
