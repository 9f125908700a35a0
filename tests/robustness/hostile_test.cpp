// A hostile device against the whole client: sizes and counts it cannot
// mean, broken frames and texts, hostile format and file names, floods and
// a peer that vanishes mid-frame. The client refuses what it cannot use,
// stays responsive and can connect again at once.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hostile_fixture.h"
#include "link/link.h"
#include "panel/panel.h"
#include "protocol/protocol.h"

namespace {

using peer::Block;
using peer::Frame;
using peer::U16;
using peer::U32;

std::string List(const std::vector<Block>& blocks) {
  return Frame(MsgControlList, 0, peer::ControlList(blocks));
}

// The client must not grow by anything near what a field claims.
constexpr long kMaxGrowthKiB = 256 * 1024;

struct HugeCase {
  const char* name;
  std::string frames;
};

class HugeInputTest : public HostileTest {
 protected:
  void RunHugeCases(const std::vector<HugeCase>& cases) {
    for (const HugeCase& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(Open());
      long before = ResidentKiB();
      ASSERT_TRUE(Send(Greeting()));
      ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
      ASSERT_TRUE(Send(c.frames));
      // Refused with its message; nothing near the claim is allocated.
      EXPECT_TRUE(Until([&] { return ShowsUnknownData(); }, 2000));
      EXPECT_LT(ResidentKiB() - before, kMaxGrowthKiB);
      EXPECT_FALSE(Ended());
      while (AnswerBox()) {
      }
      Drive();
      EXPECT_FALSE(Ended());
    }
  }
};

TEST_F(HugeInputTest, HugeCountsInAControlListAreRefusedWithoutAllocatingThem) {
  const uint32_t kMatrixFlags = 1u << 20;  // two-byte cells
  RunHugeCases({
      {"control count", Frame(MsgControlList, 0, U32(4000000000u))},
      {"block length", Frame(MsgControlList, 0, U32(1) + U32(0xFFFFFFF0u) + "T")},
      {"text limit", List({Block{'T', 0, 1, "x", {{'m', U32(0x80000000u)}}}})},
      {"message limit", List({Block{'X', 0, 1, "x", {{'m', U32(0xFFFFFFFFu)}}}})},
      {"blob capacity", List({Block{'O', 0x10000, 1, "b", {{'m', U32(0xFFFFFFFFu)}}}})},
      {"matrix 2^20 x 2^20",
       List({Block{'M', kMatrixFlags, 1, "", {{'n', U32(1u << 20)}, {'N', U32(1u << 20)}}}})},
      {"matrix rows without columns, number labels",
       List({Block{
           'M', kMatrixFlags | (1u << 16), 1, "", {{'n', U32(0xFFFFFFFFu)}, {'N', U32(0)}}}})},
      {"matrix rows without columns, text labels",
       List({Block{
           'M', kMatrixFlags | (2u << 16), 1, "", {{'n', U32(0xFFFFFFFFu)}, {'N', U32(0)}}}})},
      {"matrix columns without rows",
       List({Block{'M', kMatrixFlags, 1, "", {{'n', U32(0)}, {'N', U32(0xFFFFFFFFu)}}}})},
      {"list item count", List({Block{'L', 0, 1, U32(0), {{'n', U32(0xFFFFFFFFu)}, {'I', "a"}}}})},
  });
}

TEST_F(HugeInputTest, HugeCountsInOtherMessagesAreRefusedWithoutAllocatingThem) {
  RunHugeCases({
      {"value entries", Frame(MsgValueUpdate, 0, U32(0xFFFFFFFFu) + U32(1) + U32(0xFFFFFFF0u))},
      {"file count", Frame(MsgFiles, 0, U32(1) + U32(0x7FFFFFFF))},
      {"file name length", Frame(MsgFiles, 0, U32(1) + U32(1) + U32(0xFFFFFFFFu))},
      {"session title length", Frame(MsgSessionInfo, 0, U32(0xFFFFFFF0u) + "T")},
      {"layout settings count", Frame(MsgLayoutSettings, 0, U32(0xFFFFFFFFu))},
  });
}

TEST_F(HostileTest, UnreadableFramesStopTheReceiverWithItsMessage) {
  const HugeCase cases[] = {
      {"bad marker", std::string(20, 'x')},
      {"unknown message", Frame(3)},
      {"control list cut short",
       List({Block{'T', 0, 1, "text", {{'m', U32(16)}}}}).substr(0, 40) + Frame(MsgPing)},
      {"block longer than its frame",
       Frame(MsgControlList, 0, U32(2) + U32(8) + "12345678" + U32(100) + "short")},
  };
  for (const HugeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Send(Greeting()));
    ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
    ASSERT_TRUE(Send(c.frames));
    CloseDevice();  // a frame cut short ends with the stream
    EXPECT_TRUE(Until([&] { return ShowsUnknownData() || !IsConnected(session()); }));
    while (AnswerBox()) {
    }
    Drive();
  }
}

TEST_F(HostileTest, OddTextsShapesAndFieldsStillShowRows) {
  std::string wild_date = "\x7F\x7F\x7F\x7F\x7F\x7F" + U16(65535);
  std::string hostile_format = std::string(200, '%') + "%n%s%s%s%n%99999999d%ls%*.*f%";
  const std::vector<Block> blocks = {
      Block{'T', CF_WIDE, 1, "a\0b", {{'m', U32(8)}, {'Z', std::string("t\0i", 3)}}},
      Block{'T', CF_WIDE, 2, "abc", {{'m', U32(3)}}},
      Block{'D', 0, 3, wild_date, {{'f', "d"}, {'Z', "When"}}},
      Block{'D', 0, 4, std::string(8, '\xFF'), {{'f', hostile_format}}},
      Block{'N',
            0,
            5,
            U32(0x80000000u),
            {{'f', hostile_format}, {'d', std::string(1, '\x7F')}, {'m', std::string(1, '\x80')}}},
      // 100 rows used of 2 declared, number labels of the widest kind.
      Block{'M',
            (1u << 20) | (1u << 16) | (3u << 18),
            6,
            std::string(2 * 2 * 2, '\x01') + std::string(3, '\x02') + U32(100),
            {{'n', U32(2)}, {'N', U32(2)}, {'f', hostile_format}, {'F', hostile_format}}},
      Block{'M',
            (2u << 16),
            7,
            std::string(4, '\0') + "x" + U32(0xFFFFFFFFu),
            {{'n', U32(2)}, {'N', U32(2)}}},
      Block{'L', CF_WIDE, 8, U32(0xFFFFFFFFu), {{'n', U32(3)}, {'I', "\x41"}}},
      Block{'G', 0, 9, std::string(1, '\x05'), {{'r', U32(0xFFFFFFFFu)}}},
  };
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Frame(MsgSessionInfo, 0, peer::SessionInfo("%n%s%n", u"%s%n")) + List(blocks)));
  // Every control but the group with no group is shown.
  ASSERT_TRUE(Until([&] { return RowTexts().size() >= blocks.size() - 1; }));
  EXPECT_FALSE(ShowsUnknownData());
  // Values of the same hostile shapes update the rows in place.
  ASSERT_TRUE(Send(Frame(MsgValueUpdate, 0,
                         peer::Entries({{1, "xyz"},
                                        {3, wild_date},
                                        {5, U32(0x7FFFFFFF)},
                                        {6, std::string(3, '\x09')},
                                        {8, U32(77)},
                                        {99, "?"}}))));
  Drive(500);
  // Opens each row in turn and backs out of what opened.
  for (size_t i = 0; i < blocks.size(); ++i) {
    while (AnswerBox()) {
    }
    Press(kKeyAction);
    while (AnswerBox()) {
    }
    if (Screen().window != GetPanelWindow()) Press(kKeyBack);
    Press(kKeyDown);
  }
  while (AnswerBox()) {
  }
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(IsConnected(session()));
}

TEST_F(HostileTest, FileNamesCannotLeaveTheReceiveFolder) {
  std::filesystem::create_directories(receive_folder_);
  std::string outside = base_folder_ + "/outside";
  std::filesystem::create_directories(outside);
  ASSERT_EQ(symlink((outside + "/target").c_str(), (receive_folder_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (receive_folder_ + "/dir").c_str()), 0);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Greeting() + List({Block{'F', 0, 2, "", {{'Z', "Files"}}}})));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  const char* names[] = {"../escape", "/tmp/kvt_robust_absolute", ".",           "..", "", "link",
                         "dir/inner", "sub/../../escape2",        "a\\..\\..\\b"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Send(Frame(MsgFiles, 0, peer::Files(2, {{name, "payload"}}))));
    Drive(200);
    while (AnswerBox()) {
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(base_folder_ + "/escape"));
  EXPECT_FALSE(std::filesystem::exists(base_folder_ + "/escape2"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/kvt_robust_absolute"));
  EXPECT_TRUE(std::filesystem::is_symlink(receive_folder_ + "/link"));
  EXPECT_FALSE(Ended());
}

TEST_F(HostileTest, AFloodOfPingsIsAnsweredAndTheClientStaysResponsive) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Greeting()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  const int kPings = 2000;
  std::string flood;
  for (int i = 0; i < kPings; ++i) flood += Frame(MsgPing);
  // The client answers while the flood is written: read as we go.
  int replies = 0;
  for (int i = 0; i < kPings; i += 100) {
    ASSERT_TRUE(Send(flood.substr(static_cast<size_t>(i) * 20, 100 * 20)));
    Drive(20);
    while (replies < i && peer_.ReadHead(50) == MsgPingReply) ++replies;
  }
  ASSERT_TRUE(Until([&] {
    while (peer_.ReadHead(0) == MsgPingReply) ++replies;
    return replies == kPings;
  }));
  EXPECT_TRUE(Boxes().empty());
  ASSERT_TRUE(Send(Frame(MsgValueUpdate, 0, peer::Entries({{1, std::string(1, '\1')}}))));
  Drive(200);
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(IsConnected(session()));
}

TEST_F(HostileTest, APeerClosingMidFrameLeavesNoSessionAndConnectingAgainWorks) {
  const std::string cuts[] = {Frame(MsgControlList, 0, U32(5)).substr(0, 10),
                              Frame(MsgControlList, 0, U32(5) + U32(100) + "part"), Frame(MsgPing)};
  for (const std::string& cut : cuts) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Send(Greeting()));
    ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
    ASSERT_TRUE(Send(cut));
    CloseDevice();
    ASSERT_TRUE(Until([&] { return !IsConnected(session()); }));
    while (AnswerBox()) {
    }
    ASSERT_TRUE(Until([&] { return Ended() || !IsConnected(session()); }));
    EXPECT_EQ(GetDeviceTable().socket, nullptr);
  }
  // At once a new session works in full.
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Greeting()));
  EXPECT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  EXPECT_TRUE(IsConnected(session()));
}

}  // namespace

namespace {

// A file whose content the device never finishes sending must not freeze the
// panel: the receiver reads file contents without the control lock, so
// activating a row does not wait for the stream.
TEST_F(HostileTest, AStalledFileKeepsThePanelResponsive) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Greeting() + List({Block{'F', 0, 2, "", {{'Z', "Files"}}}})));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  std::string files = peer::Files(2, {{"big.bin", std::string(1000000, 'x')}});
  ASSERT_TRUE(Send(Frame(MsgFiles, 0, files.substr(0, 100))));
  Drive(200);
  // Ends the stream after a while so that a frozen panel ends the test.
  std::atomic<bool> closed{false};
  std::atomic<bool> pressed{false};
  std::thread watchdog([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!pressed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pressed) return;
    closed = true;
    CloseDevice();
  });
  Press(kKeyAction);
  bool froze = closed;
  pressed = true;
  watchdog.join();
  EXPECT_FALSE(froze) << "the panel waited for the file before it handled a key";
}

}  // namespace
