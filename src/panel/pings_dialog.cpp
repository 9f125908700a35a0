// The pings dialog: whether and how often the client confirms that the
// remote device is still there.
#include "panel/edit_field.h"
#include "panel/panel.h"
#include "panel/settings_frame.h"
#include "resources/dialogs_panel.h"
#include "services/settings.h"

namespace {

void Fill(SettingsCopy& settings, Hwnd dialog) {
  int32_t interval = ReadSetting(settings, 0, PingInterval, kDefaultPingSeconds);
  SetCheck(dialog, kItemPingsCheck, interval != 0);
  SetItemText(dialog, kItemPingsEdit, DecimalText(interval == 0 ? kDefaultPingSeconds : interval));
  SetEditLimit(dialog, kItemPingsEdit, kSettingFieldLimit);
  SetEditSelection(dialog, kItemPingsEdit, 0, -1);
}

void Store(SettingsCopy& settings, Hwnd dialog) {
  int32_t interval = 0;
  if (IsChecked(dialog, kItemPingsCheck)) interval = ReadEditNumber(dialog, kItemPingsEdit);
  WriteSetting(settings, 0, PingInterval, interval);
}

}  // namespace

int OpenPingsDialog(Session& session) {
  SettingsCopy& settings = session.settings;
  return RunSettingsDialog({.dialog_template = &kPingsDialogTemplate,
                            .focus_item = kItemPingsCheck,
                            .number_item = kItemPingsEdit,
                            .caption = GetPanelTitle(session),
                            .fill = [&settings](Hwnd dialog) { Fill(settings, dialog); },
                            .store = [&settings](Hwnd dialog) { Store(settings, dialog); }});
}
