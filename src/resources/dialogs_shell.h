// Dialog templates of the shell: the device selection dialog (107) and the
// About box (114).
#pragma once

#include "platform/ui/templates.h"

constexpr int kDialogDevices = 107;
constexpr int kItemDeviceList = 1000;

constexpr int kDialogAbout = 114;
constexpr int kItemAboutLicence = 1013;
constexpr int kItemAboutBuilt = 1014;
constexpr int kItemAboutIcon = 1015;  // the program icon

const DialogTemplate& DevicesDialogTemplate();
const DialogTemplate& AboutDialogTemplate();
