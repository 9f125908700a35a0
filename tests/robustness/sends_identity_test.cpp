// A device that never reads cannot freeze the client, and a session never
// runs under another panel's identity.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hostile_fixture.h"
#include "link/link.h"
#include "panel/panel.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "services/settings.h"

namespace {

using peer::Block;
using peer::Frame;

std::string Info(const std::string& title, uint16_t flags = 0) {
  return Frame(MsgSessionInfo, flags, peer::SessionInfo(title, u""));
}

std::string OneButton() {
  return Frame(MsgControlList, 0,
               peer::ControlList({Block{'B', 0, 1, std::string(1, '\0'), {{'Z', "Go"}}}}));
}

// Writes pings to the client until stopped or the stream fails, and never
// reads what the client sends back.
class PingFlood {
 public:
  explicit PingFlood(peer::Peer* device) : device_(device) {
    std::string batch;
    for (int i = 0; i < 100; ++i) batch += Frame(MsgPing);
    thread_ = std::thread([this, batch] {
      while (!stop_ && device_->Write(batch)) ++batches_;
    });
  }
  ~PingFlood() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      device_->Close();  // a write blocked on a full stream wakes
      thread_.join();
    }
  }
  int batches() const { return batches_; }

 private:
  peer::Peer* device_;
  std::atomic<bool> stop_{false};
  std::atomic<int> batches_{0};
  std::thread thread_;
};

class SendsIdentityTest : public HostileTest {
 protected:
  void TearDown() override {
    SetSendDeadlineMs(session(), 0);
    HostileTest::TearDown();
  }
  // Runs the program in real time until the condition holds.
  // A small send buffer on the client's end: a few hundred replies fill it.
  void ShrinkClientSendBuffer() {
    int size = 4096;
    ASSERT_EQ(
        setsockopt(StreamFd(*GetDeviceTable().socket), SOL_SOCKET, SO_SNDBUF, &size, sizeof size),
        0);
  }
  // Bytes the client sent that the device has not read.
  int UnreadByDevice() {
    int unread = 0;
    ioctl(StreamFd(*peer_.device), FIONREAD, &unread);
    return unread;
  }
  bool UntilReal(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Drive(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

// The replies to a flood of pings fill the stream the device never reads:
// Done still answers at once, and the session ends.
TEST_F(SendsIdentityTest, DoneAnswersWhileADeviceFloodsAndNeverReads) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Info("Flood", kSessionNoKeepAlive) + OneButton()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  ShrinkClientSendBuffer();
  PingFlood flood(&peer_);
  // The client's replies fill what the stream takes.
  ASSERT_TRUE(UntilReal([&] { return UnreadByDevice() >= 200; }, 10000));
  UntilReal([] { return false; }, 300);
  // A client frozen in a send is freed by closing the device's end; the
  // test then fails instead of hanging.
  std::atomic<bool> done{false};
  std::atomic<bool> froze{false};
  std::thread watchdog([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    froze = true;
    CloseDevice();
  });
  auto pressed = std::chrono::steady_clock::now();
  Press(kKeySoft1);
  EXPECT_TRUE(UntilReal([&] { return Ended(); }, 2000));
  done = true;
  watchdog.join();
  EXPECT_FALSE(froze) << "Done waited for a send the device never read";
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
  EXPECT_FALSE(IsConnected(session()));
  flood.Stop();
}

// Replies that cannot go out within the send deadline end the session as a
// lost link, told with its box.
TEST_F(SendsIdentityTest, RepliesThatMissTheirDeadlineLoseTheLink) {
  SetSendDeadlineMs(session(), 300);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Info("Flood", kSessionNoKeepAlive) + OneButton()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  ShrinkClientSendBuffer();
  PingFlood flood(&peer_);
  ASSERT_TRUE(UntilReal([&] { return !Boxes().empty(); }, 5000));
  EXPECT_EQ(Boxes()[0].text, u"The connection to Hostile was lost.");
  EXPECT_FALSE(IsConnected(session()));
  flood.Stop();
  AnswerBox();
  EXPECT_TRUE(Until([&] { return Ended(); }));
}

// A device that never names itself runs under the default title, as caption
// and as settings key; it neither shows as the previous panel nor writes
// its settings, nor keeps its panel on a disconnection.
TEST_F(SendsIdentityTest, ASessionWithoutItsOwnInformationTakesNoOtherIdentity) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Info("Boiler", kSessionKeepPanel) + OneButton()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  EXPECT_EQ(Screen().caption, u"Boiler");
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Ended(); }));

  ASSERT_TRUE(Open());
  EXPECT_EQ(GetPanelTitle(session()), u"Korvathene");
  std::string lock_pings = peer::U32(1) + peer::U32(0) + peer::U32(PingsLocked) + peer::U32(1);
  ASSERT_TRUE(Send(OneButton() + Frame(MsgLayoutSettings, 0, lock_pings)));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  Drive(200);
  EXPECT_EQ(Screen().caption, u"Korvathene");
  int32_t value = -1;
  EXPECT_FALSE(ReadStoredSetting(u"Boiler", 0, PingsLocked, &value));
  EXPECT_TRUE(ReadStoredSetting(u"Korvathene", 0, PingsLocked, &value));
  EXPECT_EQ(value, 1);
  // Boiler asked to keep its panel; this device did not.
  CloseDevice();
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  AnswerBox();
  EXPECT_TRUE(Until([&] { return Ended(); }));
}

}  // namespace
