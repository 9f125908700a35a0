// korvathene-device's codec against the golden frames (tests/golden/wire): it
// serves the golden panel (panel.json there), and every frame it sends must
// be the golden bytes; what it makes of the client's golden frames is read
// back from its controls.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/golden_frames.h"
#include "device.h"

namespace {

class DeviceGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fd_ = sv[1];
    kvtdev::DeviceOptions options;
    options.manual_clock = true;
    std::string error;
    device_ = kvtdev::StartDeviceFromFile(
        sv[0], std::string(KVT_SOURCE_DIR) + "/tests/golden/wire/panel.json", options, &error);
    ASSERT_NE(device_, nullptr) << error;
    heads_ = GoldenFrames("client_heads");
    ASSERT_EQ(heads_.size(), 6u);
  }
  void TearDown() override {
    kvtdev::StopDevice(device_);
    ::close(fd_);
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The next n bytes the device sent (fewer when it stays silent for 3 s).
  std::string Sent(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      ssize_t r = ::read(fd_, out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  void ExpectSent(const std::string& golden) { EXPECT_EQ(Sent(golden.size()), golden); }
  bool Quiet() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 50) == 0;
  }
  void Hello() {
    Send(heads_[0]);
    ExpectSent(GoldenFrames("session_info").at(0));
    ExpectSent(GoldenFrames("control_list").at(0));
  }
  std::string Value(uint32_t id) {
    std::string json;
    EXPECT_EQ(kvtdev::GetControlValue(device_, id, &json), kvtdev::kDevOk) << id;
    return json;
  }

  kvtdev::Device* device_ = nullptr;
  int fd_ = -1;
  std::vector<std::string> heads_;
};

TEST_F(DeviceGoldenTest, AnswersHelloWithTheSessionAndTheControlList) {
  Hello();
  EXPECT_TRUE(Quiet());
}

TEST_F(DeviceGoldenTest, SendsEveryKindOfFrame) {
  Hello();
  const char* kUpdates[] = {
      R"("hello")",
      "1",
      "0",
      "0",
      R"({"year": 2027, "month": 1, "day": 2, "hour": 3, "minute": 4, "second": 5,
          "weekday": 6})",
      "-5",
      R"({"cells": [[12, 13, 14], [22, 23, 24]], "row_labels": [3, 4, 5], "used_rows": 3})",
      "1",
      "0",
      R"("Fire!")",
      R"("hey")",
  };
  std::vector<std::string> updates = GoldenFrames("value_updates");
  ASSERT_EQ(updates.size(), std::size(kUpdates));
  for (uint32_t i = 0; i < std::size(kUpdates); ++i) {
    ASSERT_EQ(kvtdev::SetControlValue(device_, i + 1, kUpdates[i]), kvtdev::kDevOk) << i + 1;
    ExpectSent(updates[i]);
  }
  std::vector<std::string> attributes = GoldenFrames("attributes");
  ASSERT_EQ(attributes.size(), 2u);
  ASSERT_EQ(kvtdev::SetControlAttributes(device_, 1, KVT_ATTR_HIDDEN, 0x0000FF), kvtdev::kDevOk);
  ExpectSent(attributes[0]);
  ASSERT_EQ(kvtdev::SetControlAttributes(device_, 10, (3u << KVT_CF_ICON_SHIFT) | KVT_ATTR_FOCUS),
            kvtdev::kDevOk);
  ExpectSent(attributes[1]);
  ASSERT_EQ(kvtdev::SendFiles(device_, 12), kvtdev::kDevOk);
  ExpectSent(GoldenFrames("files").at(0));
  ASSERT_EQ(kvtdev::SendLayoutSettings(device_), kvtdev::kDevOk);
  ExpectSent(GoldenFrames("layout_settings").at(0));

  std::vector<std::string> heads = GoldenFrames("device_heads");
  ASSERT_EQ(heads.size(), 5u);
  ASSERT_EQ(kvtdev::SendPing(device_), kvtdev::kDevOk);
  ExpectSent(heads[0]);
  Send(heads_[1]);  // a keep-alive
  ExpectSent(heads[1]);
  ASSERT_EQ(kvtdev::SendFrame(device_, KVT_MSG_IDLE, 0, {}), kvtdev::kDevOk);
  ExpectSent(heads[2]);
  ASSERT_EQ(kvtdev::SendRestart(device_), kvtdev::kDevOk);
  ExpectSent(heads[3]);
  ASSERT_EQ(kvtdev::SendEndSession(device_), kvtdev::kDevOk);
  ExpectSent(heads[4]);
  EXPECT_TRUE(Quiet());
}

TEST_F(DeviceGoldenTest, DecodesTheClientsFrames) {
  Hello();
  Send(GoldenFrames("values").at(0));
  // The accepted password is answered with its new state, the activated
  // Files control with its files.
  ExpectSent(GoldenFrames("value_updates").at(7));
  ExpectSent(GoldenFrames("files").at(0));
  EXPECT_EQ(Value(1), R"("xyz")");
  EXPECT_EQ(Value(2), "0");  // a press, which the device does not keep
  EXPECT_EQ(Value(3), "0");
  EXPECT_EQ(Value(4), "0");
  EXPECT_EQ(Value(5),
            R"({"day":1,"hour":8,"minute":30,"month":6,"second":0,"weekday":1,"year":2026})");
  EXPECT_EQ(Value(6), "300");
  EXPECT_EQ(Value(8), "1");
  EXPECT_EQ(Value(9), "0");
  EXPECT_EQ(Value(11), "[111,107]");  // "ok"
  // The press, the answer, the request and the click: as the device logged them.
  const std::pair<uint32_t, std::vector<uint8_t>> kLogged[] = {
      {2, {1}}, {10, {1}}, {12, {}}, {13, {}}};
  for (const auto& [id, bytes] : kLogged) {
    kvtdev::ClientValue v;
    ASSERT_EQ(kvtdev::WaitForValue(device_, id, 0, &v), kvtdev::kDevOk) << id;
    EXPECT_EQ(v.bytes, bytes) << id;
  }

  // The fixed frames: keep-alive, ping reply, acknowledgement, default layout
  // (answered with the layout settings) and disconnect.
  for (int head = 1; head <= 5; ++head) Send(heads_[head]);
  ExpectSent(GoldenFrames("device_heads").at(1));
  ExpectSent(GoldenFrames("layout_settings").at(0));
  for (uint16_t id : {KVT_MSG_KEEP_ALIVE, KVT_MSG_PING_REPLY, KVT_MSG_ACK, KVT_MSG_DEFAULT_LAYOUT,
                      KVT_MSG_DISCONNECT}) {
    kvtdev::ClientFrame frame;
    ASSERT_EQ(kvtdev::WaitForFrame(device_, id, 3000, &frame), kvtdev::kDevOk) << id;
    EXPECT_EQ(frame.flags, KVT_FLAG_CLIENT);
  }
  EXPECT_TRUE(Quiet());
}

}  // namespace
