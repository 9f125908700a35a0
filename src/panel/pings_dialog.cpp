// The pings dialog: whether and how often the client confirms that the
// remote device is still there.
#include "panel/edit_field.h"
#include "panel/panel.h"
#include "panel/settings_frame.h"
#include "resources/dialogs_panel.h"
#include "session/settings.h"

namespace {

void Fill(Hwnd dialog) {
  int32_t interval = ReadSetting(0, PingInterval, kDefaultPingSeconds);
  SetCheck(dialog, kItemPingsCheck, interval != 0);
  SetItemText(dialog, kItemPingsEdit, DecimalText(interval == 0 ? kDefaultPingSeconds : interval));
  SetEditLimit(dialog, kItemPingsEdit, kSettingFieldLimit);
  SetEditSelection(dialog, kItemPingsEdit, 0, -1);
}

void Store(Hwnd dialog) {
  int32_t interval = 0;
  if (IsChecked(dialog, kItemPingsCheck)) interval = ReadEditNumber(dialog, kItemPingsEdit);
  WriteSetting(0, PingInterval, interval);
}

}  // namespace

int OpenPingsDialog() {
  return RunSettingsDialog({.dialog_template = &kPingsDialogTemplate,
                            .focus_item = kItemPingsCheck,
                            .number_item = kItemPingsEdit,
                            .fill = Fill,
                            .store = Store});
}
