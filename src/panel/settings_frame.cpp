// The settings dialogs' frame.
#include "panel/settings_frame.h"

#include <string>

#include "panel/panel.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"
#include "services/dialog_frame.h"
#include "services/open_dialog.h"
#include "services/ui_services.h"

namespace {

const KeyHints kSettingsKeyHints = {kHintDone, kHintCancel, kHintArrows};

void OnInit(const SettingsDialog& settings, DialogFrame* frame, Hwnd dialog) {
  BeginDialogFrame(frame, dialog, settings.caption);
  settings.fill(dialog);
  SetEscapeCommand(dialog, kCmdCancel);
  SetKeyHints(dialog, kSettingsKeyHints);
  FinishDialogFrame(frame, kMenuDoneCancel);
}

intptr_t SettingsProc(const SettingsDialog& settings, DialogFrame* frame, Hwnd dialog,
                      uint32_t message, intptr_t wparam) {
  if (HandleFocusTimer(frame, message, wparam) || HandleCloseNotification(frame, message)) {
    return 1;
  }
  switch (message) {
    case kMsgInit:
      OnInit(settings, frame, dialog);
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone || wparam == kCommandAction) {
        settings.store(dialog);
        CloseDialogFrame(frame);
      } else if (wparam == kCmdCancel) {
        CloseDialogFrame(frame);
      } else if (wparam == kCommandBack) {
        if (GetFocusedItem(dialog) == settings.number_item) {
          EditDeleteBack(dialog, settings.number_item);
        } else {
          CloseDialogFrame(frame);
        }
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int RunSettingsDialog(const SettingsDialog& settings) {
  DialogFrame frame;
  frame.focus_item = settings.focus_item;
  int result = RunDialog(
      *settings.dialog_template, GetMainWindow(),
      [&settings, &frame](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
        DialogInputHook(dialog, message, wparam, lparam);
        return SettingsProc(settings, &frame, dialog, message, wparam);
      });
  ReleaseDialogFrame(&frame);
  return result;
}
