// The whole client run headless against an arbitrary byte stream as the
// remote device: the panel connects to a demo device whose socket end gets
// the input, then runs for a bounded time on the virtual clock, moving
// through the rows, activating one and answering every message box, so the
// decoders, the row fill, value formatting, the editors and the refresh
// paths all see hostile data.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "link/link.h"
#include "panel/panel.h"
#include "platform/present/headless.h"
#include "platform/ui/ui.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::atomic<int> g_fd{-1};

// Writes what fits into the socket without blocking and keeps the end open
// until the link lets go of it (the rest of the input is dropped).
void* StartStream(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < g_size) {
    ssize_t n = write(fd, g_data + done, g_size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  g_fd = fd;
  return &g_fd;
}

void StopStream(void*) {
  int fd = g_fd.exchange(-1);
  if (fd >= 0) close(fd);
}

int NoDevices(void*, int) {
  return 0;
}
int NoMore(void*, InquiryResult*) {
  return kInquiryNoMore;
}
void EndInquiry(void*) {}
const InquirySource kNoRadio = {NoDevices, NoMore, EndInquiry, nullptr};

void SetupPanel() {
  static bool done = [] {
    fuzz::Setup();
    SetInquirySource(&kNoRadio);
    ClearConfiguredDevices();
    AddDemoDevice(u"Stream", DemoDevice{StartStream, StopStream});
    return true;
  }();
  (void)done;
}

// One step of the run: a key or some time, then any box answered.
void Step(int key) {
  if (key != 0)
    HeadlessKey(key);
  else
    HeadlessWait(400);
  for (int boxes = 0; boxes < 4 && HeadlessAnswer(IDOK); ++boxes) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetupPanel();
  g_data = data;
  g_size = size;
  if (InquireDevices(kInquiryLength) != 0) return 0;
  UiConfig config;
  config.width = 176;
  config.height = 220;
  config.dpi = 96;
  config.virtual_clock = true;
  // The whole input is written before the run: no need to wait long for the
  // receiver before the clock jumps.
  config.quiet_ms = 2;
  std::shared_ptr<Session> session = CreateSession();
  HeadlessStart(config, [session] {
    Hwnd beneath = CreateWindow([](Hwnd, uint32_t, intptr_t, intptr_t) -> intptr_t { return 0; });
    int result = OpenControlPanel(beneath, 0, session);
    DestroyWindow(beneath);
    return result;
  });
  const int keys[] = {0, kKeyDown, kKeyDown, kKeyAction, 0, kKeyBack, kKeyUp, 0};
  for (int key : keys) {
    if (HeadlessProgramEnded()) break;
    Step(key);
  }
  HeadlessStop();
  if (IsConnected(*session)) (void)SendDisconnect(*session, false);
  CloseConnection();
  StopStream(nullptr);
  return 0;
}
