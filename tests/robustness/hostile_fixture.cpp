#include "hostile_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "link/link.h"
#include "panel/panel.h"
#include "platform/io/stream.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "resources/texts_panel.h"

namespace {

std::mutex g_m;
std::shared_ptr<ByteStream> g_device;
std::atomic<bool> g_ended{false};

void* StartHostile(int fd) {
  std::lock_guard lock(g_m);
  g_device = MakeFdStream(fd);
  return &g_device;
}
void StopHostile(void*) {
  std::lock_guard lock(g_m);
  if (g_device) CloseStream(*g_device);
}

int NoDevices(void*, int) {
  return 0;
}
int NoMore(void*, InquiryResult*) {
  return kInquiryNoMore;
}
void EndInquiry(void*) {}
const InquirySource kNoRadio = {NoDevices, NoMore, EndInquiry, nullptr};

}  // namespace

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

void HostileTest::SetUp() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  base_folder_ = testing::TempDir() + "kvt_robust_" + info->test_suite_name() + "_" + info->name();
  std::error_code ignored;
  std::filesystem::remove_all(base_folder_, ignored);
  std::filesystem::create_directories(base_folder_);
  receive_folder_ = base_folder_ + "/files";
  SetReceiveFolder(receive_folder_);
  SetSettingsPath(base_folder_ + "/settings.db");
  watch_ = std::make_unique<peer::ReportWatch>();
  SetInquirySource(&kNoRadio);
  ClearConfiguredDevices();
  AddDemoDevice(u"Hostile", DemoDevice{StartHostile, StopHostile});
}

void HostileTest::TearDown() {
  program_.reset();
  if (IsConnected(session())) (void)SendDisconnect(session(), false);
  CloseConnection();
  {
    std::lock_guard lock(g_m);
    g_device.reset();
  }
  peer_.device.reset();
  watch_.reset();
  SetInquirySource(nullptr);
  ClearConfiguredDevices();
  CloseSettingsStore();
  std::error_code ignored;
  std::filesystem::remove_all(base_folder_, ignored);
}

bool HostileTest::Open() {
  program_.reset();
  if (IsConnected(session())) (void)SendDisconnect(session(), false);
  CloseConnection();
  {
    std::lock_guard lock(g_m);
    g_device.reset();
  }
  g_ended = false;
  if (InquireDevices(kInquiryLength) != 0) return false;
  // A new session for each panel; a send deadline set by the test stays.
  int deadline_ms = session_->send_deadline_ms.load();
  session_ = CreateSession();
  SetSendDeadlineMs(*session_, deadline_ms);
  program_ = std::make_unique<HeadlessProgram>([session = session_] {
    Hwnd beneath = CreateWindow([](Hwnd, uint32_t, intptr_t, intptr_t) -> intptr_t { return 0; });
    int result = OpenControlPanel(beneath, 0, session);
    DestroyWindow(beneath);
    g_ended = true;
    return result;
  });
  Until([] {
    std::lock_guard lock(g_m);
    return g_device != nullptr;
  });
  {
    std::lock_guard lock(g_m);
    peer_.device = g_device;
  }
  return peer_.device != nullptr && peer_.ReadHead() == MsgHello;
}

bool HostileTest::Send(const std::string& bytes) {
  if (peer_.device == nullptr) return false;
  // The client reads the next frame only once its loop has taken the last
  // one (a frame already read ahead is applied on the loop's thread): a
  // write larger than the socket holds runs the loop, with no time passing,
  // until the write is done.
  std::atomic<bool> done{false};
  bool written = false;
  std::thread writer([&] {
    written = peer_.Write(bytes);
    done = true;
  });
  for (int i = 0; !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (i >= 50 && !g_ended) program_->Wait(0);
  }
  writer.join();
  return written;
}

std::string HostileTest::Greeting() {
  return peer::Frame(MsgSessionInfo, 0, peer::SessionInfo("Hostile", u"")) +
         peer::Frame(
             MsgControlList, 0,
             peer::ControlList({peer::Block{'B', 0, 1, std::string(1, '\0'), {{'Z', "Go"}}}}));
}

bool HostileTest::Until(const std::function<bool()>& condition, int timeout_ms) {
  if (g_ended || condition()) return condition();
  // The condition runs on the UI thread: it reads the state it is handed.
  program_->Until(
      [&](const ScreenState& state) {
        checking_ = &state;
        bool held = g_ended || condition();
        checking_ = nullptr;
        return held;
      },
      timeout_ms);
  return condition();
}

void HostileTest::Drive(int ms) {
  if (!g_ended) program_->Wait(ms);
}

void HostileTest::Press(int key) {
  if (g_ended) return;
  program_->KeyCode(key);
  Drive();
}

ScreenState HostileTest::Screen() const {
  return checking_ != nullptr ? *checking_ : program_->Screen();
}

std::vector<std::u16string> HostileTest::RowTexts() const {
  ScreenState state = Screen();
  std::vector<std::u16string> rows;
  for (int i = 0; i < RowCount(state); ++i) rows.push_back(RowText(state, i));
  return rows;
}

bool HostileTest::ShowsUnknownData() const {
  for (const MessageBoxInfo& box : Screen().message_boxes) {
    if (box.text == kTextUnknownData) return true;
  }
  return false;
}

bool HostileTest::Ended() const {
  return g_ended;
}

void HostileTest::CloseDevice() {
  peer_.Close();
}
