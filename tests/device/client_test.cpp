// The client's own session and decoders against the simulated device: the two sides of
// the protocol, written apart, must agree on the demo panel.
#include <gtest/gtest.h>

#include <string>

#include "common/peer.h"
#include "common/session_pair.h"
#include "device.h"
#include "model/controls.h"
#include "protocol/protocol.h"
#include "services/settings.h"

namespace {

class ClientAgainstDevice : public SessionPairTest {
 protected:
  void SetUp() override {
    UseTempFolder("kvt_device_client", true);
    ConnectDeviceFile(kvtdev::DemoPanelPath());
    ASSERT_EQ(StartHere(client_), 0);
  }
  // The next event; starts the next receiver run as the panel does.
  int32_t NextEvent() { return NextEventAndRestart(); }

  peer::ReportWatch watch_;
};

TEST_F(ClientAgainstDevice, DemoPanelArrivesWhole) {
  EXPECT_EQ(NextEvent(), EvSessionInfo);
  EXPECT_EQ(GetPanelTitle(session()), u"Greenhouse GH-2");
  EXPECT_EQ(GetServerLicenceText(session()), u"Demo unit, licensed for evaluation only");
  EXPECT_EQ(NextEvent(), EvControlList);
  EXPECT_EQ(NextEvent(), EvLayoutSettings);
  EXPECT_TRUE(watch_.reports().empty());
  EXPECT_TRUE(watch_.boxes().empty());

  EXPECT_EQ(GetControlCount(controls()), 44u);
  for (auto [id, type] : {std::pair{3u, kTypeDateTime},
                          {4u, kTypeDateTime},
                          {30u, kTypeMatrix},
                          {40u, kTypePassword},
                          {45u, kTypeFiles},
                          {46u, kTypeImage},
                          {48u, kTypeUnknown}}) {
    EXPECT_EQ(GetControlType(controls(), id), type) << id;
  }
  EXPECT_EQ(ReadSetting(session().settings, 33, ControlStyle, 0), 3);  // "Data Table"

  // The device's clock and logs arrive as value updates the client takes without a report.
  ASSERT_EQ(kvtdev::AdvanceClock(device_, 5000), kvtdev::kDevOk);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_TRUE(watch_.reports().empty());
}

TEST_F(ClientAgainstDevice, ChangesReachTheDeviceAndRulesAnswer) {
  for (int i = 0; i < 3; ++i) NextEvent();
  int32_t target = 310;
  ASSERT_EQ(WriteControlValue(controls(), 15, &target, 4), 0);
  ASSERT_EQ(SendChangedValues(session()), 0);
  kvtdev::ClientValue v;
  ASSERT_EQ(kvtdev::WaitForValue(device_, 15, 3000, &v), kvtdev::kDevOk);
  std::string json;
  kvtdev::GetControlValue(device_, 15, &json);
  EXPECT_EQ(json, "310");
  // Above 30.0 degrees the target turns orange.
  EXPECT_EQ(NextEvent(), EvAttributesUpdated);
  uint32_t flags = 0, colour = 0;
  ReadControlAttributes(controls(), 15, &flags, &colour);
  EXPECT_EQ(colour, 0xB2E0FFu);

  ASSERT_EQ(SubmitPassword(session(), 40, u"2468"), 0);
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  uint8_t logged_in = 0;
  uint32_t size = 1;
  ReadControlValue(controls(), 40, &logged_in, &size);
  EXPECT_NE(logged_in, 0);
  EXPECT_TRUE(watch_.reports().empty());
}

}  // namespace
