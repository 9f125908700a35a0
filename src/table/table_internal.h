// State and steps shared by the table dialog and the CSV export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/matrix.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "services/dialog_frame.h"

// One open table: made by OpenDataTable, gone when it closes.
struct TableState {
  Session* session = nullptr;  // whose control the table shows
  Hwnd window = kNoWindow;
  DialogFrame frame;  // its previous: the open dialog beneath (the chart), or none
  uint32_t control_id = 0;
  std::u16string title;
  std::vector<std::u16string> headers;  // the list's column headers
  // The matrix as the last fill found it: the list shows its lines, each
  // formatted when it is shown, and the CSV export writes them.
  MatrixCopy data;
  std::vector<uint32_t> text_index;  // IndexTextLabels of the data for Text labels
  bool label = false;                // the first column holds the row labels
  uint32_t lines = 0;
};

// The text of line `line`, column `column` of the table as the last fill
// found it (the format scratch's text, valid until the next formatting).
const char16_t* TableCellText(const TableState& table, uint32_t line, uint32_t column);

// Rebuilds every line of the table dialog, keeping the selected line.
void FillTable(TableState& table, Hwnd dialog);
// Asks for the file name and writes the table's list as a CSV file: in UTF-8
// with `utf8`, else in the encoding of the control's strings.
void ExportCsv(TableState& table, char16_t separator, bool utf8);
// The control's title, empty when it is not in the list.
std::u16string ControlTitle(Session& session, uint32_t control_id);
