#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/store/store.h"
#include "services/settings.h"

#include "session_fixture.h"

using peer::Block;
using peer::Frame;
using peer::U32;

namespace {

struct CatalogueCase {
  uint16_t id;
  std::string payload;
  int32_t event;
  int reply;  // message id the client answers with, or 0
};

TEST_F(SessionTest, EveryInboundMessageGivesItsEvent) {
  const CatalogueCase cases[] = {
      {MsgSessionInfo, peer::SessionInfo("Dev", u"L"), EvSessionInfo, 0},
      {MsgControlList, U32(0), EvControlList, 0},
      {MsgPing, "", EvPinged, MsgPingReply},
      {MsgValueUpdate, U32(0), EvValuesUpdated, 0},
      {MsgKeepAliveReply, "", EvKeepAliveAnswered, 0},
      {MsgIdle, "", EvIdle, 0},
      {MsgRestart, "", EvRestartRequested, 0},
      {MsgAttributes, U32(0), EvAttributesUpdated, 0},
      {MsgFiles, U32(1) + U32(0), EvFilesReceived, 0},
      {MsgLayoutSettings, U32(0), EvLayoutSettings, 0},
      {MsgEndSession, "", EvRemoteClosed, 0},
  };
  for (const CatalogueCase& c : cases) {
    EXPECT_EQ(Exchange(Frame(c.id, 0, c.payload)), c.event) << c.id;
    if (c.reply) {
      EXPECT_EQ(peer_.ReadHead(), c.reply) << c.id;
    }
    EXPECT_TRUE(peer_.Quiet()) << c.id;
    if (c.event == EvRemoteClosed) break;
  }
  EXPECT_TRUE(watch_.reports().empty());
}

TEST_F(SessionTest, InboundHelloEndsTheSession) {
  EXPECT_EQ(Exchange(Frame(MsgHello)), EvRemoteClosed);
}

TEST_F(SessionTest, AcknowledgesOnlyWhenAskedAndOnlyAfterSuccess) {
  const std::pair<uint16_t, std::string> acked[] = {
      {MsgControlList, U32(0)},
      {MsgValueUpdate, U32(0)},
      {MsgAttributes, U32(0)},
      {MsgFiles, U32(1) + U32(0)},
  };
  for (const auto& [id, payload] : acked) {
    EXPECT_NE(Exchange(Frame(id, kFlagAckRequested, payload)), EvFailed);
    // The ack was sent before the event was posted.
    EXPECT_EQ(peer_.ReadHead(0), MsgAck) << id;
  }
  // Session info ignores the bit.
  EXPECT_EQ(Exchange(Frame(MsgSessionInfo, kFlagAckRequested, peer::SessionInfo("", u""))),
            EvSessionInfo);
  EXPECT_TRUE(peer_.Quiet());
  // A list beyond the limits fails: reported, no ack.
  EXPECT_EQ(Exchange(Frame(MsgControlList, kFlagAckRequested, U32(kMaxControls + 1))), EvFailed);
  EXPECT_TRUE(peer_.Quiet());
  EXPECT_EQ(watch_.values(), std::vector<long>{kBadInput});
}

TEST_F(SessionTest, UnknownIdsShowTheirNumberAndFail) {
  for (uint16_t id : {3, 20}) {
    watch_.Clear();
    EXPECT_EQ(Exchange(Frame(id)), EvFailed);
    ASSERT_EQ(watch_.boxes().size(), 1u);
    EXPECT_EQ(watch_.boxes()[0].text, u"Message = " + std::u16string(id == 3 ? u"3" : u"20"));
    EXPECT_EQ(watch_.boxes()[0].caption, u"Korvathene");
    ASSERT_EQ(watch_.reports().size(), 1u);
    EXPECT_EQ(watch_.reports()[0].value, -1);
    EXPECT_EQ(watch_.reports()[0].unit, "kvtbthppcvcomclt");
    (void)StartReceiver(session(), window_, kMsgApp);
  }
}

TEST_F(SessionTest, KeepAliveCycle) {
  EXPECT_EQ(SendKeepAlive(session()), 0);
  EXPECT_EQ(peer_.ReadHead(), MsgKeepAlive);
  EXPECT_EQ(Exchange(Frame(MsgKeepAliveReply)), EvKeepAliveAnswered);
  EXPECT_EQ(SendKeepAlive(session()), 0);
  EXPECT_EQ(peer_.ReadHead(), MsgKeepAlive);
  // No reply: the next tick finds it outstanding.
  EXPECT_EQ(SendKeepAlive(session()), kKeepAliveUnanswered);
  EXPECT_TRUE(peer_.Quiet());
  // A restart request clears it too.
  EXPECT_EQ(SendKeepAlive(session()), 0);
  EXPECT_EQ(peer_.ReadHead(), MsgKeepAlive);
  EXPECT_EQ(ResendHello(session()), 0);
  EXPECT_EQ(peer_.ReadHead(), MsgHello);
  EXPECT_EQ(SendKeepAlive(session()), 0);
}

TEST_F(SessionTest, SessionInfoFlagsAndTexts) {
  struct Case {
    uint16_t flags;
    std::string title;
    std::u16string expected;
    bool keep_alive;
    bool keep_panel;
  } cases[] = {
      {0x0000, "Dev\xE9", u"Dev\u00E9", true, false},
      {0x0013, peer::Wide(u"W\u20AC"), u"W\u20AC", false, true},
      {0x0001, std::string("A\0B\0C", 5), u"AB", true, false},  // odd length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(Frame(MsgSessionInfo, c.flags, peer::SessionInfo(c.title, u"Lic"))),
              EvSessionInfo);
    EXPECT_EQ(GetPanelTitle(session()), c.expected);
    EXPECT_EQ(GetServerLicenceText(session()), u"Lic");
    EXPECT_EQ(IsKeepAliveEnabled(session()), c.keep_alive);
    EXPECT_EQ(IsPanelKeptOnDisconnect(session()), c.keep_panel);
  }
  // The title cut off by the end of the stream: still the event, no title.
  peer_.Write(Frame(MsgSessionInfo, 0, U32(10) + "abc"));
  peer_.Close();
  EXPECT_EQ(NextEvent(), EvSessionInfo);
  EXPECT_EQ(GetPanelTitle(session()), u"");
  EXPECT_FALSE(HasServerLicenceText(session()));
}

TEST_F(SessionTest, LayoutSettingsAreWrittenInOrder) {
  char name[] = "/tmp/kvt_layout_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  SetSettingsPath(std::string(name) + "/settings.db");
  std::string records = U32(3) + U32(7) + U32(ControlStyle) + U32(2) + U32(0) + U32(PingInterval) +
                        U32(9) + U32(7) + U32(ControlStyle) + U32(3);
  EXPECT_EQ(Exchange(Frame(MsgLayoutSettings, 0, records)), EvLayoutSettings);
  EXPECT_EQ(ReadSetting(session().settings, 7, ControlStyle, 0), 3);  // the later record wins
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 9);
  // Beyond the record limit: refused before anything is read.
  EXPECT_EQ(Exchange(Frame(MsgLayoutSettings, 0, U32(kMaxLayoutRecords + 1))), EvFailed);
  // The stream ending inside the records: those read stay written.
  (void)StartReceiver(session(), window_, kMsgApp);
  peer_.Write(Frame(MsgLayoutSettings, 0, U32(2) + U32(8) + U32(FastKey) + U32(5) + U32(1)));
  peer_.Close();
  EXPECT_EQ(NextEvent(), EvLayoutSettings);
  EXPECT_EQ(ReadSetting(session().settings, 8, FastKey, 0), 5);
  CloseSettingsStore();
  SetSettingsPath("");
  std::filesystem::remove_all(name);
}

TEST_F(SessionTest, ResynchronisesAfterGarbageAndSplitMarkers) {
  std::string frame = Frame(MsgIdle, 0, "", 0xDEADBEEF, 0x12345678);  // any header words
  std::string false_start = peer::Marker().substr(0, 1) + peer::Marker().substr(0, 2);
  EXPECT_EQ(Exchange("garbage" + false_start + frame), EvIdle);
  // The frame in one-byte writes: partial reads everywhere.
  for (char c : Frame(MsgControlList, 0, peer::ControlList({Block{'N', 0, 1, U32(7), {}}}))) {
    peer_.Write(std::string(1, c));
    std::this_thread::yield();
  }
  EXPECT_EQ(NextEvent(), EvControlList);
  EXPECT_EQ(GetControlCount(controls()), 1u);
}

TEST_F(SessionTest, PeerClosingMidPayloadPostsTheLostLink) {
  ASSERT_EQ(Exchange(Frame(MsgControlList, 0, peer::ControlList({Block{'N', 0, 1, U32(7), {}}}))),
            EvControlList);
  std::string frame = Frame(MsgControlList, 0, peer::ControlList({Block{'N', 0, 2, U32(7), {}}}));
  peer_.Write(frame.substr(0, frame.size() - 3));
  peer_.Close();
  EXPECT_EQ(NextEvent(), EvLinkLost);
  // The live list is untouched.
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(FindControlIndex(controls(), 1), 0);
  }
}

TEST_F(SessionTest, ARunOfAnEndedSessionNeitherBlocksNorTouchesTheNext) {
  std::string frame = Frame(MsgControlList, 0, peer::ControlList({Block{'N', 0, 1, U32(7), {}}}));
  peer_.Write(frame.substr(0, frame.size() - 2));
  // Once the run has taken every byte, it waits for the rest.
  int unread = 1;
  while (unread > 0) {
    ioctl(StreamFd(*peer_.client), FIONREAD, &unread);
    std::this_thread::yield();
  }
  (void)SendDisconnect(session(), false);
  peer::Peer next;
  ASSERT_EQ(StartSession(session(), next.client, window_, kMsgApp), 0);
  ASSERT_EQ(next.ReadHead(), MsgHello);
  ASSERT_TRUE(
      next.Write(Frame(MsgControlList, 0, peer::ControlList({Block{'N', 0, 2, U32(7), {}}}))));
  EXPECT_EQ(NextEvent(), EvControlList);
  // The old list arrives complete: dropped, and no event for it.
  peer_.Write(frame.substr(frame.size() - 2));
  EXPECT_EQ(NextEvent(300), EvNone);
  {
    ControlLockHold hold(controls());
    EXPECT_EQ(FindControlIndex(controls(), 2), 0);
    EXPECT_EQ(FindControlIndex(controls(), 1), -1);
  }
  next.Close();
}

TEST_F(SessionTest, SessionOperations) {
  EXPECT_EQ(StartSession(session(), peer_.client, window_, kMsgApp), kRefused);
  EXPECT_TRUE(IsConnected(session()));
  EXPECT_EQ(SendDefaultLayoutRequest(session()), 0);
  EXPECT_EQ(peer_.ReadHead(), MsgDefaultLayout);
  EXPECT_EQ(peer_.Read(4), U32(768));
  EXPECT_EQ(SendDisconnect(session(), true), 0);
  EXPECT_EQ(peer_.ReadHead(), MsgDisconnect);
  EXPECT_FALSE(IsConnected(session()));
  // Nothing bound: nothing is written.
  EXPECT_EQ(SendDisconnect(session(), true), kNoSocket);
  EXPECT_EQ(SendHeaderOnly(session(), MsgHello), kNoSocket);
  EXPECT_EQ(StartReceiver(session(), window_, kMsgApp), kNoSocket);
  EXPECT_EQ(SendChangedValues(session()), kNoSocket);
  EXPECT_TRUE(peer_.Quiet());
}

TEST_F(SessionTest, AFailedSendClosesTheLink) {
  peer_.Close();
  EXPECT_EQ(SendKeepAlive(session()), kSendFailed);
  // A frame cut off part-way would leave the link out of step: it is closed,
  // and the receiver's run ends as for a lost link.
  EXPECT_TRUE(IsStreamClosed(*peer_.client));
  EXPECT_EQ(SendChangedValues(session()), kSendFailed);
}

TEST_F(SessionTest, OutboundFrameHeadIsExact) {
  EXPECT_EQ(SendKeepAlive(session()), 0);
  std::string head = peer_.Read(20);
  EXPECT_EQ(head, peer::Marker() + std::string("\x00\x03\x00\x00\x01\x00\x01\x00"
                                               "\x0A\x00\x02\x00",
                                               12));
}

TEST(SessionStart, RefusedBeforeInit) {
  peer::Peer p;
  auto session = std::make_shared<Session>();
  EXPECT_EQ(StartSession(*session, p.client, kNoWindow, kMsgApp), kNotInitialised);
  EXPECT_FALSE(IsConnected(*session));
}

}  // namespace

namespace {

// A peer that does not read: sends queue instead of waiting under the
// control lock, go out in order once it reads, and a queue that makes no
// progress within the deadline (or outgrows its bound) loses the link.
class SendQueueTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    int size = 4096;  // a few frames fill what the stream takes
    setsockopt(StreamFd(*peer_.client), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  void TearDown() override {
    SetSendDeadlineMs(session(), 0);
    SessionTest::TearDown();
  }
  int Send(const std::string& bytes) {
    ControlLockHold hold(controls());
    return SendBytes(session(), bytes.data(), bytes.size());
  }
};

TEST_F(SendQueueTest, QueuedBytesGoOutInOrderOnceThePeerReads) {
  std::string sent;
  for (char c : std::string("abcdefgh")) {
    std::string piece(10000, c);
    ASSERT_EQ(Send(piece), kOk);
    sent += piece;
  }
  std::string got;
  ASSERT_TRUE(peer_.Read(sent.size(), &got, 3000));
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(IsConnected(session()));
}

TEST_F(SendQueueTest, AQueueThatMakesNoProgressLosesTheLink) {
  SetSendDeadlineMs(session(), 200);
  ASSERT_EQ(Send(std::string(100000, 'x')), kOk);
  EXPECT_EQ(NextEvent(), EvLinkLost);
  EXPECT_EQ(Send("late"), kSendFailed);
}

TEST_F(SendQueueTest, AQueueBeyondItsBoundLosesTheLink) {
  ASSERT_EQ(Send(std::string(kMaxPendingSend / 2, 'x')), kOk);
  EXPECT_EQ(Send(std::string(kMaxPendingSend, 'y')), kSendFailed);
  EXPECT_EQ(NextEvent(), EvLinkLost);
}

// Bytes of a frame still arriving show the device alive to the keep-alive
// check; once they stop, the next tick reports the keep-alive unanswered.
TEST_F(SessionTest, BytesArrivingKeepAKeepAliveOpen) {
  ASSERT_EQ(SendKeepAlive(session()), kOk);
  ASSERT_EQ(peer_.ReadHead(), MsgKeepAlive);
  std::string frame = Frame(MsgControlList, 0, U32(1) + U32(1000) + std::string(1000, 'z'));
  ASSERT_TRUE(peer_.Write(frame.substr(0, 200)));
  int unread = 1;
  while (unread > 0) {
    ioctl(StreamFd(*peer_.client), FIONREAD, &unread);
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the read returns
  EXPECT_EQ(SendKeepAlive(session()), kOk);
  EXPECT_TRUE(peer_.Quiet());  // the keep-alive sent is still the one awaited
  EXPECT_EQ(SendKeepAlive(session()), kKeepAliveUnanswered);
}

// Titles and licence texts end at their first zero character; a new session
// starts under the default title, whatever the last one was.
TEST_F(SessionTest, SessionTextsEndAtZeroAndANewSessionHasNone) {
  const struct {
    std::string title;
    std::u16string licence;
    std::u16string shown_title, shown_licence;
  } cases[] = {
      {std::string("Dev\0", 4), std::u16string(u"Lic\0", 4), u"Dev", u"Lic"},
      {std::string("\0tail", 5), std::u16string(1, u'\0'), u"", u""},
      {"Plain", u"L-1", u"Plain", u"L-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        Exchange(Frame(MsgSessionInfo, kSessionKeepPanel, peer::SessionInfo(c.title, c.licence))),
        EvSessionInfo);
    EXPECT_EQ(GetPanelTitle(session()), c.shown_title);
    EXPECT_EQ(GetServerLicenceText(session()), c.shown_licence);
  }
  ASSERT_TRUE(IsPanelKeptOnDisconnect(session()));
  (void)SendDisconnect(session(), false);
  peer::Peer next;
  ASSERT_EQ(StartSession(session(), next.client, window_, kMsgApp), 0);
  EXPECT_EQ(GetPanelTitle(session()), u"Korvathene");
  EXPECT_FALSE(HasServerLicenceText(session()));
  EXPECT_FALSE(IsPanelKeptOnDisconnect(session()));
  next.Close();
}

}  // namespace
