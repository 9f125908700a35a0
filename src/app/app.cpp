#include "app/app.h"

#include <cstdio>
#include <vector>

#include <unistd.h>

#include "platform/present/web.h"
#include "platform/store/store.h"
#include "platform/sys/browser.h"
#include "platform/text/codepage.h"
#include "platform/text/locale.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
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

int RowPictureToggle(int picture) {
  switch (picture) {
    case kRowIconCheckOn:
    case kRowIconRadioOn:
    case kRowIconSectionOpen:
      return 1;
    case kRowIconCheckOff:
    case kRowIconRadioOff:
    case kRowIconSectionClosed:
      return 0;
    default:
      return -1;
  }
}

bool StartWebIfAsked(const CommandLine& line, bool service) {
  if (!line.web) return true;
  WebOptions options;
  options.address = line.web_address;
  options.port = line.web_port;
  options.token_file = line.web_token_file;
  options.cert_file = line.web_cert;
  options.key_file = line.web_key;
  options.row_pictures = &RowIconBitmap();
  options.row_picture_cell = kRowIconSize;
  options.row_toggle = RowPictureToggle;
  options.quit_on_signal = service;
  std::string error;
  if (!StartWebPresenter(options, &error)) {
    std::fprintf(stderr, "korvathene: %s\n", error.c_str());
    return false;
  }
  std::fputs(WebAnnouncement(isatty(STDERR_FILENO) != 0).c_str(), stderr);
  std::fflush(stderr);
  return true;
}
