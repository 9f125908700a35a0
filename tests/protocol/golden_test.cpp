// The client's codec against the golden frames (tests/golden/wire): what it
// makes of every frame a device sends, and the exact bytes of every frame it
// sends itself. korvathene-device and devicekit are held against the same
// files (tests/device, tests/devicekit).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/golden_frames.h"
#include "common/peer.h"
#include "common/session_pair.h"
#include "model/controls.h"
#include "protocol/protocol.h"
#include "services/settings.h"

using std::string_literals::operator""s;

namespace {

// The fixed frames of client_heads.hex, in their order there.
enum ClientHead { kHello, kKeepAlive, kPingReply, kAck, kDefaultLayout, kDisconnect, kHeads };

class ClientGoldenTest : public SessionPairTest {
 protected:
  void SetUp() override {
    UseTempFolder("kvt_golden", true);
    ASSERT_TRUE(peer_.ok());
    heads_ = GoldenFrames("client_heads");
    ASSERT_EQ(heads_.size(), size_t{kHeads});
    ASSERT_EQ(StartHere(peer_.client), 0);
    ExpectSent(kHello);
  }
  void TearDown() override {
    peer_.Close();
    SessionPairTest::TearDown();
    SetReceiveFolder("");
  }

  // Writes one frame and returns the event of its receiver run (the next run
  // is started as the panel does).
  int32_t Receive(const std::string& frame) {
    EXPECT_TRUE(peer_.Write(frame));
    return NextEventAndRestart();
  }
  std::string Sent(size_t n) { return peer_.Read(n); }
  void ExpectSent(ClientHead head) { EXPECT_EQ(Sent(heads_[head].size()), heads_[head]) << head; }
  void LoadPanel() {
    ASSERT_EQ(Receive(GoldenFrames("control_list").at(0)), EvControlList);
    ExpectSent(kAck);
  }

  // A record of the live list; the caller holds the control lock.
  ControlRecord& Record(uint32_t id) NO_THREAD_SAFETY_ANALYSIS {
    ControlRecord* r = FindControl(controls(), id);
    EXPECT_NE(r, nullptr) << id;
    static ControlRecord none;
    return r ? *r : none;
  }
  std::u16string Text(uint32_t id) { return std::u16string(Record(id).text.data()); }

  peer::ReportWatch watch_;
  peer::Peer peer_;
  std::vector<std::string> heads_;
};
std::string Bytes(const std::vector<uint8_t>& b, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()), std::min(n, b.size()));
}
std::string Le16s(std::initializer_list<int16_t> values) {
  std::string out;
  for (int16_t v : values) out += peer::U16(static_cast<uint16_t>(v));
  return out;
}
bool SameDateTime(const DateTime& a, const DateTime& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(ClientGoldenTest, SessionInfo) {
  EXPECT_EQ(Receive(GoldenFrames("session_info").at(0)), EvSessionInfo);
  EXPECT_EQ(GetPanelTitle(session()), u"Golden");
  EXPECT_EQ(GetServerLicenceText(session()), u"Free");
  EXPECT_TRUE(IsKeepAliveEnabled(session()));
  EXPECT_TRUE(IsPanelKeptOnDisconnect(session()));
  EXPECT_TRUE(peer_.Quiet());  // no acknowledgement for session information
}

TEST_F(ClientGoldenTest, ControlListOfEveryKind) {
  LoadPanel();
  ControlLockHold hold(controls());
  ASSERT_EQ(GetControlCount(controls()), 13u);
  const struct {
    uint32_t id;
    ControlType type;
    uint32_t flags;
    std::u16string title;
  } kHeaders[] = {
      {1, kTypeText, CF_EDITABLE, u"Name"},
      {2, kTypeButton, 0, u"Go"},
      {3, kTypeCheckBox, 0, u"Lamp"},
      {4, kTypeSection, 0, u"More"},
      {5, kTypeDateTime, CF_EDITABLE | CF_HOUR | CF_MINUTE, u"Clock"},
      {6, kTypeNumber, CF_EDITABLE | CF_MINIMUM | CF_MAXIMUM, u"Temp"},
      {7, kTypeMatrix,
       (1u << CF_ROW_LABEL_KIND_SHIFT) | (1u << CF_LABEL_WIDTH_SHIFT) | (1u << CF_CELL_WIDTH_SHIFT),
       u"Log"},
      {8, kTypePassword, 0, u"Login"},
      {9, kTypeList, CF_WIDE, u"Mode"},
      {10, kTypeMessage, CF_HIDDEN, u"Alarm"},
      {11, kTypeBlob, 0, u"Notes"},
      {12, kTypeFiles, 0, u"Docs"},
      {13, kTypeImage, CF_CLICKABLE, u"Logo"},
  };
  for (uint32_t i = 0; i < std::size(kHeaders); ++i) {
    const ControlRecord& r = LiveControlList(controls()).records[i];
    EXPECT_EQ(r.id, kHeaders[i].id);
    EXPECT_EQ(r.type, kHeaders[i].type) << r.id;
    EXPECT_EQ(r.flags, kHeaders[i].flags) << r.id;
    EXPECT_EQ(r.title, kHeaders[i].title) << r.id;
  }
  EXPECT_EQ(Text(1), u"abc");
  EXPECT_EQ(Record(1).size_limit, 8u);
  EXPECT_EQ(Record(2).value, 0);
  EXPECT_EQ(Record(3).value, 1);
  EXPECT_EQ(Record(3).group, 1u);
  EXPECT_EQ(Record(4).value, 1);
  EXPECT_TRUE(SameDateTime(Record(5).date_time, DateTime{56, 34, 12, 17, 0, 5, 2026}));
  EXPECT_EQ(Record(5).format, u"%HH%:%mm%");

  const ControlRecord& number = Record(6);
  EXPECT_EQ(number.number, 215);
  EXPECT_EQ(number.format, u"%% C");
  EXPECT_EQ(number.minimum, 0);
  EXPECT_EQ(number.maximum, 400);
  EXPECT_EQ(number.decimals, 1);
  EXPECT_EQ(number.scale, -1);

  const ControlRecord& matrix = Record(7);
  EXPECT_EQ(matrix.rows, 3u);
  EXPECT_EQ(matrix.columns, 2u);
  EXPECT_EQ(Bytes(matrix.cells, 12), Le16s({10, 11, 0, 20, 21, 0}));
  EXPECT_EQ(Bytes(matrix.labels, 6), Le16s({1, 2, 0}));
  EXPECT_EQ(matrix.used_rows, 2);
  EXPECT_EQ(matrix.format, u"%d");
  EXPECT_EQ(matrix.cell_format, u"%d");
  EXPECT_EQ(matrix.axis_title, u"t");
  EXPECT_EQ(matrix.series_names, u"a\0b\0"s);
  EXPECT_EQ(matrix.decimals, 0);
  EXPECT_EQ(matrix.scale, 0);
  EXPECT_EQ(matrix.cell_decimals, 1);
  EXPECT_EQ(matrix.cell_scale, -1);

  EXPECT_EQ(Record(8).value, 0);
  EXPECT_EQ(Record(9).items, u"Off\0On\0"s);
  EXPECT_EQ(Record(9).item_count, 2u);
  EXPECT_EQ(Record(9).selected, 1);
  EXPECT_EQ(Text(10), u"");
  EXPECT_EQ(Record(10).capacity, 16u);
  EXPECT_EQ(Record(11).capacity, 8u);
  EXPECT_EQ(Bytes(Record(11).data, Record(11).size), "hi");
  EXPECT_FALSE(Record(12).has_received_file);
  EXPECT_EQ(Bytes(Record(13).data, Record(13).size), "\x89PNG");
}

TEST_F(ClientGoldenTest, ValueUpdateOfEveryKind) {
  LoadPanel();
  std::vector<std::string> updates = GoldenFrames("value_updates");
  ASSERT_EQ(updates.size(), 11u);
  for (const std::string& update : updates) {
    EXPECT_EQ(Receive(update), EvValuesUpdated);
    ExpectSent(kAck);
  }
  ControlLockHold hold(controls());
  EXPECT_EQ(Text(1), u"hello");
  EXPECT_EQ(Record(2).value, 1);
  EXPECT_EQ(Record(3).value, 0);
  EXPECT_EQ(Record(4).value, 0);
  EXPECT_TRUE(SameDateTime(Record(5).date_time, DateTime{5, 4, 3, 2, 6, 1, 2027}));
  EXPECT_EQ(Record(6).number, -5);
  EXPECT_EQ(Bytes(Record(7).cells, 12), Le16s({12, 13, 14, 22, 23, 24}));
  EXPECT_EQ(Bytes(Record(7).labels, 6), Le16s({3, 4, 5}));
  EXPECT_EQ(Record(7).used_rows, 3);
  EXPECT_EQ(Record(8).value, 1);
  EXPECT_EQ(Record(9).selected, 0);
  EXPECT_EQ(Text(10), u"Fire!");
  EXPECT_EQ(Bytes(Record(11).data, Record(11).size), "hey");
  for (uint32_t id = 1; id <= 11; ++id) EXPECT_TRUE(Record(id).value_received) << id;
}

TEST_F(ClientGoldenTest, Attributes) {
  LoadPanel();
  for (const std::string& frame : GoldenFrames("attributes")) {
    EXPECT_EQ(Receive(frame), EvAttributesUpdated);
    ExpectSent(kAck);
  }
  ControlLockHold hold(controls());
  EXPECT_EQ(Record(1).flags, CF_EDITABLE | CF_HIDDEN);
  EXPECT_EQ(Record(1).colour, 0x0000FFu);
  EXPECT_EQ(Record(10).flags, (3u << CF_ICON_SHIFT) | CF_FOCUS);
  EXPECT_TRUE(Record(1).attribute_received && Record(10).attribute_received);
}

TEST_F(ClientGoldenTest, Files) {
  LoadPanel();
  EXPECT_EQ(Receive(GoldenFrames("files").at(0)), EvFilesReceived);
  ExpectSent(kAck);
  auto content = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  std::filesystem::path folder = GetReceiveFolder();
  EXPECT_EQ(content(folder / "a.txt"), "abc");
  EXPECT_EQ(content(folder / "b.htm"), "<p>hi</p>");
  ControlLockHold hold(controls());
  ASSERT_TRUE(Record(12).has_received_file);
  EXPECT_EQ(std::filesystem::path(Record(12).received_file).filename(), "a.txt");
}

TEST_F(ClientGoldenTest, LayoutSettings) {
  ASSERT_EQ(Receive(GoldenFrames("session_info").at(0)), EvSessionInfo);  // the settings' title
  EXPECT_EQ(Receive(GoldenFrames("layout_settings").at(0)), EvLayoutSettings);
  const struct {
    uint32_t control, tag;
    int32_t value;
  } kSettings[] = {{0, LayoutLocked, 1}, {0, PingsLocked, 1},    {0, PingInterval, 5},
                   {6, ControlStyle, 1}, {1, TitleWidth, 4},     {1, ValueStyle, 3},
                   {1, FastKey, 2},      {7, ValueAxisLow, -10}, {7, ValueAxisHigh, 100},
                   {7, RowAxisLow, 0},   {7, RowAxisHigh, 2}};
  for (const auto& s : kSettings) {
    EXPECT_TRUE(HasSetting(session().settings, s.control, s.tag)) << s.tag;
    EXPECT_EQ(ReadSetting(session().settings, s.control, s.tag, -999), s.value) << s.tag;
  }
}

TEST_F(ClientGoldenTest, FixedFramesBothWays) {
  std::vector<std::string> device = GoldenFrames("device_heads");
  ASSERT_EQ(device.size(), 5u);
  EXPECT_EQ(Receive(device[0]), EvPinged);
  ExpectSent(kPingReply);
  EXPECT_EQ(SendKeepAlive(session()), 0);
  ExpectSent(kKeepAlive);
  EXPECT_EQ(Receive(device[1]), EvKeepAliveAnswered);
  EXPECT_EQ(SendKeepAlive(session()), 0);  // the last one was answered
  ExpectSent(kKeepAlive);
  EXPECT_EQ(Receive(device[2]), EvIdle);
  EXPECT_EQ(Receive(device[3]), EvRestartRequested);
  EXPECT_EQ(ResendHello(session()), 0);
  ExpectSent(kHello);
  EXPECT_EQ(SendDefaultLayoutRequest(session()), 0);
  ExpectSent(kDefaultLayout);
  EXPECT_EQ(Receive(device[4]), EvRemoteClosed);
  EXPECT_EQ(SendDisconnect(session(), true), 0);
  ExpectSent(kDisconnect);
  EXPECT_TRUE(peer_.Quiet());
}

TEST_F(ClientGoldenTest, ValuesOfEveryKindTheUserChanges) {
  LoadPanel();
  const char16_t text[] = u"xyz";
  WriteControlValue(controls(), 1, text, sizeof text);
  WriteControlValue(controls(), 2, "\1", 1);
  WriteControlValue(controls(), 3, "\0", 1);
  WriteControlValue(controls(), 4, "\0", 1);
  DateTime when{0, 30, 8, 1, 1, 6, 2026};
  WriteControlValue(controls(), 5, &when, sizeof when);
  int32_t number = 300, item = 0;
  WriteControlValue(controls(), 6, &number, sizeof number);
  WriteControlValue(controls(), 9, &item, sizeof item);
  WriteControlValue(controls(), 10, "\1", 1);
  WriteControlValue(controls(), 11, "ok", 2);
  WriteControlValue(controls(), 12, nullptr, 0);
  WriteControlValue(controls(), 13, nullptr, 0);
  // The password goes with the values marked so far, in one frame.
  EXPECT_EQ(SubmitPassword(session(), 8, u"secret"), 0);
  std::string golden = GoldenFrames("values").at(0);
  EXPECT_EQ(Sent(golden.size()), golden);
  EXPECT_TRUE(peer_.Quiet());
}

}  // namespace
