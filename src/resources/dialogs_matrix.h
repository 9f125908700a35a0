// The dialogs of matrix controls: the data table (117), the chart window
// (118) and the CSV file-name dialog (121), with the ids of their items.
#pragma once

#include "platform/ui/templates.h"

constexpr int kDialogDataTable = 117;
constexpr int kItemTableList = 1023;  // the table's lines

constexpr int kDialogChart = 118;  // no items: the chart is painted

constexpr int kDialogFileName = 121;
constexpr int kItemFileNameLabel = 1004;
constexpr int kItemFileNameEdit = 1055;

extern const DialogTemplate kDataTableDialogTemplate;  // 117
extern const DialogTemplate kChartDialogTemplate;      // 118
extern const DialogTemplate kFileNameDialogTemplate;   // 121
