// The receiver applies updates while another thread reads and sends values;
// run under ThreadSanitizer by the tsan preset.
#include <poll.h>

#include <atomic>
#include <thread>

#include "session_fixture.h"

using peer::Block;
using peer::Frame;
using peer::I32;
using peer::U32;

namespace {

TEST_F(SessionTest, UpdatesWhileAnotherThreadReadsAndSends) {
  ASSERT_EQ(Exchange(Frame(MsgControlList, 0,
                           peer::ControlList({Block{'N', 0, 1, I32(0), {}},
                                              Block{'T', 0, 2, "", {}}.Field('m', U32(16))}))),
            EvControlList);
  constexpr int kUpdates = 200;
  std::atomic<bool> stop{false};
  std::atomic<bool> drained{false};
  // The device drains what the client sends so that its sends never block;
  // it goes on until the sending thread has ended.
  std::thread drain([&] {
    char sink[4096];
    while (!drained) {
      pollfd p{StreamFd(*peer_.device), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0 && StreamRead(*peer_.device, sink, sizeof sink) <= 0) break;
    }
  });
  std::thread user([&] {
    int32_t last = 0;
    while (!stop) {
      int32_t value = 0;
      uint32_t size = 4;
      ReadControlValue(controls(), 1, &value, &size);
      EXPECT_GE(value, last);  // updates arrive in order, whole
      last = value;
      WriteControlValue(controls(), 2, u"typed", 12);
      (void)SendChangedValues(session());
      (void)SendKeepAlive(session());
    }
  });
  std::thread device([&] {
    for (int i = 1; i <= kUpdates; ++i)
      peer_.Write(Frame(MsgValueUpdate, kFlagAckRequested, peer::Entries({{1, I32(i)}})));
  });
  int events = 0;
  while (events < kUpdates) {
    int32_t event = NextEvent();
    if (event != EvValuesUpdated) break;
    ++events;
    (void)StartReceiver(session(), window_, kMsgApp);
  }
  device.join();
  stop = true;
  user.join();
  drained = true;
  drain.join();
  EXPECT_EQ(events, kUpdates);
  int32_t value = 0;
  uint32_t size = 4;
  ReadControlValue(controls(), 1, &value, &size);
  EXPECT_EQ(value, kUpdates);
}

}  // namespace

namespace {

// Frames that arrive together are still applied one per run, in order: each
// event is handled before the next frame's value is in the list, acks go out
// in order, and a frame cut in two by the stream waits for its second half.
TEST_F(SessionTest, FramesReadAheadAreAppliedOneAtATimeInOrder) {
  ASSERT_EQ(Exchange(Frame(MsgControlList, 0, peer::ControlList({Block{'N', 0, 1, I32(0), {}}}))),
            EvControlList);
  std::string frames;
  for (int i = 1; i <= 5; ++i) {
    frames += Frame(MsgValueUpdate, kFlagAckRequested, peer::Entries({{1, I32(i)}}));
  }
  frames += Frame(MsgPing);
  std::string cut = Frame(MsgValueUpdate, 0, peer::Entries({{1, I32(6)}}));
  frames += cut.substr(0, 10);
  ASSERT_TRUE(peer_.Write(frames));
  std::vector<int32_t> seen;
  for (int i = 0; i < 6; ++i) {
    int32_t event = NextEvent();
    ASSERT_EQ(event, i < 5 ? EvValuesUpdated : EvPinged) << i;
    int32_t value = 0;
    uint32_t size = 4;
    ReadControlValue(controls(), 1, &value, &size);
    seen.push_back(value);
    (void)StartReceiver(session(), window_, kMsgApp);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 5}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(peer_.ReadHead(), MsgAck) << i;
  EXPECT_EQ(peer_.ReadHead(), MsgPingReply);
  EXPECT_EQ(NextEvent(200), EvNone);  // the cut frame waits for the rest
  ASSERT_TRUE(peer_.Write(cut.substr(10)));
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  int32_t value = 0;
  uint32_t size = 4;
  ReadControlValue(controls(), 1, &value, &size);
  EXPECT_EQ(value, 6);
}

}  // namespace
