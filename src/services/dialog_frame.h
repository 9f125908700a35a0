// The frame of the full-screen dialogs over the main window (editors, table,
// chart, file name, layout, pings, About): the open-dialog slot, the captions,
// full screen with a soft-key bar, and the focus timer that gives the first
// working item the focus once the dialog is up.
//
//   on kMsgInit:   BeginDialogFrame, fill, FinishDialogFrame
//   on kMsgTimer:  HandleFocusTimer
//   on the close notification: HandleCloseNotification
//   on closing:    CloseDialogFrame (every path), ReleaseDialogFrame (destroy)
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/ui.h"

struct DialogFrame {
  Hwnd dialog = kNoWindow;
  Hwnd previous = kNoWindow;  // the open dialog found when this one opened
  int focus_item = 0;         // gets the focus on the focus timer's tick
  uintptr_t focus_timer = 1;  // the timer's id; 0: no focus timer
};

// Sets the caption of the dialog and of the window beneath the panel (the
// device selection dialog).
void SetDialogCaptions(Hwnd dialog, const std::u16string& caption);

// Stores the dialog in the open-dialog slot and keeps what was there; with a
// caption, also SetDialogCaptions.
void BeginDialogFrame(DialogFrame* frame, Hwnd dialog);
void BeginDialogFrame(DialogFrame* frame, Hwnd dialog, const std::u16string& caption);
// Puts back the open dialog found at opening, once, while the slot still
// holds this dialog.
void ReleaseDialogFrame(DialogFrame* frame);
// ReleaseDialogFrame and EndDialog with result 0.
void CloseDialogFrame(DialogFrame* frame);

// Full screen and soft-key bar `menu_id`, then the focus timer while the
// dialog is still up. Returns InitFullScreenDialog's result; with
// kFrameNoSoftKeys "Menubar failed" has been shown, the dialog is gone and
// the slot released.
int FinishDialogFrame(DialogFrame* frame, int menu_id);
// The soft-key bar alone, for a dialog made full screen before it is filled:
// false when it failed (shown, dialog gone, slot released).
bool AddDialogSoftKeys(DialogFrame* frame, int menu_id);
// Starts the focus timer (1 ms), when the frame has one.
void StartFocusTimer(DialogFrame* frame);
// The focus timer's tick: stops it and focuses the frame's item. True when
// the message was that tick.
bool HandleFocusTimer(DialogFrame* frame, uint32_t message, intptr_t wparam);
// The session's close notification: CloseDialogFrame. True when the message
// was that notification.
bool HandleCloseNotification(DialogFrame* frame, uint32_t message);
