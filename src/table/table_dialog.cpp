// The data table dialog (117).
#include <algorithm>

#include "model/controls.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "session/settings.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace {

TableState g_table;

// The column headers and widths, from the matrix as it is when the table opens.
void InsertColumns(Hwnd dialog) {
  std::vector<std::u16string> headers;
  bool label = false;
  uint32_t columns = 0;
  {
    ControlLockHold hold;
    MatrixView view;
    if (ReadMatrixView(g_table.control_id, view)) {
      headers = TableHeaders(view);
      label = HasLabelColumn(view);
      columns = view.columns;
    }
  }
  std::vector<int> widths = TableColumnWidths(GetScreenWidth(), label, columns);
  for (size_t c = 0; c < headers.size() && c < widths.size(); ++c) {
    ListViewInsertColumn(dialog, kItemTableList, static_cast<int>(c), widths[c], kAlignRight,
                         headers[c]);
  }
  g_table.headers = std::move(headers);
}

intptr_t TableProc(Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(dialog, message, wparam, lparam);
  if (HandleFocusTimer(&g_table.frame, message, wparam)) return 1;
  switch (message) {
    case kMsgInit:
      g_table.window = dialog;
      BeginDialogFrame(&g_table.frame, dialog, g_table.title);
      if (!MakeFullScreen(dialog)) return 1;
      SetItemRedraw(dialog, kItemTableList, false);
      SetItemRect(dialog, kItemTableList, GetClientRect(dialog));
      ListViewSetBackground(dialog, kItemTableList, true);
      ListViewSetFullRowSelect(dialog, kItemTableList, true);
      InsertColumns(dialog);
      FillTable(dialog);
      if (!AddDialogSoftKeys(&g_table.frame, kMenuTable)) return 1;
      SetItemRedraw(dialog, kItemTableList, true);
      StartFocusTimer(&g_table.frame);
      return 1;
    case kMsgTimer:
      return 1;
    case kMsgCommand:
      if (wparam == kCmdSaveSemicolonCsv || wparam == kCmdSaveCommaCsv) {
        ExportCsv(wparam == kCmdSaveSemicolonCsv ? u';' : u',');
        if (IsWindow(dialog)) SetFocus(dialog, kItemTableList);
      } else if (wparam == kCmdDone || wparam == kCommandBack) {
        CloseDialogFrame(&g_table.frame);
      }
      return 1;
    case kControlChangedNotification:
      if (static_cast<uint32_t>(wparam) == g_table.control_id) {
        SetItemRedraw(dialog, kItemTableList, false);
        FillTable(dialog);
        SetItemRedraw(dialog, kItemTableList, true);
      }
      return 1;
    case kCloseNotification: {
      // The slot empties, and a table opened from the chart ends the chart
      // as well.
      Hwnd beneath = g_table.frame.previous;
      g_table.frame.previous = kNoWindow;
      CloseDialogFrame(&g_table.frame);
      if (beneath != kNoWindow) SendMessage(beneath, kCloseNotification);
      return 1;
    }
    case kMsgDestroy:
      g_table.window = kNoWindow;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

TableState& GetTableState() {
  return g_table;
}

void FillTable(Hwnd dialog) {
  const int selected = ListViewNextSelected(dialog, kItemTableList, 0);
  ListViewDeleteAllRows(dialog, kItemTableList);
  {
    ControlLockHold hold;
    MatrixView view;
    if (!ReadMatrixView(g_table.control_id, view)) return;  // gone: the table stays empty
    const bool label = HasLabelColumn(view);
    const uint32_t count = TableRowLimit(ViewRowCount(view), view.columns + (label ? 1 : 0));
    ListViewSetRowCountHint(dialog, kItemTableList, static_cast<int>(count));
    std::vector<uint32_t> index;
    if (GetRowLabelKind(view.flags) == 2) index = IndexTextLabels(view, view.rows);
    for (uint32_t i = 0; i < count; ++i) {
      const int row = static_cast<int>(i);
      int column = 0;
      if (label) {
        ListViewInsertRow(dialog, kItemTableList, row, RowLabelText(view, index, i), -1, 0);
        column = 1;
      }
      for (uint32_t c = 0; c < view.columns; ++c, ++column) {
        if (column == 0) {
          ListViewInsertRow(dialog, kItemTableList, row, CellText(view, i, c), -1, 0);
        } else {
          ListViewSetText(dialog, kItemTableList, row, column, CellText(view, i, c));
        }
      }
    }
  }
  const int rows = ListViewRowCount(dialog, kItemTableList);
  if (selected >= 0 && rows > 0) {
    const int row = std::min(selected, rows - 1);
    ListViewSelect(dialog, kItemTableList, row);
    ListViewEnsureVisible(dialog, kItemTableList, row);
  }
}

void OpenDataTable(uint32_t control_id) {
  g_table.control_id = control_id;
  g_table.title = ControlTitle(control_id);
  g_table.headers.clear();
  g_table.frame.focus_item = kItemTableList;
  RunDialog(kDataTableDialogTemplate, GetMainWindow(), TableProc);
}

std::u16string ControlTitle(uint32_t control_id) {
  ControlLockHold hold;
  int index = FindControlIndex(control_id);
  if (index < 0) return {};
  ControlHeader header;
  GetControlHeaderAt(index, &header);
  return header.title ? std::u16string(header.title) : std::u16string();
}
