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
#include "services/dialog_frame.h"
#include "services/open_dialog.h"
#include "services/report.h"
#include "services/ui_services.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace {

struct FileNameDialog {
  DialogFrame frame;
  bool closed_by_session = false;  // the close notification ended it
};

// Every way out of the file-name dialog confirms the name: there is no cancel.
void ConfirmFileName(FileNameDialog& file_name, Hwnd dialog) {
  SetCsvFileName(GetItemText(dialog, kItemFileNameEdit));
  CloseDialogFrame(&file_name.frame);
}

intptr_t FileNameProc(FileNameDialog& file_name, Hwnd dialog, uint32_t message, intptr_t wparam) {
  switch (message) {
    case kMsgInit:
      BeginDialogFrame(&file_name.frame, dialog, kTextFileNameCaption);
      if (!MakeFullScreen(dialog)) return 1;
      SetItemText(dialog, kItemFileNameEdit, CsvFileName());
      SetEditSelection(dialog, kItemFileNameEdit, 0, -1);
      if (!AddDialogSoftKeys(&file_name.frame, kMenuTable)) return 1;
      SetFocus(dialog, kItemFileNameEdit);
      SetKeyHints(dialog, {kHintDone, kHintBack, kHintLeftRight});
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone || wparam == kCommandAction) {
        ConfirmFileName(file_name, dialog);
      } else if (wparam == kCommandBack) {
        // Back deletes in the field; with nothing to delete it confirms.
        if (!EditDeleteBack(dialog, kItemFileNameEdit)) ConfirmFileName(file_name, dialog);
      }
      return 1;
    case kCloseNotification:
      file_name.closed_by_session = true;
      ConfirmFileName(file_name, dialog);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void ExportCsv(TableState& table, char16_t separator, bool utf8) {
  const Hwnd list_dialog = table.window;
  FileNameDialog file_name;
  RunDialog(kFileNameDialogTemplate, GetMainWindow(),
            [&file_name](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
              DialogInputHook(dialog, message, wparam, lparam);
              return FileNameProc(file_name, dialog, message, wparam);
            });

  uint32_t flags = 0;
  {
    Controls& controls = table.session->controls;
    ControlLockHold hold(controls);
    if (const ControlRecord* r = FindControl(controls, table.control_id)) flags = r->flags;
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
  if (file_name.closed_by_session && GetOpenDialog() != kNoWindow) {
    SendMessage(GetOpenDialog(), kCloseNotification);
  }
}
