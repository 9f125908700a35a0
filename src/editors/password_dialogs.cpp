// The password dialogs: PassEntryFS to log in, PassChangeFS to log out or
// change the password, and the choice between them by the logged-in flag.
// The client checks no password: it sends what was typed and the remote
// device answers through the logged-in flag. Typed texts are wiped once used.
#include <algorithm>
#include <string>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "panel/open_dialog.h"
#include "protocol/kvtbthppcvcomclt.h"
#include "resources/dialogs_editors.h"
#include "resources/menus.h"
#include "resources/texts_editors.h"

namespace {

// Password texts are read from the fields into buffers of 34 characters.
constexpr size_t kPasswordBufferChars = 34;

struct PasswordDialog {
  EditorFrame frame;
  uint32_t id = 0;
  bool change_dialog = false;  // PassChangeFS, else PassEntryFS
  int limit = 0;               // characters of every field
  std::u16string title;
};

void Wipe(std::u16string* secret) {
  std::fill(secret->begin(), secret->end(), u'\0');
  secret->clear();
}

bool IsPasswordField(int item) {
  return item == kItemPassword || item == kItemNewPassword || item == kItemAgainPassword;
}

void ShowError(Hwnd dialog, const char16_t* text) {
  MessageBox(dialog, text, GetPanelTitle(), MB_OK | MB_ICONSTOP);
}

void SubmitEntry(const PasswordDialog& editor) {
  std::u16string password = ReadFieldText(editor.frame.dialog, kItemPassword, kPasswordBufferChars);
  SubmitPassword(editor.id, password.c_str());
  Wipe(&password);
}

// True when the change went out (and the log-out after it).
bool SubmitChange(const PasswordDialog& editor) {
  Hwnd dialog = editor.frame.dialog;
  std::u16string old_password = ReadFieldText(dialog, kItemPassword, kPasswordBufferChars);
  std::u16string new_password = ReadFieldText(dialog, kItemNewPassword, kPasswordBufferChars);
  std::u16string again = ReadFieldText(dialog, kItemAgainPassword, kPasswordBufferChars);
  bool same = new_password == again;
  int result = kOk;
  if (same) result = ChangePassword(editor.id, old_password.c_str(), new_password.c_str());
  Wipe(&old_password);
  Wipe(&new_password);
  Wipe(&again);
  if (!same) {
    ShowError(dialog, kTextPasswordsDiffer);
    return false;
  }
  if (result == kNotApplicable) {
    ShowError(dialog, kTextPasswordInvalid);
    return false;
  }
  LogOutPassword(editor.id);
  return true;
}

intptr_t PasswordProc(PasswordDialog& editor, Hwnd dialog, uint32_t message, intptr_t wparam) {
  if (HandleFrameMessage(&editor.frame, message, wparam)) return 1;
  switch (message) {
    case kMsgInit:
      BeginEditor(&editor.frame, dialog);
      editor.frame.focus_item = kItemPassword;
      SetEditorCaptions(dialog, editor.title);
      if (!FinishEditorFrame(&editor.frame, editor.change_dialog ? kMenuPassword : kMenuDone)) {
        return 1;
      }
      SetEditLimit(dialog, kItemPassword, editor.limit);
      if (editor.change_dialog) {
        SetEditLimit(dialog, kItemNewPassword, editor.limit);
        SetEditLimit(dialog, kItemAgainPassword, editor.limit);
      }
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone && !editor.change_dialog) {
        SubmitEntry(editor);
        CloseEditor(&editor.frame);
      } else if (wparam == kCmdLogOut && editor.change_dialog) {
        LogOutPassword(editor.id);
        CloseEditor(&editor.frame);
      } else if (wparam == kCmdChange && editor.change_dialog) {
        if (SubmitChange(editor)) CloseEditor(&editor.frame);
      } else if (wparam == kCommandBack) {
        int item = GetFocusedItem(dialog);
        if (IsPasswordField(item)) EditDeleteBack(dialog, item);
      }
      return 1;
    case kControlChangedNotification:
      // The remote device changed the logged-in flag or the control.
      if (static_cast<uint32_t>(wparam) == editor.id) CloseEditor(&editor.frame);
      return 1;
    case kCloseNotification:
      CloseEditor(&editor.frame);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int OpenPasswordDialog(uint32_t id, const ControlHeader& header) {
  uint8_t logged_in = 0;
  uint32_t size = 1;
  ReadControlValue(id, &logged_in, &size);
  PasswordDialog editor;
  editor.id = id;
  bool may_change = (header.flags & CF_EDITABLE) != 0;
  if (logged_in != 0 && !may_change) {
    LogOutPassword(id);
    return 0;
  }
  editor.change_dialog = logged_in != 0;
  editor.limit =
      static_cast<int>((header.flags & CF_WIDE) ? kPasswordCharsWide : kPasswordChars8Bit);
  editor.title = header.title ? header.title : u"";
  const DialogTemplate& dialog_template =
      editor.change_dialog ? kPassChangeFSTemplate : kPassEntryFSTemplate;
  int result =
      RunDialog(dialog_template, EditorOwner(),
                [&editor](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
                  DialogInputHook(dialog, message, wparam, lparam);
                  return PasswordProc(editor, dialog, message, wparam);
                });
  ReleaseEditor(&editor.frame);
  return result < 0 ? -1 : 0;
}
