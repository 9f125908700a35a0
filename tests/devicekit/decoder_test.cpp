// The device library's decoder on its own against a buggy or hostile client: garbage,
// frames cut by the next one, unknown ids, absurd lengths, values that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/peer.h"
#include "devicekit.h"
#include "protocol/protocol.h"

namespace {

std::string g_out;
std::vector<uint32_t> g_handled;

int Capture(void*, const uint8_t* data, uint16_t n) {
  g_out.append(reinterpret_cast<const char*>(data), n);
  return 0;
}
void Handled(dk_device*, uint32_t id) {
  g_handled.push_back(id);
}

char text[6];
int32_t number, fixed_number = 7;
uint8_t box;
const dk_control kControls[] = {
    DK_TEXT(1, DK_EDITABLE, "T", text, Handled),
    DK_NUMBER(2, DK_EDITABLE, "N", "%%", number, 0, 0, 0, 0, Handled),
    DK_CHECK_BOX(3, 0, "B", 0, box, Handled),
    DK_NUMBER(4, 0, "Read-only", "%%", fixed_number, 0, 0, 0, 0, Handled),
};
const dk_panel kPanel = {"P", nullptr, 0, 0, 4, kControls, nullptr, 0, nullptr};

// A frame as the client sends it.
std::string ClientFrame(uint16_t id, const std::string& payload = "") {
  return peer::ClientHead(id) + payload;
}
std::string Entry(uint32_t id, const std::string& value) {
  return peer::U32(id) + peer::U32(static_cast<uint32_t>(value.size())) + value;
}

// Message ids of the frames the device wrote.
std::vector<uint16_t> SentIds() {
  static const std::string kMarker = peer::Marker();
  std::vector<uint16_t> ids;
  for (size_t at = g_out.find(kMarker); at != std::string::npos; at = g_out.find(kMarker, at + 1)) {
    if (at + 18 <= g_out.size()) {
      ids.push_back(static_cast<uint16_t>(static_cast<uint8_t>(g_out[at + 16]) |
                                          static_cast<uint8_t>(g_out[at + 17]) << 8));
    }
  }
  return ids;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_out.clear();
    g_handled.clear();
    std::strcpy(text, "");
    number = 0;
    box = 0;
    dk_begin(&dev_, &kPanel, nullptr, Capture, nullptr);
  }
  void Feed(const std::string& bytes, bool byte_by_byte = false) {
    if (byte_by_byte) {
      for (char c : bytes) dk_feed_byte(&dev_, static_cast<uint8_t>(c));
    } else {
      dk_feed(&dev_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }
  dk_device dev_;
};

TEST_F(DecoderTest, GarbageAndSplitMarkersAreSkipped) {
  for (bool bytewise : {false, true}) {
    SetUp();
    // A false start (the marker's first byte twice), zeros and noise before a hello.
    std::string marker = peer::Marker();
    Feed(marker.substr(0, 1) + marker.substr(0, 2) + std::string("\x00\x01garbage", 9) +
             ClientFrame(KVT_MSG_HELLO),
         bytewise);
    EXPECT_EQ(SentIds(), (std::vector<uint16_t>{2, 6})) << bytewise;
    EXPECT_TRUE(dk_in_session(&dev_));
    g_out.clear();
    Feed(ClientFrame(KVT_MSG_KEEP_ALIVE), bytewise);
    EXPECT_EQ(SentIds(), std::vector<uint16_t>{11});
  }
}

TEST_F(DecoderTest, AFrameCutByTheNextKeepsOnlyWholeEntries) {
  Feed(ClientFrame(KVT_MSG_HELLO));
  g_out.clear();
  // Two entries announced; the second stops half-way, then a keep-alive follows.
  Feed(ClientFrame(KVT_MSG_VALUES,
                   peer::U32(2) + Entry(2, peer::I32(42)) + peer::U32(3) + peer::U32(1)) +
       ClientFrame(KVT_MSG_KEEP_ALIVE));
  EXPECT_EQ(number, 42);
  EXPECT_EQ(box, 0);
  EXPECT_EQ(g_handled, std::vector<uint32_t>{2});
  EXPECT_EQ(SentIds(), std::vector<uint16_t>{11});
  EXPECT_EQ(dev_.resyncs, 1);
}

TEST_F(DecoderTest, AnEntryEndingLikeAMarkerIsKeptOnceTheNextBytesTell) {
  Feed(ClientFrame(KVT_MSG_HELLO));
  // The number's last byte is the marker's first: a frame that follows at once, or any
  // other byte, shows that the entry was whole.
  Feed(ClientFrame(KVT_MSG_VALUES, peer::U32(1) + Entry(2, peer::I32(0x48000001))));
  EXPECT_EQ(number, 0);
  Feed(ClientFrame(KVT_MSG_KEEP_ALIVE));
  EXPECT_EQ(number, 0x48000001);
  Feed(ClientFrame(KVT_MSG_VALUES, peer::U32(1) + Entry(1, "xyH")) + "\x01");
  EXPECT_STREQ(text, "xyH");
  EXPECT_EQ(dev_.resyncs, 0);
}

TEST_F(DecoderTest, UnknownIdsAbsurdLengthsAndLongTextsStayBounded) {
  Feed(ClientFrame(KVT_MSG_HELLO));
  g_out.clear();
  std::string huge(100000, '\x55');
  Feed(ClientFrame(KVT_MSG_VALUES, peer::U32(5) + Entry(99, "xyz") + Entry(2, huge) +
                                       Entry(1, "a long text") + Entry(3, "") +
                                       Entry(3, peer::U8(9))));
  EXPECT_EQ(number, 0x55555555);                           // the first four bytes of a long value
  EXPECT_STREQ(text, "a lon");                             // cut to the buffer, terminated
  EXPECT_EQ(box, 1);                                       // any non-zero byte checks the box
  EXPECT_EQ(g_handled, (std::vector<uint32_t>{2, 1, 3}));  // the empty value is refused
  // A count far beyond what follows ends at the next marker; nothing is kept waiting.
  Feed(ClientFrame(KVT_MSG_VALUES, peer::U32(0xFFFFFFFF) + Entry(2, peer::I32(5))) +
       ClientFrame(KVT_MSG_KEEP_ALIVE));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(SentIds().back(), 11);
}

TEST_F(DecoderTest, ValuesForReadOnlyControlsAreRefusedAndSentBack) {
  Feed(ClientFrame(KVT_MSG_HELLO));
  g_out.clear();
  Feed(ClientFrame(KVT_MSG_VALUES, peer::U32(1) + Entry(4, peer::I32(1000))));
  EXPECT_EQ(fixed_number, 7);
  EXPECT_TRUE(g_handled.empty());
  ASSERT_EQ(SentIds(), std::vector<uint16_t>{9});
  EXPECT_EQ(g_out.substr(20), peer::U32(1) + Entry(4, peer::I32(7)));
  // Offline, nothing is sent back (no client would read it).
  Feed(ClientFrame(KVT_MSG_DISCONNECT));
  g_out.clear();
  Feed(ClientFrame(KVT_MSG_VALUES, peer::U32(1) + Entry(4, peer::I32(1000))));
  EXPECT_TRUE(g_out.empty());
}

TEST_F(DecoderTest, AFailingWriteIsReported) {
  Feed(ClientFrame(KVT_MSG_HELLO));
  dev_.write = [](void*, const uint8_t*, uint16_t) { return -1; };
  EXPECT_EQ(dk_push(&dev_, 2), DK_ERR_WRITE);
  dev_.write = Capture;
  EXPECT_EQ(dk_push(&dev_, 2), DK_OK);
}

TEST_F(DecoderTest, AFileThatFailsToReadStillFillsItsAnnouncedSize) {
  Feed(ClientFrame(KVT_MSG_HELLO));
  g_out.clear();
  // The reader fails from the second chunk on: the frame keeps its length, the rest zeros.
  dk_read_fn failing = [](const void*, uint32_t offset, uint8_t* buf, uint16_t n) {
    if (offset > 0) return -1;
    std::memset(buf, 'x', n);
    return 0;
  };
  const dk_file files[] = {{"f.txt", 2000, failing, nullptr}, {"g", 3, dk_read_flash, "abc"}};
  EXPECT_EQ(dk_send_files(&dev_, 3, files, 2), DK_ERR_KIND);  // not a Files control
  EXPECT_EQ(dk_send_files(&dev_, 50, files, 2), DK_ERR_READ);
  const std::string head = peer::U32(50) + peer::U32(2) + peer::U32(5) + "f.txt" + peer::U32(2000);
  ASSERT_EQ(g_out.size(), 20 + head.size() + 2000 + 4 + 1 + 4 + 3);
  EXPECT_EQ(g_out.substr(20, head.size()), head);
  const std::string body = g_out.substr(20 + head.size(), 2000);
  EXPECT_EQ(body.find_first_not_of('x'), size_t{DK_TX_BUFFER});
  EXPECT_EQ(body.find_first_not_of(std::string(1, '\0'), DK_TX_BUFFER), std::string::npos);
  EXPECT_EQ(g_out.substr(g_out.size() - 3), "abc");
}

TEST(DateTimeTick, RollsOverMinutesDaysMonthsAndLeapYears) {
  struct Case {
    dk_datetime before, after;
  } cases[] = {
      {{59, 59, 23, 31, 3, 12, 2025}, {0, 0, 0, 1, 4, 1, 2026}},
      {{59, 59, 23, 28, 6, 2, 2024}, {0, 0, 0, 29, 0, 2, 2024}},
      {{59, 59, 23, 28, 6, 2, 2100}, {0, 0, 0, 1, 0, 3, 2100}},
      {{59, 14, 9, 5, 1, 5, 2026}, {0, 15, 9, 5, 1, 5, 2026}},
  };
  for (const Case& c : cases) {
    dk_datetime t = c.before;
    dk_datetime_tick(&t);
    EXPECT_EQ(std::memcmp(&t, &c.after, sizeof t), 0) << c.before.year << "-" << +c.before.month;
  }
  EXPECT_EQ(dk_weekday(2026, 1, 1), 4);
  EXPECT_EQ(dk_weekday(2000, 2, 29), 2);
}

// What the UART holds, read by the library itself through dk_set_receiver.
std::string g_incoming;
size_t g_read = 0;
int ReadIncoming(void*) {
  return g_read < g_incoming.size() ? static_cast<uint8_t>(g_incoming[g_read++]) : -1;
}

// A client that floods hellos while the panel goes out: the library reads on while it
// writes, the hellos come to one more panel, the keep-alive is answered between two frames
// and the value that came is taken in once the panel is out, before the next one.
TEST_F(DecoderTest, WhatArrivesWhileThePanelGoesOutWaitsForIt) {
  dk_set_receiver(&dev_, ReadIncoming, nullptr);
  g_incoming.clear();
  for (int i = 0; i < 9; ++i) g_incoming += ClientFrame(MsgHello);
  g_incoming +=
      ClientFrame(MsgKeepAlive) + ClientFrame(MsgValues, peer::U32(1) + Entry(2, peer::I32(5)));
  g_read = 0;
  Feed(ClientFrame(MsgHello));
  EXPECT_EQ(g_read, g_incoming.size());
  EXPECT_EQ(SentIds(), (std::vector<uint16_t>{MsgSessionInfo, MsgKeepAliveReply, MsgControlList,
                                              MsgSessionInfo, MsgControlList}));
  EXPECT_EQ(g_handled, std::vector<uint32_t>{2});
  EXPECT_EQ(number, 5);

  // A disconnect after a hello ends it: no panel for that hello. dk_poll reads what waits.
  g_out.clear();
  g_incoming = ClientFrame(MsgHello) + ClientFrame(MsgDisconnect) + ClientFrame(MsgKeepAlive);
  g_read = 0;
  Feed(ClientFrame(MsgHello));
  EXPECT_EQ(SentIds(), (std::vector<uint16_t>{MsgSessionInfo, MsgControlList}));
  EXPECT_FALSE(dk_in_session(&dev_));
  dk_poll(&dev_);
  EXPECT_EQ(SentIds(), (std::vector<uint16_t>{MsgSessionInfo, MsgControlList, MsgKeepAliveReply}));
}

}  // namespace
