// The control editors' dialogs: their templates and the ids of their items.
#pragma once

#include "platform/ui/templates.h"

// Text and number editors (and the read-only date-time view).
constexpr int kDialogStaticFS = 109;  // read-only value
constexpr int kDialogEditFS = 110;    // one-line edit field
constexpr int kDialogPassFS = 111;    // masked, digits only
constexpr int kItemEditorLabel = 1004;
constexpr int kItemEditorValue = 1007;
// EditFS only, hidden unless the number editor shows them: the limits and
// unit under the field, and a note on what Done found.
constexpr int kItemEditorLimits = 1010;
constexpr int kItemEditorNote = 1011;

// Password dialogs.
constexpr int kDialogPassEntryFS = 112;
constexpr int kDialogPassChangeFS = 113;
constexpr int kItemPasswordLabel = 1004;
constexpr int kItemNewPasswordLabel = 1005;
constexpr int kItemAgainPasswordLabel = 1006;
constexpr int kItemPassword = 1012;  // the password, or the old one
constexpr int kItemNewPassword = 1008;
constexpr int kItemAgainPassword = 1009;

// List editor.
constexpr int kDialogListEditor = 119;
constexpr int kItemListEditorList = 1024;

// Date-time editor.
constexpr int kDialogDateTime = 120;
constexpr int kItemHourEdit = 1031;
constexpr int kItemMinuteEdit = 1032;
constexpr int kItemHourSpin = 1033;
constexpr int kItemMinuteSpin = 1034;
constexpr int kItemSecondEdit = 1035;
constexpr int kItemSecondSpin = 1036;
constexpr int kItemDayEdit = 1037;
constexpr int kItemDaySpin = 1038;
constexpr int kItemMonthEdit = 1039;
constexpr int kItemMonthSpin = 1040;
constexpr int kItemYearEdit = 1041;
constexpr int kItemYearSpin = 1042;
constexpr int kItemHourLabel = 1043;
constexpr int kItemMinuteLabel = 1044;
constexpr int kItemSecondLabel = 1045;
constexpr int kItemDayLabel = 1046;
constexpr int kItemMonthLabel = 1047;
constexpr int kItemYearLabel = 1048;
constexpr int kItemWeekdayList = 1051;
constexpr int kItemWeekdaySpin = 1052;
constexpr int kItemWeekdayLabel = 1053;

extern const DialogTemplate kStaticFSTemplate;      // 109
extern const DialogTemplate kEditFSTemplate;        // 110
extern const DialogTemplate kPassFSTemplate;        // 111
extern const DialogTemplate kPassEntryFSTemplate;   // 112
extern const DialogTemplate kPassChangeFSTemplate;  // 113
extern const DialogTemplate kListEditorTemplate;    // 119
extern const DialogTemplate kDateTimeTemplate;      // 120
