// The frame of the panel's settings dialogs (layout and pings): full screen
// over the main window with the Done and Cancel soft keys, in the open-dialog
// slot, with the panel's title as caption.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/ui.h"

// What one settings dialog does; the frame does the rest.
struct SettingsDialog {
  const DialogTemplate* dialog_template = nullptr;
  int focus_item = 0;                      // gets the focus once the dialog is up
  int number_item = 0;                     // the edit field Back deletes in while it has the focus
  std::u16string caption;                  // the panel title
  std::function<void(Hwnd dialog)> fill;   // shows the stored settings
  std::function<void(Hwnd dialog)> store;  // Done: stores what the dialog shows
};

// Runs the dialog: Done and Enter store and close, Cancel and Escape close,
// Back deletes in the number field or closes, the close notification
// closes. Returns RunDialog's result.
int RunSettingsDialog(const SettingsDialog& settings);
