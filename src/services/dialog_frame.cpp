// The full-screen dialogs' frame.
#include "services/dialog_frame.h"

#include "services/open_dialog.h"
#include "services/ui_services.h"

void SetDialogCaptions(Hwnd dialog, const std::u16string& caption) {
  SetWindowText(dialog, caption);
  Hwnd beneath = GetPanelParent();
  if (beneath != kNoWindow) SetWindowText(beneath, caption);
}

void BeginDialogFrame(DialogFrame* frame, Hwnd dialog) {
  frame->dialog = dialog;
  frame->previous = SetOpenDialog(dialog);
}

void BeginDialogFrame(DialogFrame* frame, Hwnd dialog, const std::u16string& caption) {
  BeginDialogFrame(frame, dialog);
  SetDialogCaptions(dialog, caption);
}

void ReleaseDialogFrame(DialogFrame* frame) {
  if (frame->dialog == kNoWindow) return;
  if (GetOpenDialog() == frame->dialog) SetOpenDialog(frame->previous);
  frame->dialog = kNoWindow;
}

void CloseDialogFrame(DialogFrame* frame) {
  Hwnd dialog = frame->dialog;
  ReleaseDialogFrame(frame);
  EndDialog(dialog, 0);
}

int FinishDialogFrame(DialogFrame* frame, int menu_id) {
  if (!MakeFullScreen(frame->dialog)) {
    StartFocusTimer(frame);
    return kFrameNotFullScreen;
  }
  if (!AddDialogSoftKeys(frame, menu_id)) return kFrameNoSoftKeys;
  StartFocusTimer(frame);
  return kFrameReady;
}

bool AddDialogSoftKeys(DialogFrame* frame, int menu_id) {
  if (CreateSoftKeyBarOrClose(frame->dialog, menu_id)) return true;
  ReleaseDialogFrame(frame);
  return false;
}

void StartFocusTimer(DialogFrame* frame) {
  if (frame->focus_timer != 0) SetTimer(frame->dialog, frame->focus_timer, 1);
}

bool HandleFocusTimer(DialogFrame* frame, uint32_t message, intptr_t wparam) {
  if (message != kMsgTimer || frame->focus_timer == 0 ||
      static_cast<uintptr_t>(wparam) != frame->focus_timer) {
    return false;
  }
  KillTimer(frame->dialog, frame->focus_timer);
  SetFocus(frame->dialog, frame->focus_item);
  return true;
}

bool HandleCloseNotification(DialogFrame* frame, uint32_t message) {
  if (message != kCloseNotification) return false;
  CloseDialogFrame(frame);
  return true;
}
