// The settings dialogs' frame.
#include "panel/settings_frame.h"

#include <string>

#include "panel/panel.h"
#include "protocol/protocol.h"
#include "resources/menus.h"
#include "session/main_window.h"
#include "session/open_dialog.h"

namespace {

constexpr uintptr_t kFocusTimer = 1;

void Close(Hwnd dialog) {
  ClearOpenDialog();
  EndDialog(dialog, 0);
}

void OnInit(const SettingsDialog& settings, Hwnd dialog) {
  SetOpenDialog(dialog);
  std::u16string title = GetPanelTitle();
  SetWindowText(dialog, title);
  SetWindowText(GetPanelParent(), title);
  settings.fill(dialog);

  int frame = InitFullScreenDialog(dialog, kMenuDone);
  if (frame == kFrameNoSoftKeys) ClearOpenDialog();
  if (frame != kFrameReady) return;
  SetTimer(dialog, kFocusTimer, 1);
}

intptr_t SettingsProc(const SettingsDialog& settings, Hwnd dialog, uint32_t message,
                      intptr_t wparam) {
  switch (message) {
    case kMsgInit:
      OnInit(settings, dialog);
      return 1;
    case kMsgTimer:
      KillTimer(dialog, kFocusTimer);
      SetFocus(dialog, settings.focus_item);
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone) {
        settings.store(dialog);
        Close(dialog);
      } else if (wparam == kCommandBack) {
        if (GetFocusedItem(dialog) == settings.number_item) {
          EditDeleteBack(dialog, settings.number_item);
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

int RunSettingsDialog(const SettingsDialog& settings) {
  int result =
      RunDialog(*settings.dialog_template, GetMainWindow(),
                [&settings](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
                  DialogInputHook(dialog, message, wparam, lparam);
                  return SettingsProc(settings, dialog, message, wparam);
                });
  ClearOpenDialog();
  return result;
}
