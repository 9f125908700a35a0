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
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "session/settings.h"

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

FastKeyTable g_fast_keys = [] {
  FastKeyTable t;
  t.fill(kNoRow);
  return t;
}();

// The row of each control of the last list fill, by its index in the list
// (-1 for none), so that updates find rows without walking the list.
struct RowIndex {
  Hwnd panel = kNoWindow;
  std::vector<int> row_of_control;
};
RowIndex g_row_index;

bool ShouldHaveRow(const ControlHeader& header) {
  return header.type != kTypeMessage && (header.flags & CF_HIDDEN) == 0;
}

// The background a control's row shows: the colour the remote device gave
// it (0x00BBGGRR), none while it is the kind's default.
Color RowColor(const ControlHeader& header) {
  if (header.colour == DefaultControlColour(header.type, header.flags)) return kNoRowColor;
  const uint32_t c = header.colour;
  return MakeColor(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                   static_cast<uint8_t>(c >> 16));
}

// Appends the value text of the control; false when the whole row text is to
// be empty. `scratch` is the format scratch, used as working space.
bool AppendValueText(int index, const ControlHeader& header, std::u16string& text,
                     char16_t* scratch) {
  switch (header.type) {
    case kTypeText: {
      size_t room = text.size() < kRowTextRoom ? kRowTextRoom - text.size() : 0;
      static char16_t value[kRowTextRoom + 1];
      std::fill_n(value, room + 1, u'\0');
      uint32_t size = static_cast<uint32_t>(room * sizeof(char16_t));
      ReadControlValue(header.id, value, &size);
      size_t length = std::u16string_view(value, room).find(u'\0');
      if (length == std::u16string_view::npos) length = room;
      if (header.flags & CF_MASKED) {
        text.append(length, u'*');
      } else {
        text.append(value, length);
      }
      return true;
    }
    case kTypeDateTime: {
      DateTime value{};
      uint32_t size = sizeof value;
      ReadControlValue(header.id, &value, &size);
      text += FormatDateTime(scratch, value, GetDateTimeFormatAt(index));
      return true;
    }
    case kTypeNumber: {
      int32_t value = ReadInt32Value(header.id);
      NumberInfo info{};
      GetNumberInfoAt(index, &info);
      NumberStyle style = NumberStyleFromField(header.flags >> CF_NUMBER_STYLE_SHIFT);
      text += FormatNumber(scratch, value, style, info.format, info.decimals, info.scale);
      return true;
    }
    case kTypeList: {
      int32_t value = ReadInt32Value(header.id);
      ListInfo info{};
      GetListInfoAt(index, &info);
      if (value < 0 || static_cast<uint32_t>(value) >= info.item_count) return false;
      text += MultiTextAt(info.items, static_cast<uint32_t>(value));
      return true;
    }
    case kTypeMessage:
      return false;
    default:  // value-less kinds show the whole title again
      text += header.title;
      return true;
  }
}

// The first row whose item data is the id, or -1.
int FindRow(Hwnd panel, uint32_t id) {
  if (g_row_index.panel == panel) {
    const int index = FindControlIndex(id);
    if (index < 0 || static_cast<size_t>(index) >= g_row_index.row_of_control.size()) return -1;
    const int row = g_row_index.row_of_control[static_cast<size_t>(index)];
    if (row < 0) return -1;
    if (row < ListViewRowCount(panel, kItemPanelList) &&
        static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row)) == id) {
      return row;
    }
  }
  int count = ListViewRowCount(panel, kItemPanelList);
  for (int row = 0; row < count; ++row) {
    if (static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row)) == id) return row;
  }
  return -1;
}

}  // namespace

const FastKeyTable& GetFastKeyTable() {
  return g_fast_keys;
}

void ClearFastKeyTable() {
  g_fast_keys.fill(kNoRow);
}

const char16_t* RowText(uint32_t id) {
  char16_t* out = FormatScratch();
  ControlLockHold hold;
  out[0] = u'\0';
  int index = FindControlIndex(id);
  if (index < 0) return out;
  ControlHeader header{};
  GetControlHeaderAt(index, &header);
  const uint32_t tags[2] = {TitleWidth, ValueStyle};
  int32_t values[2] = {0, 0};
  ReadSettings(id, tags, values, 2);
  int32_t title_width = values[0];
  if (title_width < 0 || title_width > kMaxTitleWidth) title_width = kMaxTitleWidth;
  int32_t value_style = values[1];

  // Kept from one row text to the next, so that a refresh allocates nothing.
  static thread_local std::u16string text;
  text.clear();
  text.push_back(u' ');
  text += std::u16string_view(header.title).substr(0, static_cast<size_t>(title_width));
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
  if (value_style != kHideValue && !AppendValueText(index, header, text, out)) text.clear();
  size_t length = std::min(text.size(), kFormatBufferSize - 1);
  std::copy_n(text.data(), length, out);
  out[length] = u'\0';
  return out;
}

int RowIconAt(int index) {
  ControlHeader header{};
  GetControlHeaderAt(index, &header);
  bool flag16 = (header.flags & CF_EDITABLE) != 0;
  switch (header.type) {
    case kTypeText:
      return flag16 ? kRowIconTextEdit : kRowIconText;
    case kTypeButton:
      return kRowIconButton;
    case kTypeCheckBox: {
      bool on = ReadByteValue(header.id, 0) != 0;
      if (GetCheckBoxGroupAt(index) == 0) return on ? kRowIconCheckOn : kRowIconCheckOff;
      return on ? kRowIconRadioOn : kRowIconRadioOff;
    }
    case kTypePassword:
      return ReadByteValue(header.id, 0) != 0 ? kRowIconPasswordOpen : kRowIconPasswordLocked;
    case kTypeDateTime:
      return kRowIconDateTime;
    case kTypeSection:
      return ReadByteValue(header.id, 0) != 0 ? kRowIconSectionOpen : kRowIconSectionClosed;
    case kTypeList:
      return ReadSetting(header.id, ControlStyle, 0) == kStyleListNoSpin ? kRowIconListNoSpin
                                                                         : kRowIconList;
    case kTypeNumber:
      if (!flag16) return kRowIconNumber;
      return ReadSetting(header.id, ControlStyle, 0) == kStyleNumberNoSpin ? kRowIconNumberEdit
                                                                           : kRowIconNumberSpin;
    case kTypeMatrix:
      return kRowIconMatrix;
    case kTypeBlob:
      return kRowIconBlob;
    case kTypeFiles:
      return kRowIconFiles;
    case kTypeImage:
      return flag16 ? kRowIconButton : kRowIconUnknown;
    default:
      return kRowIconUnknown;
  }
}

uint8_t ReadByteValue(uint32_t id, uint8_t fallback) {
  uint8_t value = fallback;
  uint32_t size = 1;
  ReadControlValue(id, &value, &size);
  return value;
}

int32_t ReadInt32Value(uint32_t id) {
  int32_t value = 0;
  uint32_t size = sizeof value;
  ReadControlValue(id, &value, &size);
  return value;
}

int SelectedControlIndex(Hwnd panel, int* selected_row) {
  int row = ListViewNextSelected(panel, kItemPanelList);
  if (selected_row) *selected_row = row;
  if (row < 0) return -1;
  return FindControlIndex(static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row)));
}

void FillControlList(Hwnd panel) {
  int selected = std::max(ListViewNextSelected(panel, kItemPanelList), 0);
  int top = ListViewTopRow(panel, kItemPanelList);

  ControlLockHold hold;
  std::u16string title = GetPanelTitle();
  SetWindowText(GetMainWindow(), title);
  SetWindowText(panel, title);
  SetItemRedraw(panel, kItemPanelList, false);
  ListViewDeleteAllRows(panel, kItemPanelList);

  std::vector<int> indices;
  std::vector<int32_t> fast_keys;
  uint32_t count = GetControlCount();
  for (uint32_t i = 0; i < count; ++i) {
    ControlHeader header{};
    GetControlHeaderAt(static_cast<int>(i), &header);
    if (!ShouldHaveRow(header)) continue;
    indices.push_back(static_cast<int>(i));
    fast_keys.push_back(ReadSetting(header.id, FastKey, 0));
  }
  int rows = static_cast<int>(indices.size());
  int width = GetScreenWidth() - ScaledPixels(kFastKeyColumnWidth);
  if (rows > kRowsWithoutScrollBar) width -= ScaledPixels(kScrollBarWidth);
  ListViewSetColumnWidth(panel, kItemPanelList, 0, width);
  ListViewSetRowCountHint(panel, kItemPanelList, rows);

  std::vector<int> slots(indices.size(), -1);
  AssignFastKeys(fast_keys, g_fast_keys, slots);
  g_row_index.panel = panel;
  g_row_index.row_of_control.assign(count, -1);
  for (int row = 0; row < rows; ++row) {
    uint32_t id = GetControlIdAt(indices[row]);
    int icon = RowIconAt(indices[row]);
    ListViewInsertRow(panel, kItemPanelList, row, RowText(id), icon, id);
    ListViewSetText(panel, kItemPanelList, row, 1, FastKeyLabel(slots[row]));
    ControlHeader header{};
    GetControlHeaderAt(indices[row], &header);
    ListViewSetRowColor(panel, kItemPanelList, row, RowColor(header));
    g_row_index.row_of_control[static_cast<size_t>(indices[row])] = row;
  }

  if (rows > 0) ListViewSelect(panel, kItemPanelList, selected < rows ? selected : 0);
  if (top < rows) ListViewScroll(panel, kItemPanelList, ListViewRowHeight() * top);
  SetItemRedraw(panel, kItemPanelList, true);
  SetFocus(panel, kItemPanelList);
}

int RefreshChangedRows(Hwnd panel) {
  ControlLockHold hold;
  // The controls whose value arrived, in the order of their rows (the
  // buffers are kept from one update to the next).
  static std::vector<uint32_t> ids;
  static std::vector<std::pair<int, uint32_t>> changed;
  TakeValueReceivedIds(&ids);
  changed.clear();
  for (uint32_t id : ids) {
    int row = FindRow(panel, id);
    if (row >= 0) changed.emplace_back(row, id);
  }
  std::sort(changed.begin(), changed.end());
  int refreshed = 0;
  for (auto [row, id] : changed) {
    if (!IsValueReceived(id)) continue;
    ++refreshed;
    int icon = RowIconAt(FindControlIndex(id));
    if (icon != ListViewGetImage(panel, kItemPanelList, row)) {
      ListViewSetImage(panel, kItemPanelList, row, icon);
    }
    ListViewSetTextIfChanged(panel, kItemPanelList, row, 0, RowText(id));
    NotifyOpenDialogChanged(id);
  }
  return refreshed;
}

void ApplyAttributeChanges(Hwnd panel) {
  std::vector<uint32_t> popups;
  {
    ControlLockHold hold;
    bool rebuild = false;
    uint32_t focus_id = 0;
    bool focus = false;
    uint32_t count = GetControlCount();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = GetControlIdAt(static_cast<int>(i));
      // A repeated id reaches its first control only, as every lookup does.
      if (FindControlIndex(id) != static_cast<int>(i) || !IsAttributeReceived(id)) continue;
      ControlHeader header{};
      GetControlHeaderAt(static_cast<int>(i), &header);
      int row = FindRow(panel, id);
      if (row >= 0) ListViewSetRowColor(panel, kItemPanelList, row, RowColor(header));
      // A focus pushed by the device selects the row and brings it into view.
      if ((header.flags & CF_FOCUS) && row >= 0) {
        NotifyOpenDialogClose();
        ListViewSelect(panel, kItemPanelList, row);
        ListViewEnsureVisible(panel, kItemPanelList, row);
        focus_id = id;
        focus = true;
      }
      if (ShouldHaveRow(header) != (row >= 0)) rebuild = true;
      if (header.type == kTypeMessage && (header.flags & CF_HIDDEN) == 0) popups.push_back(id);
      // Consume the mark here (the pop-up reads the flags again for its icon),
      // so that a later attribute update for another control neither brings
      // this one into view again nor pops the same message up twice.
      uint32_t flags = 0;
      uint32_t colour = 0;
      ReadControlAttributes(id, &flags, &colour);
    }
    if (rebuild) {
      FillControlList(panel);
      // Rows may have come or gone before it: the focused control keeps the
      // selection.
      int row = focus ? FindRow(panel, focus_id) : -1;
      if (row >= 0) {
        ListViewSelect(panel, kItemPanelList, row);
        ListViewEnsureVisible(panel, kItemPanelList, row);
      }
    }
  }
  for (uint32_t id : popups) QueueMessagePopup(panel, id);
}
