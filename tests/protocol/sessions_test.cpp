// Sessions as objects: two sessions with two devices in one process at once,
// each with its own receiver, control lock, settings key and send queue; and
// an outgoing value that leaves as one frame in one write.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/peer.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"

namespace {

using peer::Block;
using peer::Frame;
using peer::I32;
using peer::U32;

constexpr uint32_t kNumbers = 40;
constexpr int kUpdates = 3000;
constexpr int kTimeoutMs = 20000;

// One device and the client's session with it, run on this thread as the
// panel runs it: every event but the last ones starts the next receiver run.
struct Side {
  peer::Peer peer;
  std::shared_ptr<Session> session = CreateSession();
  Hwnd window = kNoWindow;
  int updates = 0;
  bool layout = false;  // the panel's last frame was handled

  void Start() {
    window = CreateWindow([this](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
      if (message != kMsgApp) return 0;
      int32_t event = GetReceiverEvent(*session);
      if (event == EvValuesUpdated) ++updates;
      if (event == EvLayoutSettings) layout = true;
      if (event != EvFailed && event != EvRemoteClosed && event != EvLinkLost) {
        (void)StartReceiver(*session, window, kMsgApp);
      }
      return 1;
    });
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(StartSession(*session, peer.client, window, kMsgApp), 0);
    ASSERT_EQ(peer.ReadHead(), MsgHello);
  }
  void Stop() {
    (void)SendDisconnect(*session, false);
    peer.Close();
    DestroyWindow(window);
  }
  int32_t Number(uint32_t id) {
    int32_t value = 0;
    uint32_t size = sizeof value;
    ReadControlValue(session->controls, id, &value, &size);
    return value;
  }
};

// A device's panel: its title, numbers 1..kNumbers holding base + id, and
// a layout setting (the fast key of control 1) of its own.
std::string PanelFrames(const std::string& title, int32_t base) {
  std::vector<Block> numbers;
  for (uint32_t id = 1; id <= kNumbers; ++id) {
    numbers.push_back(Block{'N', CF_EDITABLE, id, I32(base + static_cast<int32_t>(id)), {}});
  }
  std::string layout = U32(1) + U32(1) + U32(FastKey) + U32(static_cast<uint32_t>(base));
  return Frame(MsgSessionInfo, 0, peer::SessionInfo(title, u"")) +
         Frame(MsgControlList, 0, peer::ControlList(numbers)) + Frame(MsgLayoutSettings, 0, layout);
}

// kUpdates value updates cycling through the numbers; the value of update i
// is base * 100000 + i, so that each session's values are its device's own.
std::string UpdateFrames(int32_t base) {
  std::string frames;
  for (int i = 0; i < kUpdates; ++i) {
    uint32_t id = 1 + static_cast<uint32_t>(i) % kNumbers;
    frames += Frame(MsgValueUpdate, 0, peer::Entries({{id, I32(base * 100000 + i)}}));
  }
  return frames;
}

// The value update i of UpdateFrames(base) set last for control `id`.
int32_t LastUpdate(int32_t base, uint32_t id) {
  int last = kUpdates - 1;
  while (1 + static_cast<uint32_t>(last) % kNumbers != id) --last;
  return base * 100000 + last;
}

class TwoSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt_sessions_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    SetSettingsPath(folder_ + "/settings.db");
    UiInit();
    a_.Start();
    b_.Start();
    ASSERT_TRUE(a_.peer.Write(PanelFrames("Pump A", 1)));
    ASSERT_TRUE(b_.peer.Write(PanelFrames("Pump B", 2)));
    ASSERT_TRUE(RunLoopUntil([&] { return a_.layout && b_.layout; }, kTimeoutMs));
  }
  void TearDown() override {
    a_.Stop();
    b_.Stop();
    a_.session.reset();
    b_.session.reset();
    UiShutdown();
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }

  std::string folder_;
  Side a_, b_;
};

TEST_F(TwoSessionsTest, BothFloodAtOnceAndEachKeepsItsOwnControlsTitleAndSettings) {
  EXPECT_EQ(GetPanelTitle(*a_.session), u"Pump A");
  EXPECT_EQ(GetPanelTitle(*b_.session), u"Pump B");
  EXPECT_EQ(a_.Number(7), 8);
  EXPECT_EQ(b_.Number(7), 9);

  // Both devices flood their sessions at once; meanwhile this thread reads
  // both and sends edits to both.
  std::string frames_a = UpdateFrames(1), frames_b = UpdateFrames(2);
  std::thread writer_a([&] { a_.peer.Write(frames_a); });
  std::thread writer_b([&] { b_.peer.Write(frames_b); });
  constexpr int kMostSends = 40;
  int looks = 0, sends = 0;
  bool done = RunLoopUntil(
      [&] {
        for (Side* side : {&a_, &b_}) {
          int32_t value = side->Number(kNumbers) + 1;
          WriteControlValue(side->session->controls, kNumbers, &value, sizeof value);
        }
        if (++looks % 50 == 0 && sends < kMostSends) {
          EXPECT_EQ(SendChangedValues(*a_.session), kOk);
          EXPECT_EQ(SendChangedValues(*b_.session), kOk);
          ++sends;
        }
        return a_.updates == kUpdates && b_.updates == kUpdates;
      },
      kTimeoutMs);
  writer_a.join();
  writer_b.join();
  ASSERT_TRUE(done) << a_.updates << " " << b_.updates;
  for (uint32_t id : {1u, 2u, kNumbers - 1}) {
    EXPECT_EQ(a_.Number(id), LastUpdate(1, id)) << id;
    EXPECT_EQ(b_.Number(id), LastUpdate(2, id)) << id;
  }

  // Each session's settings are kept under its own title.
  EXPECT_EQ(ReadSetting(a_.session->settings, 1, FastKey, -1), 1);
  EXPECT_EQ(ReadSetting(b_.session->settings, 1, FastKey, -1), 2);
  WriteSetting(a_.session->settings, 3, TitleWidth, 9);
  EXPECT_FALSE(HasSetting(b_.session->settings, 3, TitleWidth));
  int32_t stored = 0;
  EXPECT_TRUE(ReadStoredSetting(u"Pump B", 1, FastKey, &stored));
  EXPECT_EQ(stored, 2);

  // Each device got its own session's edits, whole frames in order.
  for (Side* side : {&a_, &b_}) {
    int frames = 0;
    while (frames < sends && side->peer.ReadHead() == MsgValues) {
      std::string entry = side->peer.Read(16);  // count, id, length, value
      ASSERT_EQ(entry.size(), 16u);
      EXPECT_EQ(entry.substr(0, 12), U32(1) + U32(kNumbers) + U32(4));
      ++frames;
    }
    EXPECT_EQ(frames, sends);
  }
}

// While one session's control lock is held (its receiver cannot apply
// anything), the other session goes on receiving. This thread handles only
// the other session's events meanwhile: the held one's panel has handled all
// it was sent.
TEST_F(TwoSessionsTest, OneSessionsLockHoldsNotTheOther) {
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    ControlLockHold hold(a_.session->controls);
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  ASSERT_TRUE(a_.peer.Write(Frame(MsgValueUpdate, 0, peer::Entries({{5, I32(-5)}}))));
  ASSERT_TRUE(b_.peer.Write(Frame(MsgValueUpdate, 0, peer::Entries({{5, I32(55)}}))));
  EXPECT_TRUE(RunLoopUntil([&] { return b_.updates == 1; }, kTimeoutMs));
  EXPECT_EQ(b_.Number(5), 55);
  release = true;
  holder.join();
  EXPECT_TRUE(RunLoopUntil([&] { return a_.updates == 1; }, kTimeoutMs));
  EXPECT_EQ(a_.Number(5), -5);
}

#ifndef NDEBUG
TEST(ControlLockOrder, ASecondSessionsLockOnTheSameThreadStopsDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto a = CreateSession();
        auto b = CreateSession();
        ControlLockHold hold_a(a->controls);
        ControlLockHold hold_b(b->controls);
      },
      "second session's control lock");
}
#endif

// A number edit leaves as one frame built in one buffer and written once, as
// does the default-layout request with its payload: on a packet socket each
// write is one packet.
TEST(OneFrameOneWrite, ANumberEditIsOneWriteOnTheSocket) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  const int device = sv[0];
  UiInit();
  {
    std::shared_ptr<Session> session = CreateSession();
    ASSERT_EQ(StartSession(*session, MakeFdStream(sv[1]), kNoWindow, kMsgApp), 0);
    ASSERT_EQ(peer::LoadControlList(*session, {Block{'N', CF_EDITABLE, 7, I32(0), {}}}), 0);
    auto packets = [device] {
      std::vector<std::string> got;
      char buffer[4096];
      for (;;) {
        long n = ::recv(device, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return got;
        got.emplace_back(buffer, static_cast<size_t>(n));
      }
    };
    EXPECT_EQ(packets(), std::vector<std::string>{peer::ClientHead(MsgHello)});

    int32_t value = 42;
    ASSERT_EQ(WriteControlValue(session->controls, 7, &value, sizeof value), kOk);
    ASSERT_EQ(SendChangedValues(*session), kOk);
    std::string head = peer::ClientHead(MsgValues);
    EXPECT_EQ(packets(), std::vector<std::string>{head + U32(1) + U32(7) + U32(4) + I32(42)});

    ASSERT_EQ(SendDefaultLayoutRequest(*session), kOk);
    EXPECT_EQ(packets(), std::vector<std::string>{peer::ClientHead(MsgDefaultLayout) +
                                                  U32(kDefaultLayoutPayload)});
    (void)SendDisconnect(*session, false);
    ::shutdown(device, SHUT_RDWR);
  }
  ::close(device);
  UiShutdown();
}

}  // namespace
