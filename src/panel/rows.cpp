// The rows of the panel list: which controls get one, their icons and texts,
// the fast keys, and how the rows follow new lists, values and attributes.
// Message controls have no rows; they pop up in boxes of their own.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "format/format.h"
#include "panel/panel.h"
#include "panel/popups.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_panel.h"
#include "services/open_dialog.h"
#include "services/settings.h"
#include "services/ui_services.h"

namespace {

constexpr int32_t kMaxTitleWidth = 512;
// Room of a row text, in characters, before the terminator and a safety
// character: a text value is cut so that the whole text stays within it.
constexpr size_t kRowTextRoom = 1021;
// Column 0 leaves room for the fast-key column, and for the scroll bar when
// more than nine rows follow.
constexpr int kScrollBarWidth = 6;
constexpr int kRowsWithoutScrollBar = 9;

enum ValueStyleCode : int32_t {
  kShowValue = 0,
  kHideValue = 1,
  kSpacePrefix = 2,
  kColonPrefix = 3,
  kColonSpacePrefix = 4,
};

bool ShouldHaveRow(uint32_t type, uint32_t flags) {
  return type != kTypeMessage && (flags & CF_HIDDEN) == 0;
}

// The background a control's row shows: the colour the remote device gave
// it (0x00BBGGRR), none while it is the kind's default.
Color RowColor(const ControlRecord& r) {
  if (r.colour == DefaultControlColour(r.type, r.flags)) return kNoRowColor;
  const uint32_t c = r.colour;
  return MakeColor(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                   static_cast<uint8_t>(c >> 16));
}

// The value of a record as one byte, without touching its marks.
uint8_t RecordByte(const ControlRecord& r, uint8_t fallback) {
  uint8_t value = fallback;
  uint32_t size = 1;
  CopyRecordValue(r, &value, &size);
  return value;
}

// Appends the value text of the record; false when the whole row text is to
// be empty. `scratch` is the format scratch, used as working space.
bool AppendValueText(const ControlRecord& r, std::u16string& text, char16_t* scratch) {
  switch (r.type) {
    case kTypeText: {
      size_t room = text.size() < kRowTextRoom ? kRowTextRoom - text.size() : 0;
      static char16_t value[kRowTextRoom + 1];
      std::fill_n(value, room + 1, u'\0');
      uint32_t size = static_cast<uint32_t>(room * sizeof(char16_t));
      CopyRecordValue(r, value, &size);
      size_t length = std::u16string_view(value, room).find(u'\0');
      if (length == std::u16string_view::npos) length = room;
      if (r.flags & CF_MASKED) {
        text.append(length, u'*');
      } else {
        text.append(value, length);
      }
      return true;
    }
    case kTypeDateTime:
      text += FormatDateTime(scratch, r.date_time, r.format.c_str());
      return true;
    case kTypeNumber: {
      NumberStyle style = NumberStyleFromField(r.flags >> CF_NUMBER_STYLE_SHIFT);
      text += FormatNumber(scratch, r.number, style, r.format.c_str(), r.decimals, r.scale);
      return true;
    }
    case kTypeList: {
      int32_t value = r.selected;
      if (value < 0 || static_cast<uint32_t>(value) >= r.item_count) return false;
      text += MultiTextAt(r.items.c_str(), static_cast<uint32_t>(value));
      return true;
    }
    case kTypeMessage:
      return false;
    default:  // value-less kinds show the whole title again
      text += r.title;
      return true;
  }
}

// The row of the control at `index` in the list, or -1: the row the last
// fill gave it, while it still shows that control; else a search by id.
int RowOfControl(Panel& panel, int index, uint32_t id) {
  if (index >= 0 && static_cast<size_t>(index) < panel.row_of_control.size()) {
    const int row = panel.row_of_control[static_cast<size_t>(index)];
    if (row < 0) return -1;
    if (row < ListViewRowCount(panel.window, kItemPanelList) &&
        static_cast<uint32_t>(ListViewGetData(panel.window, kItemPanelList, row)) == id) {
      return row;
    }
  }
  int count = ListViewRowCount(panel.window, kItemPanelList);
  for (int row = 0; row < count; ++row) {
    if (static_cast<uint32_t>(ListViewGetData(panel.window, kItemPanelList, row)) == id) return row;
  }
  return -1;
}

}  // namespace

const char16_t* RecordRowText(Session& session, const ControlRecord& r) {
  char16_t* out = FormatScratch();
  const uint32_t tags[2] = {TitleWidth, ValueStyle};
  int32_t values[2] = {0, 0};
  ReadSettings(session.settings, r.id, tags, values, 2);
  int32_t title_width = values[0];
  if (title_width < 0 || title_width > kMaxTitleWidth) title_width = kMaxTitleWidth;
  int32_t value_style = values[1];

  // Kept from one row text to the next, so that a refresh allocates nothing.
  static thread_local std::u16string text;
  text.clear();
  text.push_back(u' ');
  text += std::u16string_view(r.title).substr(0, static_cast<size_t>(title_width));
  switch (value_style) {
    case kHideValue:
      break;
    case kSpacePrefix:
      text += u" ";
      break;
    case kColonPrefix:
      text += u":";
      break;
    case kColonSpacePrefix:
      text += u": ";
      break;
    default:
      break;
  }
  if (value_style != kHideValue && !AppendValueText(r, text, out)) text.clear();
  size_t length = std::min(text.size(), kFormatBufferSize - 1);
  std::copy_n(text.data(), length, out);
  out[length] = u'\0';
  return out;
}

const char16_t* RowText(Session& session, uint32_t id) {
  ControlLockHold hold(session.controls);
  const ControlRecord* r = FindControl(session.controls, id);
  if (!r) {
    char16_t* out = FormatScratch();
    out[0] = u'\0';
    return out;
  }
  return RecordRowText(session, *r);
}

int RecordRowIcon(Session& session, const ControlRecord& r) {
  bool editable = (r.flags & CF_EDITABLE) != 0;  // clickable for an image
  switch (r.type) {
    case kTypeText:
      return editable ? kRowIconTextEdit : kRowIconText;
    case kTypeButton:
      return kRowIconButton;
    case kTypeCheckBox: {
      bool on = RecordByte(r, 0) != 0;
      if (r.group == 0) return on ? kRowIconCheckOn : kRowIconCheckOff;
      return on ? kRowIconRadioOn : kRowIconRadioOff;
    }
    case kTypePassword:
      return RecordByte(r, 0) != 0 ? kRowIconPasswordOpen : kRowIconPasswordLocked;
    case kTypeDateTime:
      return kRowIconDateTime;
    case kTypeSection:
      return RecordByte(r, 0) != 0 ? kRowIconSectionOpen : kRowIconSectionClosed;
    case kTypeList:
      return ReadSetting(session.settings, r.id, ControlStyle, 0) == kStyleListNoSpin
                 ? kRowIconListNoSpin
                 : kRowIconList;
    case kTypeNumber:
      if (!editable) return kRowIconNumber;
      return ReadSetting(session.settings, r.id, ControlStyle, 0) == kStyleNumberNoSpin
                 ? kRowIconNumberEdit
                 : kRowIconNumberSpin;
    case kTypeMatrix:
      return kRowIconMatrix;
    case kTypeBlob:
      return kRowIconBlob;
    case kTypeFiles:
      return kRowIconFiles;
    case kTypeImage:
      return editable ? kRowIconButton : kRowIconUnknown;
    default:
      return kRowIconUnknown;
  }
}

uint8_t ReadByteValue(Session& session, uint32_t id, uint8_t fallback) {
  uint8_t value = fallback;
  uint32_t size = 1;
  ReadControlValue(session.controls, id, &value, &size);
  return value;
}

int SelectedControlIndex(Controls& controls, Hwnd panel, int* selected_row) {
  int row = ListViewNextSelected(panel, kItemPanelList);
  if (selected_row) *selected_row = row;
  if (row < 0) return -1;
  return FindControlIndex(controls,
                          static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row)));
}

void FillControlList(Panel& panel) {
  Hwnd window = panel.window;
  Session& session = *panel.session;
  int selected = std::max(ListViewNextSelected(window, kItemPanelList), 0);
  int top = ListViewTopRow(window, kItemPanelList);

  ControlLockHold hold(session.controls);
  std::u16string title = GetPanelTitle(session);
  SetWindowText(GetMainWindow(), title);
  SetWindowText(window, title);
  SetItemRedraw(window, kItemPanelList, false);
  ListViewDeleteAllRows(window, kItemPanelList);

  std::vector<int> indices;
  std::vector<int32_t> fast_keys;
  const ControlList& list = LiveControlList(session.controls);
  for (uint32_t i = 0; i < list.count; ++i) {
    const ControlRecord& r = list.records[i];
    if (!ShouldHaveRow(r.type, r.flags)) continue;
    indices.push_back(static_cast<int>(i));
    fast_keys.push_back(ReadSetting(session.settings, r.id, FastKey, 0));
  }
  int rows = static_cast<int>(indices.size());
  int width = GetScreenWidth() - ScaledPixels(kFastKeyColumnWidth);
  if (rows > kRowsWithoutScrollBar) width -= ScaledPixels(kScrollBarWidth);
  ListViewSetColumnWidth(window, kItemPanelList, 0, width);
  ListViewSetRowCountHint(window, kItemPanelList, rows);

  std::vector<int> slots(indices.size(), -1);
  AssignFastKeys(fast_keys, panel.fast_keys, slots);
  panel.row_of_control.assign(list.count, -1);
  for (int row = 0; row < rows; ++row) {
    // A repeated id shows its first control, as every lookup by id does.
    const ControlRecord& r = *FindControl(session.controls, list.records[indices[row]].id);
    int icon = RecordRowIcon(session, r);
    ListViewInsertRow(window, kItemPanelList, row, RecordRowText(session, r), icon, r.id);
    ListViewSetText(window, kItemPanelList, row, 1, FastKeyLabel(slots[row]));
    ListViewSetRowColor(window, kItemPanelList, row, RowColor(r));
    panel.row_of_control[static_cast<size_t>(indices[row])] = row;
  }

  if (rows > 0) ListViewSelect(window, kItemPanelList, selected < rows ? selected : 0);
  if (top < rows) ListViewScroll(window, kItemPanelList, ListViewRowHeight() * top);
  SetItemRedraw(window, kItemPanelList, true);
  SetFocus(window, kItemPanelList);
}

int RefreshChangedRows(Panel& panel) {
  Session& session = *panel.session;
  ControlLockHold hold(session.controls);
  // The records whose value arrived, in the order of their rows (the
  // buffers are kept from one update to the next).
  static thread_local std::vector<uint32_t> indices;
  static thread_local std::vector<std::pair<int, ControlRecord*>> changed;
  TakeValueReceived(session.controls, &indices);
  changed.clear();
  for (uint32_t index : indices) {
    ControlRecord* r = ControlAt(session.controls, static_cast<int>(index));
    if (!r) continue;
    int row = RowOfControl(panel, static_cast<int>(index), r->id);
    if (row >= 0) changed.emplace_back(row, r);
  }
  std::sort(changed.begin(), changed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  int refreshed = 0;
  for (auto [row, r] : changed) {
    // A reader (an editor) took the value meanwhile.
    if (!r->value_received) continue;
    ++refreshed;
    int icon = RecordRowIcon(session, *r);
    if (icon != ListViewGetImage(panel.window, kItemPanelList, row)) {
      ListViewSetImage(panel.window, kItemPanelList, row, icon);
    }
    ListViewSetTextIfChanged(panel.window, kItemPanelList, row, 0, RecordRowText(session, *r));
    // The row shows the value now.
    ClearValueReceived(r);
    NotifyOpenDialogChanged(r->id);
  }
  return refreshed;
}

void ApplyAttributeChanges(Panel& panel) {
  Session& session = *panel.session;
  std::vector<uint32_t> popups;
  {
    ControlLockHold hold(session.controls);
    bool rebuild = false;
    uint32_t focus_id = 0;
    bool focus = false;
    const ControlList& list = LiveControlList(session.controls);
    for (uint32_t i = 0; i < list.count; ++i) {
      ControlRecord& r = list.records[i];
      // A repeated id reaches its first control only, as every lookup does.
      if (!r.attribute_received || FindControlIndex(session.controls, r.id) != static_cast<int>(i))
        continue;
      int row = RowOfControl(panel, static_cast<int>(i), r.id);
      if (row >= 0) ListViewSetRowColor(panel.window, kItemPanelList, row, RowColor(r));
      // A focus pushed by the device selects the row and brings it into view.
      if ((r.flags & CF_FOCUS) && row >= 0) {
        NotifyOpenDialogClose();
        ListViewSelect(panel.window, kItemPanelList, row);
        ListViewEnsureVisible(panel.window, kItemPanelList, row);
        focus_id = r.id;
        focus = true;
      }
      if (ShouldHaveRow(r.type, r.flags) != (row >= 0)) rebuild = true;
      if (r.type == kTypeMessage && (r.flags & CF_HIDDEN) == 0) popups.push_back(r.id);
      // Consume the mark here (the pop-up reads the flags again for its icon),
      // so that a later attribute update for another control neither brings
      // this one into view again nor pops the same message up twice.
      r.attribute_received = 0;
    }
    if (rebuild) {
      FillControlList(panel);
      // Rows may have come or gone before it: the focused control keeps the
      // selection.
      const int index = focus ? FindControlIndex(session.controls, focus_id) : -1;
      const int row = index >= 0 ? RowOfControl(panel, index, focus_id) : -1;
      if (row >= 0) {
        ListViewSelect(panel.window, kItemPanelList, row);
        ListViewEnsureVisible(panel.window, kItemPanelList, row);
      }
    }
  }
  for (uint32_t id : popups) QueueMessagePopup(panel, id);
}
