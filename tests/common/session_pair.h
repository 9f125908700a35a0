// The client's session on one end of a socket pair, for tests. The other end
// is a scripted peer (common/peer.h) or the simulated device on a manual
// clock. The session runs either on the test's own thread (UiInit, a window
// that records the receiver's events) or on a driven UI thread, where a host
// window stands in for the panel: it restarts the receiver and forwards the
// control-changed notification to the open dialog.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/test_session.h"
#include "device.h"
#include "platform/io/stream.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"

class SessionPairTest : public TestWithSession {
 protected:
  // A fresh folder under /tmp named after `prefix` holding the settings
  // database (and, when `receive_folder` is set, the folder for received
  // files); removed at the end.
  void UseTempFolder(const std::string& prefix, bool receive_folder = false);
  // Starts the simulated device (manual clock) on the device end of a new
  // socket pair; the client end becomes client_.
  void ConnectDevice(const std::string& panel_json);
  void ConnectDeviceFile(const std::string& panel_path);

  // The session on this thread, on `client`; returns StartSession's result.
  int StartHere(std::shared_ptr<ByteStream> client);
  // The next recorded event, or EvNone when none came within the time.
  int32_t NextEvent(int timeout_ms = 3000);
  // The next event; then starts the next run as the panel does after every
  // event but EvFailed, EvRemoteClosed and EvLinkLost.
  int32_t NextEventAndRestart(int timeout_ms = 3000);

  // The session on a driven UI thread with the host window; returns once the
  // control list is in.
  void StartDrivenHost();
  // Messages to the host window other than the receiver's; true when handled.
  virtual bool OnHostMessage(uint32_t /*message*/) { return false; }

  void TearDown() override;

  std::string folder_;
  kvtdev::Device* device_ = nullptr;
  std::shared_ptr<ByteStream> client_;  // the client end when the device plays
  Hwnd window_ = kNoWindow;             // the recording window or the host window
  std::deque<int32_t> events_;          // recorded on this thread
  std::atomic<bool> control_list_{false};
  std::atomic<int> updates_{0};  // EvValuesUpdated seen by the host window

 private:
  // A new socket pair: the client end becomes client_, the device end's
  // descriptor is returned (-1 on failure).
  int DevicePair();
  void StartDevice(const std::string& panel, bool from_file);
  intptr_t HostProc(uint32_t message);

  bool here_ = false;
  bool driven_ = false;
};
