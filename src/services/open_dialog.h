// The open-dialog slot: the window of the full-screen dialog currently open
// over the control panel (an editor, the table, a chart, the layout, pings,
// file-name or About dialog), or none, and the two notifications the panel
// sends to it.
//
// A dialog stores itself when it opens and puts back what it found when it
// closes, so a dialog opened over another one (the table over a chart) hands
// the slot back to the one beneath:
//
//   Hwnd previous = SetOpenDialog(dialog);   // on init
//   ...
//   SetOpenDialog(previous);                 // on every closing path
//
// A dialog opened straight over the panel finds kNoWindow and so clears the
// slot when it closes.
#pragma once

#include <cstdint>

#include "platform/ui/ui.h"

// Sent to the open dialog with the id of a control whose value arrived as the
// first parameter; a dialog ignores ids other than its own control's.
constexpr uint32_t kControlChangedNotification = kMsgApp;  // 0x8000
// Sent to the open dialog when the session ends: it closes at once without
// storing anything. No parameters.
constexpr uint32_t kCloseNotification = kMsgAppClose;  // 0x8001

// The window in the slot, or kNoWindow.
Hwnd GetOpenDialog();
// Stores the window (kNoWindow clears the slot) and returns what was there.
Hwnd SetOpenDialog(Hwnd dialog);
// Empties the slot.
inline void ClearOpenDialog() {
  SetOpenDialog(kNoWindow);
}

// Sends the control-changed notification for the control to the open
// dialog, if any. UI thread only.
void NotifyOpenDialogChanged(uint32_t control_id);
// Sends the close notification to the open dialog, if any. UI thread only.
void NotifyOpenDialogClose();
