// A bound session on a scripted peer, with a UI window that records the
// receiver's events.
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "common/peer.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UiInit();
    SessionInit();
    window_ = CreateWindow([this](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
      if (message == kMsgApp) events_.push_back(GetReceiverEvent());
      return 1;
    });
    ASSERT_TRUE(peer_.ok());
    ASSERT_EQ(StartSession(peer_.client, window_, kMsgApp), 0);
    ASSERT_EQ(peer_.ReadHead(), MsgHello);
  }
  void TearDown() override {
    peer_.Close();
    SendDisconnect(false);
    SessionShutdown();
    UiShutdown();
  }
  // The next posted event, or EvNone when none came within the time.
  int32_t NextEvent(int timeout_ms = 3000) {
    RunLoopUntil([this] { return !events_.empty(); }, timeout_ms);
    if (events_.empty()) return EvNone;
    int32_t event = events_.front();
    events_.pop_front();
    return event;
  }
  // Writes bytes, waits for the event, and starts the next run as the panel
  // does after every event but EvFailed and EvRemoteClosed.
  int32_t Exchange(const std::string& bytes, int timeout_ms = 3000) {
    EXPECT_TRUE(peer_.Write(bytes));
    int32_t event = NextEvent(timeout_ms);
    if (event != EvFailed && event != EvRemoteClosed && event != EvNone)
      StartReceiver(window_, kMsgApp);
    return event;
  }

  peer::ReportWatch watch_;
  peer::Peer peer_;
  Hwnd window_ = kNoWindow;
  std::deque<int32_t> events_;
};
