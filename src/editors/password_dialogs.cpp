// The password dialogs: PassEntryFS to log in, PassChangeFS to log out or
// change the password, and the choice between them by the logged-in flag.
// The client checks no password: it sends what was typed and the remote
// device answers through the logged-in flag. Typed texts are wiped once used.
#include <algorithm>
#include <string>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"
#include "resources/menus.h"
#include "resources/texts_editors.h"
#include "resources/texts_ui.h"

namespace {

// The entry dialog confirms with Enter as with Done; the change dialog's
// soft keys are Log Out and Change, so Enter does nothing there.
const KeyHints kEntryKeyHints = {kHintDone, kHintCancel, {}};
const KeyHints kChangeKeyHints = {{}, kHintCancel, kHintUpDown};

// Password texts are read from the fields into buffers of 34 characters.
constexpr size_t kPasswordBufferChars = 34;

struct PasswordDialog {
  EditorFrame frame;
  Session* session = nullptr;  // the panel\'s, whose control this is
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

void ShowError(const PasswordDialog& editor, Hwnd dialog, const char16_t* text) {
  MessageBox(dialog, text, GetPanelTitle(*editor.session), MB_OK | MB_ICONSTOP);
}

void SubmitEntry(const PasswordDialog& editor) {
  std::u16string password = ReadFieldText(editor.frame.dialog, kItemPassword, kPasswordBufferChars);
  // A failed send has closed the link (see SendEditorChanges).
  (void)SubmitPassword(*editor.session, editor.id, password.c_str());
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
  if (same)
    result = ChangePassword(*editor.session, editor.id, old_password.c_str(), new_password.c_str());
  Wipe(&old_password);
  Wipe(&new_password);
  Wipe(&again);
  if (!same) {
    ShowError(editor, dialog, kTextPasswordsDiffer);
    return false;
  }
  if (result == kNotApplicable) {
    ShowError(editor, dialog, kTextPasswordInvalid);
    return false;
  }
  (void)LogOutPassword(*editor.session, editor.id);
  return true;
}

EditorHooks PasswordHooks(PasswordDialog& editor) {
  EditorHooks hooks;
  hooks.set_up = [&editor](Hwnd dialog) {
    editor.frame.focus_item = kItemPassword;
    SetDialogCaptions(dialog, editor.title);
    SetKeyHints(dialog, editor.change_dialog ? kChangeKeyHints : kEntryKeyHints);
    return editor.change_dialog ? kMenuPassword : kMenuDoneCancel;
  };
  hooks.lay_out = [&editor](Hwnd dialog) {
    SetEditLimit(dialog, kItemPassword, editor.limit);
    if (editor.change_dialog) {
      SetEditLimit(dialog, kItemNewPassword, editor.limit);
      SetEditLimit(dialog, kItemAgainPassword, editor.limit);
    }
  };
  hooks.command = [&editor](Hwnd dialog, intptr_t command) {
    if ((command == kCmdDone || command == kCommandAction) && !editor.change_dialog) {
      SubmitEntry(editor);
      CloseDialogFrame(&editor.frame);
    } else if (command == kCmdLogOut && editor.change_dialog) {
      (void)LogOutPassword(*editor.session, editor.id);
      CloseDialogFrame(&editor.frame);
    } else if (command == kCmdChange && editor.change_dialog) {
      if (SubmitChange(editor)) CloseDialogFrame(&editor.frame);
    } else if (command == kCommandBack) {
      int item = GetFocusedItem(dialog);
      if (IsPasswordField(item)) EditDeleteBack(dialog, item);
    }
  };
  // The remote device changed the logged-in flag or the control.
  hooks.changed = [&editor] { CloseDialogFrame(&editor.frame); };
  return hooks;
}

}  // namespace

int OpenPasswordDialog(Session& session, uint32_t id, const ControlHeader& header) {
  uint8_t logged_in = 0;
  uint32_t size = 1;
  ReadControlValue(session.controls, id, &logged_in, &size);
  PasswordDialog editor;
  editor.session = &session;
  editor.id = id;
  bool may_change = (header.flags & CF_EDITABLE) != 0;
  if (logged_in != 0 && !may_change) {
    (void)LogOutPassword(session, id);
    return 0;
  }
  editor.change_dialog = logged_in != 0;
  editor.limit =
      static_cast<int>((header.flags & CF_WIDE) ? kPasswordCharsWide : kPasswordChars8Bit);
  editor.title = header.title ? header.title : u"";
  const DialogTemplate& dialog_template =
      editor.change_dialog ? kPassChangeFSTemplate : kPassEntryFSTemplate;
  return RunEditor(&editor.frame, dialog_template, id, PasswordHooks(editor));
}
