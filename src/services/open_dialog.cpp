// The open-dialog slot.
#include "services/open_dialog.h"

#include <atomic>

namespace {
// Written and read on the UI thread; atomic so a pop-up thread may look too.
std::atomic<Hwnd> g_open_dialog{kNoWindow};
}  // namespace

Hwnd GetOpenDialog() {
  return g_open_dialog.load();
}

Hwnd SetOpenDialog(Hwnd dialog) {
  return g_open_dialog.exchange(dialog);
}

void NotifyOpenDialogChanged(uint32_t control_id) {
  Hwnd dialog = GetOpenDialog();
  if (dialog != kNoWindow) SendMessage(dialog, kControlChangedNotification, control_id);
}

void NotifyOpenDialogClose() {
  Hwnd dialog = GetOpenDialog();
  if (dialog != kNoWindow) SendMessage(dialog, kCloseNotification);
}
