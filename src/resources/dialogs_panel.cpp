// Templates of the control panel's dialogs: the panel (108), the pings
// dialog (115) and the layout dialog (116).
#include "resources/dialogs_panel.h"

#include "resources/texts_panel.h"

using namespace item_style;

namespace {

constexpr uint32_t kSpinnerList = kListBoxSpinner | kBorder;
constexpr uint32_t kSpinner =
    kUpDownHorizontal | kUpDownArrowKeys | kUpDownWrap | kUpDownAutoBuddy | kNoTabStop;
constexpr uint32_t kDigitsField = kEditDigits | kEditAutoHScroll | kBorder;

}  // namespace

const DialogTemplate kPanelDialogTemplate = {
    kDialogPanel,
    201,
    108,
    kTextPanelCaption,
    {
        {kItemPanelList,
         ItemKind::kListView,
         u"",
         {0, 0, 201, 108},
         kListViewNoHeader | kListViewSingleSel | kListViewShowSelAlways},
        {kItemPanelStatus,
         ItemKind::kStatic,
         kTextPanelInit,
         {4, 4, 100, 10},
         kHidden | kStaticWrap},
    },
};

const DialogTemplate kPingsDialogTemplate = {
    kDialogPings,
    201,
    108,
    kTextPingsCaption,
    {
        {kItemPingsCheck, ItemKind::kCheckBox, kTextPingsConfirm, {4, 6, 193, 12}, 0},
        {kNoItemId, ItemKind::kStatic, kTextPingsEvery, {16, 20, 181, 10}, 0},
        {kItemPingsEdit, ItemKind::kEdit, u"", {16, 34, 40, 12}, kDigitsField},
        {kNoItemId, ItemKind::kStatic, kTextPingsSeconds, {60, 36, 137, 10}, 0},
    },
};

const DialogTemplate kLayoutDialogTemplate = {
    kDialogLayout,
    201,
    113,
    kTextLayoutCaption,
    {
        {kNoItemId, ItemKind::kStatic, kTextLayoutStyle, {4, 4, 190, 10}, 0},
        {kItemLayoutStyle, ItemKind::kListBox, u"", {4, 14, 130, 12}, kSpinnerList},
        {kItemLayoutStyleSpin, ItemKind::kUpDown, u"", {114, 14, 20, 12}, kSpinner},
        {kNoItemId, ItemKind::kStatic, kTextLayoutFastKey, {4, 30, 190, 10}, 0},
        {kItemLayoutFastKey, ItemKind::kListBox, u"", {4, 40, 130, 12}, kSpinnerList},
        {kItemLayoutFastKeySpin, ItemKind::kUpDown, u"", {114, 40, 20, 12}, kSpinner},
        {kNoItemId, ItemKind::kStatic, kTextLayoutValue, {4, 56, 190, 10}, 0},
        {kItemLayoutValue, ItemKind::kListBox, u"", {4, 66, 130, 12}, kSpinnerList},
        {kItemLayoutValueSpin, ItemKind::kUpDown, u"", {114, 66, 20, 12}, kSpinner},
        {kNoItemId, ItemKind::kStatic, kTextLayoutTitle, {4, 86, 40, 10}, 0},
        {kItemLayoutTitle, ItemKind::kEdit, u"", {46, 84, 36, 12}, kDigitsField},
        {kNoItemId, ItemKind::kStatic, kTextLayoutCharacters, {86, 86, 108, 10}, 0},
    },
};
