// Templates of the control editors' dialogs: StaticFS (109), EditFS (110),
// PassFS (111), PassEntryFS (112), PassChangeFS (113), the list editor (119)
// and the date-time editor (120).
#include "resources/dialogs_editors.h"

#include "resources/texts_editors.h"

using namespace item_style;

namespace {

constexpr uint32_t kLineField = kBorder | kEditAutoHScroll;
constexpr uint32_t kPinField = kBorder | kEditAutoHScroll | kEditDigits | kEditPassword;
constexpr uint32_t kNumberField = kBorder | kEditDigits | kEditRight;
constexpr uint32_t kNumberSpin = kUpDownHorizontal | kUpDownWrap | kUpDownArrowKeys |
                                 kUpDownAutoBuddy | kUpDownSetBuddyInt | kNoTabStop;
constexpr uint32_t kListSpin =
    kUpDownHorizontal | kUpDownWrap | kUpDownArrowKeys | kUpDownAutoBuddy | kNoTabStop;

}  // namespace

const DialogTemplate kStaticFSTemplate = {
    kDialogStaticFS,
    201,
    108,
    u"",
    {
        {kItemEditorLabel, ItemKind::kStatic, u"", {4, 4, 193, 10}, 0},
        {kItemEditorValue, ItemKind::kStatic, u"", {4, 18, 193, 86}, kStaticWrap},
    },
};

const DialogTemplate kEditFSTemplate = {
    kDialogEditFS,
    201,
    108,
    u"",
    {
        {kItemEditorLabel, ItemKind::kStatic, u"", {4, 4, 193, 10}, 0},
        {kItemEditorValue, ItemKind::kEdit, u"", {4, 18, 193, 12}, kLineField},
        {kItemEditorLimits, ItemKind::kStatic, u"", {4, 34, 193, 10}, kHidden},
        {kItemEditorNote, ItemKind::kStatic, u"", {4, 46, 193, 30}, kHidden | kStaticWrap},
    },
};

const DialogTemplate kPassFSTemplate = {
    kDialogPassFS,
    201,
    108,
    u"",
    {
        {kItemEditorLabel, ItemKind::kStatic, u"", {4, 4, 193, 10}, 0},
        {kItemEditorValue, ItemKind::kEdit, u"", {4, 18, 193, 12}, kPinField},
    },
};

const DialogTemplate kPassEntryFSTemplate = {
    kDialogPassEntryFS,
    201,
    108,
    u"",
    {
        {kItemPasswordLabel, ItemKind::kStatic, kTextEnterPassword, {4, 4, 193, 10}, 0},
        {kItemPassword, ItemKind::kEdit, u"", {4, 16, 120, 12}, kPinField},
    },
};

const DialogTemplate kPassChangeFSTemplate = {
    kDialogPassChangeFS,
    201,
    108,
    u"",
    {
        {kItemPasswordLabel, ItemKind::kStatic, kTextOldPassword, {4, 4, 193, 10}, 0},
        {kItemPassword, ItemKind::kEdit, u"", {4, 16, 120, 12}, kPinField},
        {kItemNewPasswordLabel, ItemKind::kStatic, kTextNewPassword, {4, 34, 193, 10}, 0},
        {kItemNewPassword, ItemKind::kEdit, u"", {4, 46, 120, 12}, kPinField},
        {kItemAgainPasswordLabel, ItemKind::kStatic, kTextNewPasswordAgain, {4, 64, 193, 10}, 0},
        {kItemAgainPassword, ItemKind::kEdit, u"", {4, 76, 120, 12}, kPinField},
    },
};

const DialogTemplate kListEditorTemplate = {
    kDialogListEditor,
    201,
    108,
    u"",
    {
        {kItemListEditorList,
         ItemKind::kListBox,
         u"",
         {0, 0, 201, 108},
         kListBoxVScroll | kBorder | kListBoxNotify},
    },
};

// Each field is an edit followed by its spin (its buddy) and its label.
const DialogTemplate kDateTimeTemplate = {
    kDialogDateTime,
    201,
    155,
    u"",
    {
        {kItemHourEdit, ItemKind::kEdit, u"", {4, 14, 40, 12}, kNumberField, ItemPurpose::kHour},
        {kItemHourSpin, ItemKind::kUpDown, u"", {44, 14, 10, 12}, kNumberSpin},
        {kItemHourLabel, ItemKind::kStatic, kTextHour, {4, 4, 50, 10}, 0},
        {kItemMinuteEdit,
         ItemKind::kEdit,
         u"",
         {68, 14, 40, 12},
         kNumberField,
         ItemPurpose::kMinute},
        {kItemMinuteSpin, ItemKind::kUpDown, u"", {108, 14, 10, 12}, kNumberSpin},
        {kItemMinuteLabel, ItemKind::kStatic, kTextMinute, {68, 4, 50, 10}, 0},
        {kItemSecondEdit,
         ItemKind::kEdit,
         u"",
         {132, 14, 40, 12},
         kNumberField,
         ItemPurpose::kSecond},
        {kItemSecondSpin, ItemKind::kUpDown, u"", {172, 14, 10, 12}, kNumberSpin},
        {kItemSecondLabel, ItemKind::kStatic, kTextSecond, {132, 4, 50, 10}, 0},
        {kItemDayEdit, ItemKind::kEdit, u"", {4, 44, 40, 12}, kNumberField, ItemPurpose::kDay},
        {kItemDaySpin, ItemKind::kUpDown, u"", {44, 44, 10, 12}, kNumberSpin},
        {kItemDayLabel, ItemKind::kStatic, kTextDate, {4, 34, 50, 10}, 0},
        {kItemMonthEdit, ItemKind::kEdit, u"", {68, 44, 40, 12}, kNumberField, ItemPurpose::kMonth},
        {kItemMonthSpin, ItemKind::kUpDown, u"", {108, 44, 10, 12}, kNumberSpin},
        {kItemMonthLabel, ItemKind::kStatic, kTextMonth, {68, 34, 50, 10}, 0},
        {kItemYearEdit, ItemKind::kEdit, u"", {132, 44, 50, 12}, kNumberField, ItemPurpose::kYear},
        {kItemYearSpin, ItemKind::kUpDown, u"", {182, 44, 10, 12}, kNumberSpin},
        {kItemYearLabel, ItemKind::kStatic, kTextYear, {132, 34, 50, 10}, 0},
        {kItemWeekdayList, ItemKind::kListBox, u"", {4, 74, 100, 12}, kListBoxSpinner | kBorder},
        {kItemWeekdaySpin, ItemKind::kUpDown, u"", {104, 74, 10, 12}, kListSpin},
        {kItemWeekdayLabel, ItemKind::kStatic, kTextWeekday, {4, 64, 100, 10}, 0},
    },
};
