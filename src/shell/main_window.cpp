// Start-up, the main window and shutdown.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "link/device_file.h"
#include "link/link.h"
#include "platform/gfx/font.h"
#include "platform/io/tcp.h"
#include "platform/store/store.h"
#include "platform/sys/single_instance.h"
#include "protocol/protocol.h"
#include "resources/dialogs_shell.h"
#include "resources/menus.h"
#include "resources/texts_shell.h"
#include "services/report.h"
#include "services/ui_services.h"
#include "shell/shell.h"

namespace {

constexpr uintptr_t kStartTimer = 1;
// Posted by the single-instance helper thread when a later copy starts.
constexpr uint32_t kMsgComeForward = kMsgUser + 0x50;

void (*bring_forward)() = nullptr;

void ComeForward(void*) {
  PostMessage(GetMainWindow(), kMsgComeForward);
}

// Devices later copies handed over, waiting for the UI thread.
std::mutex g_handed_mutex;
std::vector<std::string> g_handed;

void DevicesHanded(void*, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_handed_mutex);
  size_t start = 0;
  while (start < message.size() && g_handed.size() < kMaxDevices) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    if (end > start) g_handed.push_back(message.substr(start, end - start));
    start = end + 1;
  }
}

// Adds the handed devices to the device list, which shows them once it is
// on top; a spec that does not parse, or a device listed already, is
// skipped.
void AddHandedDevices() {
  std::vector<std::string> specs;
  {
    std::lock_guard<std::mutex> lock(g_handed_mutex);
    specs.swap(g_handed);
  }
  int added = 0;
  for (const std::string& spec : specs) {
    NamedDevice device;
    std::string why;
    if (!ParseDeviceSpec(spec, &device, &why)) continue;
    added += AddHandedDevice(device.name, device.link);
  }
  if (added > 0) ShowHandedDevices();
}

// In a later copy, once the running one has answered: says so, with the
// number of devices handed over.
void SayBroughtForward(const std::string& handed) {
  int devices = 0;
  for (size_t start = 0; start < handed.size();) {
    size_t end = handed.find('\n', start);
    if (end == std::string::npos) end = handed.size();
    devices += end > start;
    start = end + 1;
  }
  if (devices > 0)
    std::fprintf(stderr, kTextHandedToRunningCopy, devices);
  else
    std::fputs(kTextBroughtRunningCopyForward, stderr);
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
      AddHandedDevices();
      if (bring_forward) bring_forward();
      return 1;
    case kMsgDestroy:
      // Only the program's main window ends the loop; a window whose creation
      // failed, or one destroyed after the loop, does not.
      if (window != GetMainWindow()) return 1;
      SetMainWindow(kNoWindow);
      SetMainFont(nullptr);
      PostQuit(0);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Hwnd CreateMainWindow() {
  Hwnd window = CreateWindow(MainWindowProc);
  if (window == kNoWindow) return kNoWindow;
  SetWindowText(window, kTextProductName);
  if (!CreateSoftKeyBar(window, kMenuDevices)) {
    DestroyWindow(window);
    return kNoWindow;
  }
  SetMainFont(MainFont(GetUiConfig().dpi));
  SetMainWindow(window);
  SetAboutBoxRunner(RunShellAboutBox);
  SetTimer(window, kStartTimer, 1);
  return window;
}

static SingleInstanceOptions InstanceOptions(const ShellConfig& config) {
  SingleInstanceOptions options;
  options.message = config.handed_devices;
  options.on_answered = SayBroughtForward;
  options.on_message = DevicesHanded;
  options.folder = config.instance_folder;
  options.retry_ms = config.instance_retry_ms;
  options.on_forward = ComeForward;
  options.problem = config.problem;
  return options;
}

bool HandOverToRunningCopy(const ShellConfig& config) {
  SingleInstanceOptions options = InstanceOptions(config);
  // Only a copy that runs is asked: this one answers nobody.
  options.on_message = nullptr;
  options.on_forward = nullptr;
  options.rounds = 1;
  SingleInstance* instance = nullptr;
  SingleInstanceResult acquired = AcquireSingleInstance(kSingleInstanceName, options, &instance);
  if (acquired == kFirstCopy) ReleaseSingleInstance(instance);
  return acquired == kOtherCopyForward;
}

int RunShell(const ShellConfig& config) {
  SingleInstanceOptions options = InstanceOptions(config);
  SingleInstance* instance = nullptr;
  if (config.single_instance) {
    SingleInstanceResult acquired = AcquireSingleInstance(kSingleInstanceName, options, &instance);
    if (acquired == kNoPrivateFolder) return kExitNoInstanceFolder;
    if (acquired != kFirstCopy) return 0;
  }
  bring_forward = config.bring_forward;

  if (StartSocketsLayer() != 0) {
    MessageBox(kNoWindow, kTextSocketsFailed, kTextProductName, MB_OK);
    ReleaseSingleInstance(instance);
    return 0;
  }
  // Each control panel makes its own session (OpenControlPanel).
  int exit_code = 0;
  if (CreateMainWindow() != kNoWindow) {
    exit_code = RunMessageLoop();
  }
  // The loop also ends without the window's destruction (a failed inquiry).
  Hwnd left = GetMainWindow();
  SetMainWindow(kNoWindow);
  SetMainFont(nullptr);
  if (IsWindow(left)) DestroyWindow(left);

  // A quit with a panel open leaves its link open: close it, and stop the
  // demo device on its far end with its thread.
  CloseConnection();
  // The settings are checkpointed into their file: nothing is left beside it.
  CloseSettingsStore();
  StopSocketsLayer();
  bring_forward = nullptr;
  ReleaseSingleInstance(instance);
  return exit_code;
}
