// A bound session on a scripted peer, with a UI window that records the
// receiver's events.
#pragma once

#include <gtest/gtest.h>

#include "common/peer.h"
#include "common/session_pair.h"
#include "protocol/protocol.h"

class SessionTest : public SessionPairTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    ASSERT_EQ(StartHere(peer_.client), 0);
    ASSERT_EQ(peer_.ReadHead(), MsgHello);
  }
  void TearDown() override {
    peer_.Close();
    SessionPairTest::TearDown();
  }
  // Writes bytes, waits for the event, and starts the next run as the panel
  // does after every event but EvFailed, EvRemoteClosed and EvLinkLost.
  int32_t Exchange(const std::string& bytes, int timeout_ms = 3000) {
    EXPECT_TRUE(peer_.Write(bytes));
    int32_t event = NextEvent(timeout_ms);
    if (event != EvFailed && event != EvRemoteClosed && event != EvLinkLost && event != EvNone)
      (void)StartReceiver(session(), window_, kMsgApp);
    return event;
  }

  peer::ReportWatch watch_;
  peer::Peer peer_;
};
