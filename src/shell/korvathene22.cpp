// Start-up, the main window and shutdown.
#include <atomic>

#include "platform/gfx/font.h"
#include "platform/io/tcp.h"
#include "platform/sys/single_instance.h"
#include "protocol/kvtbthppcvcomclt.h"
#include "resources/menus.h"
#include "resources/texts_shell.h"
#include "shell/report.h"
#include "shell/shell.h"

namespace {

constexpr uintptr_t kStartTimer = 1;
// Posted by the single-instance helper thread when a later copy starts.
constexpr uint32_t kMsgComeForward = kMsgUser + 0x50;

// Atomic: the single-instance helper thread reads it to post its request.
std::atomic<Hwnd> main_window{kNoWindow};
const Font* main_font = nullptr;
void (*bring_forward)() = nullptr;

void ComeForward(void*) {
  PostMessage(main_window.load(), kMsgComeForward);
}

intptr_t MainWindowProc(Hwnd window, uint32_t message, intptr_t wparam, intptr_t) {
  switch (message) {
    case kMsgTimer:
      if (wparam != static_cast<intptr_t>(kStartTimer)) return 0;
      KillTimer(window, kStartTimer);
      RunDeviceSelection(window);
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDevicesDone) {
        DestroyWindow(window);
      } else if (wparam == kCmdScanForDevices) {
        RunDeviceSelection(window);
      } else {
        return 0;
      }
      return 1;
    case kMsgComeForward:
      if (bring_forward) bring_forward();
      return 1;
    case kMsgDestroy:
      // Only the program's main window ends the loop; a window whose creation
      // failed, or one destroyed after the loop, does not.
      if (window != main_window) return 1;
      main_window = kNoWindow;
      main_font = nullptr;
      PostQuit(0);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Hwnd GetMainWindow() {
  return main_window;
}

const Font* GetMainFont() {
  return main_font;
}

Hwnd CreateMainWindow() {
  Hwnd window = CreateWindow(MainWindowProc);
  if (window == kNoWindow) return kNoWindow;
  SetWindowText(window, kTextProduct);
  if (!CreateSoftKeyBar(window, kMenuDevices)) {
    DestroyWindow(window);
    return kNoWindow;
  }
  main_font = MainFont(GetUiConfig().dpi);
  main_window = window;
  SetTimer(window, kStartTimer, 1);
  return window;
}

int RunShell(const ShellConfig& config) {
  SingleInstanceOptions options;
  options.folder = config.instance_folder;
  options.retry_ms = config.instance_retry_ms;
  options.on_forward = ComeForward;
  SingleInstance* instance = nullptr;
  if (config.single_instance &&
      AcquireSingleInstance(kSingleInstanceName, options, &instance) != kFirstCopy) {
    return 0;
  }
  bring_forward = config.bring_forward;

  if (StartSocketsLayer() != 0) {
    MessageBox(kNoWindow, kTextSocketsFailed, kTextProduct, MB_OK);
    ReleaseSingleInstance(instance);
    return 0;
  }
  int result = SessionInit();
  if (result != 0) ShowInternalReport(__LINE__, kUnitShell, result);

  int exit_code = 0;
  if (CreateMainWindow() != kNoWindow) {
    exit_code = RunMessageLoop();
  }
  // The loop also ends without the window's destruction (a failed inquiry).
  Hwnd left = main_window.exchange(kNoWindow);
  main_font = nullptr;
  if (IsWindow(left)) DestroyWindow(left);

  result = SessionShutdown();
  if (result != 0) ShowInternalReport(__LINE__, kUnitShell, result);
  StopSocketsLayer();
  bring_forward = nullptr;
  ReleaseSingleInstance(instance);
  return exit_code;
}
