#include "app/app.h"

#include <cstdio>
#include <vector>

#include "platform/store/store.h"
#include "platform/sys/browser.h"
#include "platform/text/codepage.h"
#include "platform/text/locale.h"
#include "protocol/protocol.h"
#include "resources/texts_shell.h"

int ApplyCommandLine(const CommandLine& line, const DemoDevice* demo,
                     const std::string& device_file, std::string* error) {
  if (!line.codepage.empty() && !SetSystemCodePage(line.codepage)) {
    *error = "--codepage '" + line.codepage + "': unknown or not a single-byte code page";
    return kExitUsage;
  }
  SetSettingsPath(line.settings_path);
  if (!IsKnownLocale(line.locale)) std::fprintf(stderr, kTextUnknownLocale, line.locale.c_str());
  SetLocaleName(line.locale);
  if (!line.receive_dir.empty()) SetReceiveFolder(line.receive_dir);
  SetReplaceReceivedFiles(line.replace_files);
  SetBrowserCommand(line.browser);

  ClearConfiguredDevices();
  if (demo) AddDemoDevice(kTextDemoDevice, *demo);
  for (const NamedDevice& device : line.devices) AddConfiguredDevice(device.name, device.link);
  std::vector<NamedDevice> listed;
  std::vector<std::string> problems;
  LoadDeviceFile(device_file, &listed, &problems);
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "korvathene: %s (line skipped)\n", problem.c_str());
  }
  for (const NamedDevice& device : listed) AddConfiguredDevice(device.name, device.link);
  return 0;
}

PresenterKind ChoosePresenter(bool headless, bool has_display, bool has_terminal) {
  if (headless) return PresenterKind::kHeadless;
  if (has_display) return PresenterKind::kWindow;
  if (has_terminal) return PresenterKind::kTerminal;
  return PresenterKind::kNone;
}
