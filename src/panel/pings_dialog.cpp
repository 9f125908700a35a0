// The pings dialog: whether and how often the client confirms that the
// remote device is still there.
#include <string>

#include "panel/controllist.h"
#include "panel/edit_field.h"
#include "panel/open_dialog.h"
#include "protocol/kvtbthppcvcomclt.h"
#include "resources/dialogs_panel.h"
#include "resources/menus.h"
#include "shell/settings.h"
#include "shell/shell.h"

namespace {

constexpr uintptr_t kFocusTimer = 1;

void Close(Hwnd dialog) {
  ClearOpenDialog();
  EndDialog(dialog, 0);
}

void OnInit(Hwnd dialog) {
  SetOpenDialog(dialog);
  std::u16string title = GetPanelTitle();
  SetWindowText(dialog, title);
  SetWindowText(GetPanelParent(), title);

  int32_t interval = ReadSetting(0, PingInterval, kDefaultPingSeconds);
  SetCheck(dialog, kItemPingsCheck, interval != 0);
  SetItemText(dialog, kItemPingsEdit, DecimalText(interval == 0 ? kDefaultPingSeconds : interval));
  SetEditLimit(dialog, kItemPingsEdit, kSettingFieldLimit);
  SetEditSelection(dialog, kItemPingsEdit, 0, -1);

  int frame = InitFullScreenDialog(dialog, kMenuDone);
  if (frame == kFrameNoSoftKeys) ClearOpenDialog();
  if (frame != kFrameReady) return;
  SetTimer(dialog, kFocusTimer, 1);
}

void OnDone(Hwnd dialog) {
  int32_t interval = 0;
  if (IsChecked(dialog, kItemPingsCheck)) interval = ReadEditNumber(dialog, kItemPingsEdit);
  WriteSetting(0, PingInterval, interval);
  Close(dialog);
}

intptr_t PingsProc(Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(dialog, message, wparam, lparam);
  switch (message) {
    case kMsgInit:
      OnInit(dialog);
      return 1;
    case kMsgTimer:
      KillTimer(dialog, kFocusTimer);
      SetFocus(dialog, kItemPingsCheck);
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone) {
        OnDone(dialog);
      } else if (wparam == kCommandBack) {
        if (GetFocusedItem(dialog) == kItemPingsEdit) {
          EditDeleteBack(dialog, kItemPingsEdit);
        } else {
          Close(dialog);
        }
      }
      return 1;
    case kCloseNotification:
      Close(dialog);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int OpenPingsDialog() {
  int result = RunDialog(kPingsDialogTemplate, GetMainWindow(), PingsProc);
  ClearOpenDialog();
  return result;
}
