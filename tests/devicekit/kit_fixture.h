// The client's own session against the device library on a socket pair: a reader thread
// feeds the device what the client sends (under one lock, which the test also takes to
// push from the device), and the test plays the panel: it reads receiver events and starts
// the next receiver run.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/peer.h"
#include "common/test_session.h"
#include "devicekit.h"
#include "model/controls.h"
#include "platform/io/stream.h"
#include "platform/store/store.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "services/settings.h"

namespace kit {

// Every handler call and event of the device, in order.
struct Log {
  std::vector<uint32_t> handled;
  std::vector<uint8_t> events;
};
Log& TheLog();
void RecordHandler(dk_device* dev, uint32_t id);
void RecordEvent(dk_device* dev, uint8_t event);

class KitSession : public TestWithSession {
 protected:
  void Start(const dk_panel* panel, dk_state* states) {
    Start(&dev_, [&](dk_write_fn write, void* ctx) { dk_begin(&dev_, panel, states, write, ctx); });
  }
  // A device that `begin` prepares (with this write function and context) before the
  // client says hello.
  void Start(dk_device* device, const std::function<void(dk_write_fn, void*)>& begin) {
    TheLog() = Log{};
    folder_ = testing::TempDir() + "kvt_kit_" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetSettingsPath(folder_ + "/settings.db");
    SetReceiveFolder(folder_ + "/received");
    UiInit();
    SessionInit(session());
    window_ = CreateWindow([this](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
      if (message == kMsgApp) events_.push_back(GetReceiverEvent(session()));
      return 1;
    });
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fd_ = sv[0];
    device_ = device;
    begin(WriteAll, &fd_);
    reader_ = std::thread([this] { ReadLoop(); });
    client_ = MakeFdStream(sv[1]);
    started_ = true;
    ASSERT_EQ(StartSession(session(), client_, window_, kMsgApp), 0);
  }

  void TearDown() override {
    if (!started_) return;
    (void)SendDisconnect(session(), true);
    CloseStream(*client_);
    stop_ = true;
    reader_.join();
    ::close(fd_);
    SessionShutdown(session());
    UiShutdown();
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }

  // The next receiver event (EvNone after 3 s); starts the next run as the panel does.
  int32_t NextEvent() {
    RunLoopUntil([this] { return !events_.empty(); }, 3000);
    if (events_.empty()) return EvNone;
    int32_t event = events_.front();
    events_.pop_front();
    if (event != EvFailed && event != EvRemoteClosed)
      (void)StartReceiver(session(), window_, kMsgApp);
    return event;
  }
  // Events until the control list is in (session information, list, layout).
  void UntilControlList() {
    for (int i = 0; i < 4; ++i) {
      if (NextEvent() == EvControlList) return;
    }
    ADD_FAILURE() << "no control list";
  }

  // Runs f on the device's side, as its loop would.
  template <typename F>
  auto OnDevice(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(device_);
  }
  // Waits until the device has seen the client's latest frames.
  bool DeviceUntil(const std::function<bool()>& condition, int timeout_ms = 3000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mu_);
    return condition();
  }
  bool Handled(uint32_t id) {
    return DeviceUntil([&] {
      for (uint32_t h : TheLog().handled) {
        if (h == id) return true;
      }
      return false;
    });
  }

  peer::ReportWatch watch_;
  dk_device dev_{};

 private:
  static int WriteAll(void* ctx, const uint8_t* data, uint16_t n) {
    int fd = *static_cast<int*>(ctx);
    while (n > 0) {
      ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
      if (k <= 0) return -1;
      data += k;
      n = static_cast<uint16_t>(n - k);
    }
    return 0;
  }
  void ReadLoop() {
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      dk_feed(device_, buf, static_cast<size_t>(n));
    }
  }

  std::string folder_;
  dk_device* device_ = &dev_;
  Hwnd window_ = kNoWindow;
  std::deque<int32_t> events_;
  std::shared_ptr<ByteStream> client_;
  std::mutex mu_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  bool started_ = false;

 public:
  // Reads the client's copy of a control's value.
  template <typename T>
  T ClientValue(uint32_t id) {
    T v{};
    uint32_t size = sizeof v;
    ReadControlValue(controls(), id, &v, &size);
    return v;
  }
  std::u16string ClientText(uint32_t id) {
    uint32_t size = 0;
    ReadControlValue(controls(), id, nullptr, &size);
    std::u16string text(size / 2, u'\0');
    ReadControlValue(controls(), id, text.data(), &size);
    return std::u16string(text.c_str());
  }
};

}  // namespace kit
