// The data table dialog (117).
#include <algorithm>

#include "model/controls.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"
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
      ListViewSetOwnerData(dialog, kItemTableList, [](int line, int column) {
        if (line < 0 || static_cast<uint32_t>(line) >= g_table.lines ||
            static_cast<size_t>(column) >= g_table.headers.size()) {
          return std::u16string();
        }
        return std::u16string(
            TableCellText(g_table, static_cast<uint32_t>(line), static_cast<uint32_t>(column)));
      });
      ListViewSetBackground(dialog, kItemTableList, true);
      ListViewSetFullRowSelect(dialog, kItemTableList, true);
      SetKeyHints(dialog, {{}, kHintClose, kHintArrows});
      InsertColumns(dialog);
      FillTable(dialog);
      if (!AddDialogSoftKeys(&g_table.frame, kMenuTable)) return 1;
      SetItemRedraw(dialog, kItemTableList, true);
      StartFocusTimer(&g_table.frame);
      return 1;
    case kMsgTimer:
      return 1;
    case kMsgCommand:
      if (wparam == kCmdSaveSemicolonCsv || wparam == kCmdSaveCommaCsv ||
          wparam == kCmdSaveUtf8Csv) {
        // UTF-8 files take the comma, the separator every tool reads them
        // with unasked (numbers have '.' as decimal point, and a field that
        // holds a comma is quoted).
        ExportCsv(wparam == kCmdSaveSemicolonCsv ? u';' : u',', wparam == kCmdSaveUtf8Csv);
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
  g_table.lines = 0;
  {
    ControlLockHold hold;
    MatrixView view;
    if (ReadMatrixView(g_table.control_id, view)) {
      // A copy, so that the lines are formatted from it when shown, with
      // the lock released.
      CopyMatrix(view, g_table.data);
      g_table.label = HasLabelColumn(view);
      g_table.lines = TableRowLimit(ViewRowCount(view), view.columns + (g_table.label ? 1 : 0));
    }
  }
  const MatrixView& view = g_table.data.view;
  g_table.text_index.clear();
  if (g_table.lines > 0 && GetRowLabelKind(view.flags) == 2) {
    g_table.text_index = IndexTextLabels(view, view.rows);
  }
  ListViewSetItemCount(dialog, kItemTableList, static_cast<int>(g_table.lines));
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

const char16_t* TableCellText(const TableState& table, uint32_t line, uint32_t column) {
  const MatrixView& view = table.data.view;
  if (table.label) {
    if (column == 0) return RowLabelText(view, table.text_index, line);
    --column;
  }
  return CellText(view, line, column);
}
