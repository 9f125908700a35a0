#include <cstring>

#include "protocol/wire.h"
#include "session_fixture.h"

using peer::Block;
using peer::Frame;
using peer::I32;
using peer::U16;
using peer::U32;
using peer::U8;
using std::string_literals::operator""s;

namespace {

class ValuesTest : public SessionTest {
 protected:
  ControlRecord& Record(uint32_t id) NO_THREAD_SAFETY_ANALYSIS {
    return *FindControl(controls(), id);
  }
  std::u16string Text(uint32_t id) { return std::u16string(Record(id).text.data()); }
  void Load(const std::vector<Block>& blocks) {
    ASSERT_EQ(peer::LoadControlList(session(), blocks), 0);
  }
  // Applies a MsgValueUpdate through the receiver.
  void Update(const std::vector<std::pair<uint32_t, std::string>>& entries,
              int32_t expected = EvValuesUpdated) {
    EXPECT_EQ(Exchange(Frame(MsgValueUpdate, 0, peer::Entries(entries))), expected);
  }
  // Reads one MsgValues: the count and its entries as they came.
  std::vector<std::pair<uint32_t, std::string>> ReadValues() {
    EXPECT_EQ(peer_.ReadHead(), MsgValues);
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::string count = peer_.Read(4);
    uint32_t n = LoadU32(reinterpret_cast<const uint8_t*>(count.data()));
    for (uint32_t i = 0; i < n; ++i) {
      std::string head = peer_.Read(8);
      if (head.size() != 8) break;
      const auto* p = reinterpret_cast<const uint8_t*>(head.data());
      entries.emplace_back(LoadU32(p), peer_.Read(LoadU32(p + 4)));
    }
    return entries;
  }
};

TEST_F(ValuesTest, InboundValuesPerType) {
  Block matrix{'M',
               (1u << CF_ROW_LABEL_KIND_SHIFT) | (1u << CF_CELL_WIDTH_SHIFT),
               7,
               std::string(4, '\0') + std::string(8, '\0') + I32(0),
               {}};
  matrix.Field('n', U32(2)).Field('N', U32(1));  // 2 cells of 2 bytes, 2 labels of 4
  Load({Block{'T', 0, 1, "old", {}}.Field('m', U32(6)),
        Block{'T', CF_WIDE, 2, peer::Wide(u"old"), {}}.Field('m', U32(8)),
        Block{'N', 0, 3, I32(0x11223344), {}}, Block{'G', 0, 4, U8(0), {}},
        Block{'X', 0, 5, "", {}}.Field('m', U32(4)),
        Block{'O', CF_TEXT_BLOB, 6, "", {}}.Field('m', U32(3)), matrix,
        Block{'O', 0, 8, "", {}}.Field('m', U32(2)), Block{'P', 0, 9, U8(0), {}}});
  Update({{99, "ignored"},
          {1, "abcdefgh"},
          {2, peer::Wide(u"wxyz!")},
          {3, U16(0xAAAA)},
          {4, U8(1)},
          {5, "hello"},
          {6, "abcdef"},
          {7, U16(5) + U16(6) + I32(10) + I32(20) + I32(-1)},
          {8, "xyz"},
          {9, U8(1)}});
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Text(1), u"abcde");  // at most the buffer
    EXPECT_EQ(Text(2), u"wxy");
    EXPECT_EQ(Record(3).number, 0x1122AAAA);  // only the two low bytes
    EXPECT_EQ(Record(4).value, 1);
    EXPECT_EQ(Text(5), u"hel");
    EXPECT_EQ(Record(6).size, 6u);  // three characters of a 3-byte text blob
    EXPECT_EQ(std::memcmp(Record(7).cells.data(), "\5\0\6\0", 4), 0);
    EXPECT_EQ(LoadU32(Record(7).labels.data() + 4), 20u);
    EXPECT_EQ(Record(7).used_rows, -1);
    EXPECT_EQ(Record(8).size, 2u);
    EXPECT_EQ(Record(9).value, 1);
    for (uint32_t id = 1; id <= 9; ++id) EXPECT_EQ(Record(id).value_received, 1) << id;
  }
  EXPECT_TRUE(watch_.reports().empty());
}

TEST_F(ValuesTest, FilesAndImagesRefuseValuesButTheMessageGoesOn) {
  Load({Block{'F', 0, 1, "", {}}, Block{'I', 0, 2, "png", {}}, Block{'N', 0, 3, I32(0), {}}});
  Update({{1, "x"}, {2, "y"}, {3, I32(4)}});
  EXPECT_EQ(watch_.values(), (std::vector<long>{12, 777}));
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Record(1).value_received, 0);
    EXPECT_EQ(Record(2).size, 3u);
    EXPECT_EQ(Record(3).number, 4);
  }
}

TEST_F(ValuesTest, TextLabelledMatrixTakesCellsAndUsedRowsOnly) {
  Block matrix{'M',
               (2u << CF_ROW_LABEL_KIND_SHIFT) | (2u << CF_CELL_WIDTH_SHIFT),
               1,
               "\1\2" + "a\0b\0"s + I32(0),
               {}};
  matrix.Field('n', U32(2)).Field('N', U32(1));
  Load({matrix});
  Update({{1, "\7\7" + I32(-1)}});
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Record(1).cells[0], 7);
    EXPECT_EQ(Record(1).used_rows, -1);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Record(1).labels.data())), u"a");
  }
}

TEST_F(ValuesTest, AttributeRules) {
  Load({Block{'N', CF_EDITABLE | 0x00300000, 1, I32(0), {}},
        Block{'X', CF_HIDDEN | CF_FOCUS | 0x00050000, 2, "", {}}.Field('m', U32(2)),
        Block{'N', 0, 3, I32(0), {}}.Field('c', U32(9))});
  EXPECT_EQ(Exchange(Frame(MsgAttributes, 0,
                           peer::Entries({{1, U32(0x41) + U32(0x0000FF)},
                                          {2, U32(0x00030000) + U32(7)},
                                          {3, U32(0x40)}}))),  // colour cut short
            EvAttributesUpdated);
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Record(1).flags, CF_EDITABLE | 0x00300000 | CF_HIDDEN);
    EXPECT_EQ(Record(1).colour, 0x0000FFu);
    EXPECT_EQ(Record(2).flags, 0x00030000u);
    EXPECT_EQ(Record(2).colour, kColourBlack);
    EXPECT_EQ(Record(3).colour, 9u);
    for (uint32_t id = 1; id <= 3; ++id) {
      EXPECT_EQ(Record(id).attribute_received, 1);
      EXPECT_EQ(Record(id).value_received, 0);
    }
  }
}

TEST_F(ValuesTest, DamagedRecordFailsTheMessage) {
  Load({Block{'N', 0, 1, I32(0), {}}, Block{'N', 0, 2, I32(0), {}}});
  {
    ControlLockHold hold(controls());
    Record(1).type = 0;
  }
  Update({{1, I32(5)}, {2, I32(5)}}, EvFailed);
  EXPECT_EQ(watch_.values(), (std::vector<long>{0, -1}));
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Record(2).number, 0);  // later entries are not read
    Record(1).type = kTypeNumber;
  }
}

// A damaged record met while the control lock is held (reading it, sending
// it, ending the session with it) is reported once the lock is free: no box
// waits for the user while another thread may wait for the lock.
TEST_F(ValuesTest, DamagedRecordIsReportedWithTheLockReleased) {
  Load({Block{'N', 0, 1, I32(0), {}}, Block{'N', 0, 2, I32(0), {}}});
  {
    ControlLockHold hold(controls());
    Record(1).type = 0;
    Record(1).client_changed = 1;
  }
  int32_t value = 0;
  uint32_t size = sizeof value;
  EXPECT_EQ(ReadControlValue(controls(), 1, &value, &size), kOk);
  uint32_t flags = 0, colour = 0;
  EXPECT_EQ(ReadControlAttributes(controls(), 1, &flags, &colour), kOk);
  EXPECT_EQ(SendChangedValues(session()), kNotApplicable);
  {
    // Nested holds: shown once the outermost one ends.
    ControlLockHold outer(controls());
    ReadControlValue(controls(), 1, &value, &size);
    EXPECT_EQ(watch_.reports().size(), 3u);
  }
  EXPECT_EQ(watch_.values(), (std::vector<long>{0, 0, 0, 0}));
  (void)SendDisconnect(session(), false);
  ASSERT_EQ(watch_.boxes().size(), 1u);
  EXPECT_EQ(watch_.boxes()[0].text, u"Data transmission error.");
  for (const auto& report : watch_.reports()) EXPECT_FALSE(report.under_lock) << report.line;
  EXPECT_FALSE(watch_.boxes()[0].under_lock);
}

#ifndef NDEBUG
TEST(ModalLockGuard, ModalBoxUnderTheControlLockStopsDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto session = CreateSession();
        ControlLockHold hold(session->controls);
        MessageBox(kNoWindow, u"text", u"caption", MB_OK);
      },
      "message box opened while a lock forbidding modal boxes is held");
}
#endif

TEST_F(ValuesTest, OutboundEncodingOfEveryType) {
  DateTime when{1, 2, 3, 4, 5, 6, 2025};
  std::string when_bytes(reinterpret_cast<const char*>(&when), 8);
  Load({Block{'T', 0, 1, "", {}}.Field('m', U32(8)),
        Block{'T', CF_WIDE, 2, "", {}}.Field('m', U32(6)), Block{'B', 0, 3, U8(0), {}},
        Block{'G', 0, 4, U8(0), {}}, Block{'S', 0, 5, U8(0), {}},
        Block{'D', 0, 6, std::string(8, '\0'), {}}.Field('f', "x"), Block{'N', 0, 7, I32(0), {}},
        Block{'L', 0, 8, I32(0), {}}.Field('n', U32(3)),
        Block{'X', 0, 9, "", {}}.Field('m', U32(2)), Block{'O', 0, 10, "", {}}.Field('m', U32(8)),
        Block{'O', CF_TEXT_BLOB, 11, "", {}}.Field('m', U32(3)), Block{'F', 0, 12, "", {}},
        Block{'I', CF_CLICKABLE, 13, "png", {}}});
  const char16_t ten[] = u"abcdefghij";
  WriteControlValue(controls(), 1, ten, sizeof ten);
  const char16_t wide[] = u"\u20ACxy";
  WriteControlValue(controls(), 2, wide, sizeof wide);
  WriteControlValue(controls(), 3, "\1", 1);
  WriteControlValue(controls(), 4, "\1", 1);
  WriteControlValue(controls(), 5, "\1", 1);
  WriteControlValue(controls(), 6, &when, 8);
  int32_t number = -2;
  WriteControlValue(controls(), 7, &number, 4);
  int32_t index = 2;
  WriteControlValue(controls(), 8, &index, 4);
  WriteControlValue(controls(), 9, "\1", 1);
  WriteControlValue(controls(), 10, "12345", 5);
  const char16_t blob_text[] = u"\u00E9tude";
  WriteControlValue(controls(), 11, blob_text, 10);  // capacity 6 bytes: three characters kept
  WriteControlValue(controls(), 12, nullptr, 0);
  WriteControlValue(controls(), 13, nullptr, 0);
  ASSERT_EQ(SendChangedValues(session()), 0);
  auto entries = ReadValues();
  std::vector<std::pair<uint32_t, std::string>> expected = {
      {1, "abcdefg\0"s},                     // shortened to size limit - 1, then a zero
      {2, peer::Wide(u"\u20ACx") + U16(0)},  // the buffer holds two characters
      {3, U8(1)},
      {4, U8(1)},
      {5, U8(1)},
      {6, when_bytes},
      {7, I32(-2)},
      {8, I32(2)},
      {9, U8(1)},
      {10, "12345"},
      {11, "\xE9tu"},  // 8-bit capacity 3
      {12, ""},
      {13, ""},
  };
  EXPECT_EQ(entries, expected);
  // The marks are cleared and the button is reset.
  {
    ControlLockHold hold(controls());
    for (uint32_t id = 1; id <= 13; ++id) EXPECT_EQ(Record(id).client_changed, 0) << id;
    EXPECT_EQ(Record(3).value, 0);
    EXPECT_EQ(Record(4).value, 1);
  }
  // Nothing marked: the header and a count of 0.
  ASSERT_EQ(SendChangedValues(session()), 0);
  EXPECT_TRUE(ReadValues().empty());
  EXPECT_TRUE(peer_.Quiet());
}

TEST_F(ValuesTest, UnsendableKindsStopTheMessage) {
  Block matrix{'M', 0, 2, I32(0), {}};
  matrix.Field('n', U32(0));
  Load({Block{'N', 0, 1, I32(0), {}}, matrix, Block{'N', 0, 3, I32(0), {}},
        Block{'I', 0, 4, "png", {}}, Block{'Q', 0, 5, "", {}}});
  {
    ControlLockHold hold(controls());
    for (uint32_t id : {1, 2, 3}) Record(id).client_changed = 1;
  }
  EXPECT_EQ(SendChangedValues(session()), kNotApplicable);
  EXPECT_EQ(peer_.ReadHead(), MsgValues);
  EXPECT_EQ(peer_.Read(4), U32(3));
  EXPECT_EQ(peer_.Read(12), U32(1) + U32(4) + I32(0));
  EXPECT_TRUE(peer_.Quiet());
  EXPECT_EQ(watch_.values(), std::vector<long>{kTypeMatrix});
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Record(2).client_changed, 0);
    EXPECT_EQ(Record(3).client_changed, 1);  // goes with the next send
    Record(3).client_changed = 0;
    Record(4).client_changed = 1;
  }
  EXPECT_EQ(SendChangedValues(session()), kImageNotClickable);
  EXPECT_EQ(peer_.ReadHead(), MsgValues);
  EXPECT_EQ(peer_.Read(4), U32(1));
  {
    ControlLockHold hold(controls());
    Record(5).client_changed = 1;
  }
  EXPECT_EQ(SendChangedValues(session()), kNotApplicable);
  EXPECT_EQ(watch_.values(), (std::vector<long>{kTypeMatrix, 888, kTypeUnknown}));
}

TEST_F(ValuesTest, PasswordsAreCutIntoTwoFields) {
  Load({Block{'P', CF_WIDE, 1, U8(0), {}}, Block{'P', 0, 2, U8(0), {}},
        Block{'N', 0, 3, I32(0), {}}});
  EXPECT_EQ(SubmitPassword(session(), 1, u"abcdefghijklmnopqrst"), 0);  // 20 characters
  auto entries = ReadValues();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second,
            peer::Wide(u"abcdefghijklmnop") + std::string(2, '\0') + std::string(34, '\0'));

  EXPECT_EQ(ChangePassword(session(), 2, u"old", u"n\u00E9w"), 0);
  entries = ReadValues();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, "old" + std::string(31, '\0') + "n\xE9w" + std::string(31, '\0'));
  EXPECT_EQ(ChangePassword(session(), 2, u"old", u""), kNotApplicable);
  EXPECT_EQ(SubmitPassword(session(), 3, u"x"), kNotApplicable);
  EXPECT_TRUE(peer_.Quiet());

  EXPECT_EQ(LogOutPassword(session(), 2), 0);
  entries = ReadValues();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, std::string(68, '\0'));
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(Record(2).password, nullptr);  // withdrawn after the send
  }
}

}  // namespace

namespace {

TEST(EncodeText, ShortenedByWholeCharacters) {
  struct Case {
    std::u16string text;
    uint32_t limit;
    std::string expected;
  } cases[] = {
      {u"abcdef\U0001F600", 8, "abcdef?\0"s},  // the pair is one character
      {u"abcdef\U0001F600", 7, "abcdef\0"s},   // dropped whole
      {u"\u20AC\u00E9", 4, "\x80\xE9\0\0"s},   // converted, rest zero
      {u"xyz", 1, "\0"s},                      // room for the zero only
      {u"xyz", 0, ""},
  };
  for (const Case& c : cases) {
    ControlRecord r;
    r.type = kTypeText;
    r.size_limit = c.limit;
    r.text.assign(c.text.begin(), c.text.end());
    r.text.push_back(0);
    std::string out;
    EXPECT_EQ(EncodeValue(r, &out), 0);
    EXPECT_EQ(out, c.expected) << c.limit;
  }
}

}  // namespace
