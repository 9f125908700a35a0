// The control panel's dialogs: their templates and the ids of their items.
#pragma once

#include "platform/ui/templates.h"

// The panel dialog.
constexpr int kDialogPanel = 108;
constexpr int kItemPanelStatus = 1001;  // static text: the status line under the rows
constexpr int kItemPanelList = 1002;    // the rows

// The pings dialog.
constexpr int kDialogPings = 115;
constexpr int kItemPingsCheck = 1014;  // "Confirm presence of"
constexpr int kItemPingsEdit = 1015;   // seconds

// The layout dialog.
constexpr int kDialogLayout = 116;
constexpr int kItemLayoutStyle = 1016;
constexpr int kItemLayoutTitle = 1017;  // title characters
constexpr int kItemLayoutFastKey = 1018;
constexpr int kItemLayoutValue = 1019;
constexpr int kItemLayoutStyleSpin = 1022;
constexpr int kItemLayoutFastKeySpin = 1023;
constexpr int kItemLayoutValueSpin = 1024;

// Edit fields of the layout and pings dialogs hold at most this many digits.
constexpr int kSettingFieldLimit = 6;

extern const DialogTemplate kPanelDialogTemplate;   // 108
extern const DialogTemplate kPingsDialogTemplate;   // 115
extern const DialogTemplate kLayoutDialogTemplate;  // 116
