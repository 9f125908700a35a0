// The layout dialog: the display style, fast key, value style and title
// width of one control, and the number of styles of each control kind.
#include <iterator>
#include <string>

#include "panel/edit_field.h"
#include "panel/panel.h"
#include "panel/settings_frame.h"
#include "resources/dialogs_panel.h"
#include "resources/texts_panel.h"
#include "services/settings.h"

namespace {

// The control the dialog is for.
struct LayoutTarget {
  SettingsCopy& settings;
  uint32_t id;
  uint32_t type;
};

// Fills a spinner list and selects the stored index; a value that is no
// index of the list leaves it without a selection.
void FillList(Hwnd dialog, int item, const char16_t* const* entries, int count, int32_t selected) {
  for (int i = 0; i < count; ++i) ListBoxAdd(dialog, item, entries[i]);
  ListBoxSetSelection(dialog, item, selected);
}

int32_t SelectedIndex(Hwnd dialog, int item) {
  int selected = ListBoxGetSelection(dialog, item);
  return selected < 0 ? 0 : selected;
}

void Fill(const LayoutTarget& target, Hwnd dialog) {
  SettingsCopy& settings = target.settings;
  uint32_t id = target.id;
  int styles = StyleCount(target.type);
  for (int s = 0; s < styles; ++s) {
    ListBoxAdd(dialog, kItemLayoutStyle, ControlTypeName(target.type, s));
  }
  ListBoxSetSelection(dialog, kItemLayoutStyle, ReadSetting(settings, id, ControlStyle, 0));
  FillList(dialog, kItemLayoutFastKey, kTextFastKeyEntries,
           static_cast<int>(std::size(kTextFastKeyEntries)), ReadSetting(settings, id, FastKey, 0));
  SetItemText(dialog, kItemLayoutTitle, DecimalText(ReadSetting(settings, id, TitleWidth, 0)));
  SetEditLimit(dialog, kItemLayoutTitle, kSettingFieldLimit);
  SetEditSelection(dialog, kItemLayoutTitle, 0, -1);
  FillList(dialog, kItemLayoutValue, kTextValueEntries,
           static_cast<int>(std::size(kTextValueEntries)),
           ReadSetting(settings, id, ValueStyle, 0));
}

void Store(const LayoutTarget& target, Hwnd dialog) {
  SettingsCopy& settings = target.settings;
  uint32_t id = target.id;
  WriteSetting(settings, id, TitleWidth, ReadEditNumber(dialog, kItemLayoutTitle));
  WriteSetting(settings, id, ControlStyle, SelectedIndex(dialog, kItemLayoutStyle));
  WriteSetting(settings, id, FastKey, SelectedIndex(dialog, kItemLayoutFastKey));
  WriteSetting(settings, id, ValueStyle, SelectedIndex(dialog, kItemLayoutValue));
}

}  // namespace

int StyleCount(uint32_t control_type) {
  switch (control_type) {
    case kTypeNumber:
      return 2;
    case kTypeMatrix:
      return 4;
    case kTypeList:
      return 3;
    default:
      return IsValidControlType(control_type) ? 1 : 0;
  }
}

int OpenLayoutDialog(Session& session, uint32_t control_id, const ControlHeader& header) {
  LayoutTarget target{session.settings, control_id, header.type};
  return RunSettingsDialog({.dialog_template = &kLayoutDialogTemplate,
                            .focus_item = kItemLayoutFastKey,
                            .number_item = kItemLayoutTitle,
                            .caption = GetPanelTitle(session),
                            .fill = [&target](Hwnd dialog) { Fill(target, dialog); },
                            .store = [&target](Hwnd dialog) { Store(target, dialog); }});
}
