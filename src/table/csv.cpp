// CSV export: the bytes of the file and writing them.
#include <cstdio>

#include "model/controls.h"
#include "panel/controllist.h"
#include "panel/open_dialog.h"
#include "platform/sys/utf8.h"
#include "platform/text/codepage.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "resources/texts_matrix.h"
#include "resources/texts_ui.h"
#include "shell/shell.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace {

// Texts are read into buffers of 1024 characters; converted to 8 bits, into
// 2048 bytes.
constexpr size_t kMaxTextChars = 1023;
constexpr size_t kMaxTextBytes = 2047;

// The name offered by the file-name dialog; each confirmed name replaces it.
constexpr size_t kMaxFileNameChars = 510;
std::u16string g_csv_file_name = kTextCsvDefaultName;

struct FileNameDialog {
  Hwnd previous = kNoWindow;
  bool closed_by_session = false;  // the close notification ended it
};
FileNameDialog g_file_name;

// Every way out of the file-name dialog confirms the name: there is no cancel.
void ConfirmFileName(Hwnd dialog) {
  SetCsvFileName(GetItemText(dialog, kItemFileNameEdit));
  SetOpenDialog(g_file_name.previous);
  EndDialog(dialog, 0);
}

intptr_t FileNameProc(Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(dialog, message, wparam, lparam);
  switch (message) {
    case kMsgInit:
      g_file_name.previous = SetOpenDialog(dialog);
      SetWindowText(dialog, kTextFileNameCaption);
      SetWindowText(GetPanelParent(), kTextFileNameCaption);
      if (!MakeFullScreen(dialog)) return 1;
      SetItemText(dialog, kItemFileNameEdit, g_csv_file_name);
      SetEditSelection(dialog, kItemFileNameEdit, 0, -1);
      if (!CreateSoftKeyBar(dialog, kMenuTable)) {
        MessageBox(dialog, kTextMenubarFailed, kTextKorvathene, MB_OK);
        SetOpenDialog(g_file_name.previous);
        DestroyWindow(dialog);
        return 1;
      }
      SetFocus(dialog, kItemFileNameEdit);
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone) {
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

void Append(std::string& out, std::u16string_view text, bool wide) {
  text = text.substr(0, kMaxTextChars);
  if (wide) {
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  } else {
    std::string bytes = Utf16ToCodePage(text.data(), text.size());
    out.append(bytes, 0, kMaxTextBytes);
  }
}

void AppendLineEnd(std::string& out, bool wide) { Append(out, u"\r\n", wide); }

}  // namespace

const std::u16string& CsvFileName() { return g_csv_file_name; }
void SetCsvFileName(const std::u16string& name) {
  g_csv_file_name = name.substr(0, kMaxFileNameChars);
}

std::string CsvBytes(const std::vector<std::u16string>& headers,
                     const std::vector<std::vector<std::u16string>>& lines, char16_t separator,
                     bool wide) {
  const std::u16string sep(1, separator);
  std::string out;
  for (size_t c = 0; c < headers.size(); ++c) {
    if (c > 0) Append(out, sep, wide);
    Append(out, u"\"", wide);
    Append(out, headers[c], wide);
    Append(out, u"\"", wide);
  }
  AppendLineEnd(out, wide);
  for (const std::vector<std::u16string>& line : lines) {
    for (size_t c = 0; c < headers.size(); ++c) {
      if (c > 0) Append(out, sep, wide);
      if (c < line.size()) Append(out, line[c], wide);
    }
    AppendLineEnd(out, wide);
  }
  return out;
}

int WriteCsvFile(const std::u16string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(Utf16ToUtf8(path).c_str(), "wb");
  if (!file) return -10;
  // Write errors are not reported: the export has no way to undo them.
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return 0;
}

void ExportCsv(char16_t separator) {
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
  // The texts exactly as the table's list shows them.
  std::vector<std::vector<std::u16string>> lines;
  const int rows = ListViewRowCount(list_dialog, kItemTableList);
  const int columns = static_cast<int>(table.headers.size());
  lines.resize(rows > 0 ? rows : 0);
  for (int r = 0; r < rows; ++r) {
    lines[r].reserve(columns);
    for (int c = 0; c < columns; ++c) {
      lines[r].push_back(ListViewGetText(list_dialog, kItemTableList, r, c));
    }
  }
  std::string bytes = CsvBytes(table.headers, lines, separator, (flags & CF_WIDE) != 0);
  if (WriteCsvFile(g_csv_file_name, bytes) != 0) {
    MessageBox(GetOpenDialog(), kTextFileOpenError, kTextKorvathene, MB_OK);
  }
  // The session ended while the name was asked for: the file is written, now
  // the table (and a chart beneath it) close as well.
  if (g_file_name.closed_by_session && GetOpenDialog() != kNoWindow) {
    SendMessage(GetOpenDialog(), kCloseNotification);
  }
}
