// The data table dialog (117).
#include <algorithm>

#include "model/controls.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"
#include "services/open_dialog.h"
#include "services/settings.h"
#include "services/ui_services.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace {

// The column headers and widths, from the matrix as it is when the table opens.
void InsertColumns(TableState& table, Hwnd dialog) {
  std::vector<std::u16string> headers;
  bool label = false;
  uint32_t columns = 0;
  {
    Controls& controls = table.session->controls;
    ControlLockHold hold(controls);
    MatrixView view;
    if (ReadMatrixView(controls, table.control_id, view)) {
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
  table.headers = std::move(headers);
}

intptr_t TableProc(TableState& table, Hwnd dialog, uint32_t message, intptr_t wparam) {
  if (HandleFocusTimer(&table.frame, message, wparam)) return 1;
  switch (message) {
    case kMsgInit:
      table.window = dialog;
      BeginDialogFrame(&table.frame, dialog, table.title);
      if (!MakeFullScreen(dialog)) return 1;
      SetItemRedraw(dialog, kItemTableList, false);
      SetItemRect(dialog, kItemTableList, GetClientRect(dialog));
      ListViewSetOwnerData(dialog, kItemTableList, [&table](int line, int column) {
        if (line < 0 || static_cast<uint32_t>(line) >= table.lines ||
            static_cast<size_t>(column) >= table.headers.size()) {
          return std::u16string();
        }
        return std::u16string(
            TableCellText(table, static_cast<uint32_t>(line), static_cast<uint32_t>(column)));
      });
      ListViewSetBackground(dialog, kItemTableList, true);
      ListViewSetFullRowSelect(dialog, kItemTableList, true);
      SetKeyHints(dialog, {{}, kHintClose, kHintArrows});
      InsertColumns(table, dialog);
      FillTable(table, dialog);
      if (!AddDialogSoftKeys(&table.frame, kMenuTable)) return 1;
      SetItemRedraw(dialog, kItemTableList, true);
      StartFocusTimer(&table.frame);
      return 1;
    case kMsgTimer:
      return 1;
    case kMsgCommand:
      if (wparam == kCmdSaveSemicolonCsv || wparam == kCmdSaveCommaCsv ||
          wparam == kCmdSaveUtf8Csv) {
        // UTF-8 files take the comma, the separator every tool reads them
        // with unasked (numbers have '.' as decimal point, and a field that
        // holds a comma is quoted).
        ExportCsv(table, wparam == kCmdSaveSemicolonCsv ? u';' : u',', wparam == kCmdSaveUtf8Csv);
        if (IsWindow(dialog)) SetFocus(dialog, kItemTableList);
      } else if (wparam == kCmdDone || wparam == kCommandBack) {
        CloseDialogFrame(&table.frame);
      }
      return 1;
    case kControlChangedNotification:
      if (static_cast<uint32_t>(wparam) == table.control_id) {
        SetItemRedraw(dialog, kItemTableList, false);
        FillTable(table, dialog);
        SetItemRedraw(dialog, kItemTableList, true);
      }
      return 1;
    case kCloseNotification: {
      // The slot empties, and a table opened from the chart ends the chart
      // as well.
      Hwnd beneath = table.frame.previous;
      table.frame.previous = kNoWindow;
      CloseDialogFrame(&table.frame);
      if (beneath != kNoWindow) SendMessage(beneath, kCloseNotification);
      return 1;
    }
    case kMsgDestroy:
      table.window = kNoWindow;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void FillTable(TableState& table, Hwnd dialog) {
  const int selected = ListViewNextSelected(dialog, kItemTableList, 0);
  ListViewDeleteAllRows(dialog, kItemTableList);
  table.lines = 0;
  {
    Controls& controls = table.session->controls;
    ControlLockHold hold(controls);
    MatrixView view;
    if (ReadMatrixView(controls, table.control_id, view)) {
      // A copy, so that the lines are formatted from it when shown, with
      // the lock released.
      CopyMatrix(view, table.data);
      table.label = HasLabelColumn(view);
      table.lines = TableRowLimit(ViewRowCount(view), view.columns + (table.label ? 1 : 0));
    }
  }
  const MatrixView& view = table.data.view;
  table.text_index.clear();
  if (table.lines > 0 && GetRowLabelKind(view.flags) == kLabelsText) {
    table.text_index = IndexTextLabels(view, view.rows);
  }
  ListViewSetItemCount(dialog, kItemTableList, static_cast<int>(table.lines));
  const int rows = ListViewRowCount(dialog, kItemTableList);
  if (selected >= 0 && rows > 0) {
    const int row = std::min(selected, rows - 1);
    ListViewSelect(dialog, kItemTableList, row);
    ListViewEnsureVisible(dialog, kItemTableList, row);
  }
}

void OpenDataTable(Session& session, uint32_t control_id) {
  TableState table;
  table.session = &session;
  table.control_id = control_id;
  table.title = ControlTitle(session, control_id);
  table.frame.focus_item = kItemTableList;
  RunDialog(kDataTableDialogTemplate, GetMainWindow(),
            [&table](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
              DialogInputHook(dialog, message, wparam, lparam);
              return TableProc(table, dialog, message, wparam);
            });
}

std::u16string ControlTitle(Session& session, uint32_t control_id) {
  ControlLockHold hold(session.controls);
  const ControlRecord* r = FindControl(session.controls, control_id);
  return r ? r->title : std::u16string();
}

const char16_t* TableCellText(const TableState& table, uint32_t line, uint32_t column) {
  const MatrixView& view = table.data.view;
  if (table.label) {
    if (column == 0) return RowLabelText(view, table.text_index, line);
    --column;
  }
  return CellText(view, line, column);
}
