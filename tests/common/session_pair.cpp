#include "common/session_pair.h"

#include <stdlib.h>
#include <sys/socket.h>

#include <filesystem>
#include <vector>

#include "model/controls.h"
#include "platform/store/store.h"
#include "platform/ui/screen.h"
#include "protocol/protocol.h"
#include "services/open_dialog.h"
#include "services/settings.h"

void SessionPairTest::UseTempFolder(const std::string& prefix, bool receive_folder) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  SetSettingsPath(folder_ + "/settings.db");
  if (receive_folder) SetReceiveFolder(folder_ + "/received");
}

int SessionPairTest::DevicePair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  client_ = MakeFdStream(sv[1]);
  return sv[0];
}

void SessionPairTest::ConnectDevice(const std::string& panel_json) {
  StartDevice(panel_json, false);
}

void SessionPairTest::ConnectDeviceFile(const std::string& panel_path) {
  StartDevice(panel_path, true);
}

void SessionPairTest::StartDevice(const std::string& panel, bool from_file) {
  int fd = DevicePair();
  ASSERT_GE(fd, 0);
  kvtdev::DeviceOptions options;
  options.manual_clock = true;
  std::string error;
  device_ = from_file ? kvtdev::StartDeviceFromFile(fd, panel, options, &error)
                      : kvtdev::StartDeviceFromText(fd, panel, options, &error);
  ASSERT_NE(device_, nullptr) << error;
}

int SessionPairTest::StartHere(std::shared_ptr<ByteStream> client) {
  UiInit();
  here_ = true;
  window_ = CreateWindow([this](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
    if (message == kMsgApp) events_.push_back(GetReceiverEvent(*session_));
    return 1;
  });
  return StartSession(*session_, std::move(client), window_, kMsgApp);
}

int32_t SessionPairTest::NextEvent(int timeout_ms) {
  RunLoopUntil([this] { return !events_.empty(); }, timeout_ms);
  if (events_.empty()) return EvNone;
  int32_t event = events_.front();
  events_.pop_front();
  return event;
}

int32_t SessionPairTest::NextEventAndRestart(int timeout_ms) {
  int32_t event = NextEvent(timeout_ms);
  if (event != EvFailed && event != EvRemoteClosed && event != EvLinkLost)
    (void)StartReceiver(*session_, window_, kMsgApp);
  return event;
}

void SessionPairTest::StartDrivenHost() {
  UiConfig config;
  config.virtual_clock = true;
  StartDriven(config, [this] {
    window_ = CreateWindow([this](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
      return HostProc(message);
    });
    (void)StartSession(*session_, client_, window_, kMsgApp);
    int result = RunMessageLoop();
    SessionShutdown(*session_);
    return result;
  });
  driven_ = true;
  ASSERT_TRUE(DriveUntil([this] { return control_list_.load(); }, 5000));
}

intptr_t SessionPairTest::HostProc(uint32_t message) {
  if (message != kMsgApp) return OnHostMessage(message) ? 1 : 0;
  int32_t event = GetReceiverEvent(*session_);
  if (event == EvControlList) control_list_ = true;
  if (event == EvValuesUpdated) {
    std::vector<uint32_t> changed;
    {
      ControlLockHold hold(session_->controls);
      const ControlList& list = LiveControlList(session_->controls);
      for (uint32_t i = 0; i < list.count; ++i) {
        uint32_t id = list.records[i].id;
        if (IsValueReceived(session_->controls, id)) changed.push_back(id);
      }
    }
    for (uint32_t id : changed) NotifyOpenDialogChanged(id);
    ++updates_;
  }
  if (event != EvFailed && event != EvRemoteClosed && event != EvLinkLost)
    (void)StartReceiver(*session_, window_, kMsgApp);
  return 1;
}

void SessionPairTest::TearDown() {
  if (driven_) {
    DriveOnUi([this] {
      (void)SendDisconnect(*session_, true);
      CloseStream(*client_);
    });
    StopDriven();
  }
  if (here_) {
    // A scripted peer has gone already: the session just ends.
    (void)SendDisconnect(*session_, client_ != nullptr);
    if (client_) CloseStream(*client_);
  }
  kvtdev::StopDevice(device_);
  if (here_) {
    SessionShutdown(*session_);
    UiShutdown();
  }
  if (!folder_.empty()) {
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }
}
