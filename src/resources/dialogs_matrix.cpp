// Templates of the matrix dialogs: the data table (117), the chart window
// (118) and the CSV file-name dialog (121).
#include "resources/dialogs_matrix.h"

#include "resources/texts_matrix.h"

namespace {

using namespace item_style;

}  // namespace

const DialogTemplate kDataTableDialogTemplate = {
    kDialogDataTable,
    201,
    108,
    kTextTableCaption,
    {
        {kItemTableList,
         ItemKind::kListView,
         u"",
         {0, 0, 201, 108},
         kListViewSingleSel | kListViewShowSelAlways},
    },
};

const DialogTemplate kChartDialogTemplate = {kDialogChart, 201, 108, kTextChartCaption, {}};

const DialogTemplate kFileNameDialogTemplate = {
    kDialogFileName,
    201,
    108,
    kTextFileNameCaption,
    {
        {kItemFileNameLabel, ItemKind::kStatic, kTextFileNameLabel, {4, 4, 190, 10}, 0},
        {kItemFileNameEdit, ItemKind::kEdit, u"", {4, 16, 190, 12}, kEditAutoHScroll | kBorder},
    },
};
