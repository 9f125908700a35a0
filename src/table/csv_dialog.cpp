// The CSV export: the file-name dialog (121), then the table's list written
// as a file.
#include <algorithm>

#include "model/controls.h"
#include "platform/sys/fill_text.h"
#include "platform/sys/kept_files.h"
#include "platform/sys/utf8.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "resources/texts_matrix.h"
#include "resources/texts_ui.h"
#include "session/dialog_frame.h"
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "session/report.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace {

struct FileNameDialog {
  DialogFrame frame;
  bool closed_by_session = false;  // the close notification ended it
};
FileNameDialog g_file_name;

// Every way out of the file-name dialog confirms the name: there is no cancel.
void ConfirmFileName(Hwnd dialog) {
  SetCsvFileName(GetItemText(dialog, kItemFileNameEdit));
  CloseDialogFrame(&g_file_name.frame);
}

intptr_t FileNameProc(Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(dialog, message, wparam, lparam);
  switch (message) {
    case kMsgInit:
      BeginDialogFrame(&g_file_name.frame, dialog, kTextFileNameCaption);
      if (!MakeFullScreen(dialog)) return 1;
      SetItemText(dialog, kItemFileNameEdit, CsvFileName());
      SetEditSelection(dialog, kItemFileNameEdit, 0, -1);
      if (!AddDialogSoftKeys(&g_file_name.frame, kMenuTable)) return 1;
      SetFocus(dialog, kItemFileNameEdit);
      SetKeyHints(dialog, {kHintDone, kHintBack, kHintLeftRight});
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone || wparam == kCommandAction) {
        ConfirmFileName(dialog);
      } else if (wparam == kCommandBack) {
        // Back deletes in the field; with nothing to delete it confirms.
        if (!EditDeleteBack(dialog, kItemFileNameEdit)) ConfirmFileName(dialog);
      }
      return 1;
    case kCloseNotification:
      g_file_name.closed_by_session = true;
      ConfirmFileName(dialog);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void ExportCsv(char16_t separator, bool utf8) {
  TableState& table = GetTableState();
  const Hwnd list_dialog = table.window;
  g_file_name.closed_by_session = false;
  RunDialog(kFileNameDialogTemplate, GetMainWindow(), FileNameProc);

  uint32_t flags = 0;
  {
    ControlLockHold hold;
    int index = FindControlIndex(table.control_id);
    if (index >= 0) {
      ControlHeader header;
      GetControlHeaderAt(index, &header);
      flags = header.flags;
    }
  }
  // The lines exactly as the table's list shows them, formatted as written.
  const uint32_t lines =
      std::min<uint32_t>(table.lines, ListViewRowCount(list_dialog, kItemTableList));
  std::string bytes = CsvBytes(
      table.headers, lines,
      [&table](uint32_t line, size_t column) {
        return std::u16string_view(TableCellText(table, line, static_cast<uint32_t>(column)));
      },
      separator,
      utf8                     ? CsvEncoding::kUtf8
      : (flags & CF_WIDE) != 0 ? CsvEncoding::kUtf16
                               : CsvEncoding::kCodePage);
  // The user is told where the file went, or where and why it could not.
  const std::u16string shown = CsvShownPath(CsvFileName());
  if (int error = WriteCsvFile(CsvFileName(), bytes); error != 0) {
    std::u16string text = kTextFileOpenError;
    text += u"\n" + shown + u"\n" + DescribeFileError(error);
    MessageBox(GetOpenDialog(), text, kTextProductName, MB_OK);
  } else {
    NoteKeptFile(Utf16ToUtf8(shown));
    MessageBox(GetOpenDialog(), FillText(kTextCsvSaved, {shown}), kTextProductName,
               MB_OK | MB_ICONINFORMATION);
  }
  // The session ended while the name was asked for: the file is written, now
  // the table (and a chart beneath it) close as well.
  if (g_file_name.closed_by_session && GetOpenDialog() != kNoWindow) {
    SendMessage(GetOpenDialog(), kCloseNotification);
  }
}
