// Menu resources: the soft-key bars 108-114 with their commands, texts and
// popup entries.
#pragma once

#include "platform/ui/soft_key_menus.h"

// Menu resource ids.
constexpr int kMenuDevices = 108;  // main window and device selection
constexpr int kMenuDone = 109;     // "Done" only
constexpr int kMenuPassword = 110;
constexpr int kMenuPanel = 111;
constexpr int kMenuChart = 112;
constexpr int kMenuTable = 113;
// "Done" and "Cancel": the editors and settings dialogs that store a value.
constexpr int kMenuDoneCancel = 114;

// Commands of the soft keys and popup entries.
constexpr int kCmdDevicesDone = 106;
constexpr int kCmdScanForDevices = 107;
constexpr int kCmdDevicesMenu = 40004;
constexpr int kCmdConnect = 40007;
constexpr int kCmdDone = 40008;
constexpr int kCmdLogOut = 40016;
constexpr int kCmdChange = 40017;
constexpr int kCmdPanelMenu = 40018;
constexpr int kCmdAbout = 40021;
constexpr int kCmdPings = 40022;
constexpr int kCmdControlLayout = 40023;
constexpr int kCmdDefaultLayout = 40024;
constexpr int kCmdTable = 40026;
constexpr int kCmdData = 40029;
constexpr int kCmdSaveCommaCsv = 40030;
constexpr int kCmdSaveSemicolonCsv = 40031;
constexpr int kCmdSaveUtf8Csv = 40032;
// Leaves an editor or settings dialog without storing (also Escape there).
constexpr int kCmdCancel = 40040;

// Registers the menus above with the toolkit (resources/resources.h does it
// at start-up).
void RegisterMenus();
