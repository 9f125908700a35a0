// Activation and stepping of controls.
#include "panel/activation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "charts/charts.h"
#include "editors/editors.h"
#include "model/controls.h"
#include "panel/panel.h"
#include "platform/sys/browser.h"
#include "platform/sys/fill_text.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_panel.h"
#include "resources/texts_panel.h"
#include "resources/texts_protocol.h"
#include "session/open_dialog.h"
#include "session/settings.h"
#include "table/table.h"

namespace {

constexpr uint8_t kOn = 255;
constexpr uint32_t kDataKindWebDocument = 1;
// Received documents start the browser at most this often, whatever the
// device sends.
constexpr uint64_t kBrowserIntervalMs = 1000;
bool g_browser_started = false;
uint64_t g_browser_started_ms = 0;

// Whether a received document may start the browser now; if so, the time
// is taken as the last start.
bool BrowserMayStart() {
  uint64_t now = NowMs();
  if (g_browser_started && now - g_browser_started_ms < kBrowserIntervalMs) return false;
  g_browser_started = true;
  g_browser_started_ms = now;
  return true;
}

uint32_t DataKind(uint32_t flags) {
  return (flags & CF_DATA_KIND_MASK) >> CF_DATA_KIND_SHIFT;
}

// A copy of the first `strings` strings of a multi-text, terminators included.
std::u16string MultiTextCopy(const char16_t* multi, uint32_t strings) {
  const char16_t* end = multi;
  for (uint32_t i = 0; i < strings; ++i) end += std::char_traits<char16_t>::length(end) + 1;
  return std::u16string(multi, end);
}

// Starts the browser on `target`; a start that fails is told on standard
// error and in a box.
void OpenInBrowser(const std::string& target) {
  int error = StartBrowser(target);
  if (error == 0) return;
  std::fprintf(stderr, "korvathene: cannot start the browser %s: %s\n", BrowserCommand().c_str(),
               std::strerror(error));
  PostPanelNotice(FillText(kTextBrowserFailed,
                           {Utf8ToUtf16(BrowserCommand()), Utf8ToUtf16(std::strerror(error))}),
                  MB_ICONSTOP);
}

void WriteByteAndSend(uint32_t id, uint8_t value) {
  WriteControlValue(id, &value, 1);
  SentOrSessionClosed(SendChangedValues());
}

void WriteEmptyAndSend(uint32_t id) {
  WriteControlValue(id, nullptr, 0);
  SentOrSessionClosed(SendChangedValues());
}

// After an editor returns: the row shows the control's text again, unless
// the session ended meanwhile; the list gets the focus in any case.
void RefreshRow(Hwnd panel, uint32_t id) {
  {
    ControlLockHold hold;
    if (IsConnected()) {
      int rows = ListViewRowCount(panel, kItemPanelList);
      for (int row = 0; row < rows; ++row) {
        if (static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row)) == id) {
          ListViewSetText(panel, kItemPanelList, row, 0, RowText(id));
          break;
        }
      }
    }
  }
  SetFocus(panel, kItemPanelList);
}

void PressCheckBox(Hwnd panel, uint32_t id, int row) {
  ControlLockHold hold;
  int index = FindControlIndex(id);
  if (index < 0) return;
  ControlHeader header{};
  GetControlHeaderAt(index, &header);
  uint32_t group = GetCheckBoxGroupAt(index);
  uint8_t old_value = ReadByteValue(id, kOn);
  if (group != 0) {
    ClearCheckBoxGroup(group);
    int rows = ListViewRowCount(panel, kItemPanelList);
    for (int r = 0; r < rows; ++r) {
      int i = FindControlIndex(static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, r)));
      if (i < 0) continue;
      ControlHeader other{};
      GetControlHeaderAt(i, &other);
      if (other.type == kTypeCheckBox && GetCheckBoxGroupAt(i) == group) {
        ListViewSetImage(panel, kItemPanelList, r, kRowIconRadioOff);
      }
    }
  }
  uint8_t value;
  if (header.flags & CF_FIXED_BOX) {
    value = 0;
  } else if (group != 0) {
    value = kOn;
  } else {
    value = old_value != 0 ? 0 : kOn;
  }
  WriteByteAndSend(id, value);
  if (group != 0) {
    ListViewSetImage(panel, kItemPanelList, row, value != 0 ? kRowIconRadioOn : kRowIconRadioOff);
  } else {
    ListViewSetImage(panel, kItemPanelList, row, value != 0 ? kRowIconCheckOn : kRowIconCheckOff);
  }
}

void OpenBlob(Hwnd panel, uint32_t id, uint32_t flags) {
  if (DataKind(flags) != kDataKindWebDocument) {
    MessageBox(panel, kTextUnknownData, kTextProductName, MB_ICONINFORMATION);
    return;
  }
  uint32_t size = 0;
  ReadControlValue(id, nullptr, &size);
  std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
  ReadControlValue(id, text.data(), &size);
  std::u16string address(text.data());
  OpenInBrowser(Utf16ToUtf8(address));
}

}  // namespace

void ToggleSection(Hwnd panel, uint32_t id, int row) {
  ControlLockHold hold;
  uint8_t value = ReadByteValue(id, kOn) != 0 ? 0 : kOn;
  ListViewSetImage(panel, kItemPanelList, row,
                   value != 0 ? kRowIconSectionOpen : kRowIconSectionClosed);
  WriteByteAndSend(id, value);
}

void ActivateControl(Hwnd panel) {
  int row = -1;
  ControlHeader header{};
  // Copies of everything a dialog needs, taken before the lock goes.
  std::u16string title;
  uint32_t id = 0;
  uint32_t text_limit = 0;
  std::u16string format;
  NumberInfo number{};
  ListInfo list_info{};
  std::u16string items;
  {
    ControlLockHold hold;
    int index = SelectedControlIndex(panel, &row);
    if (index < 0) return;
    GetControlHeaderAt(index, &header);
    title = header.title;
    header.title = title.c_str();
    id = header.id;
    switch (header.type) {
      case kTypeText:
        text_limit = GetTextLimitAt(index);
        break;
      case kTypeDateTime:
        format = GetDateTimeFormatAt(index);
        break;
      case kTypeNumber:
        GetNumberInfoAt(index, &number);
        format = number.format;
        number.format = format.c_str();
        break;
      case kTypeList:
        GetListInfoAt(index, &list_info);
        items = MultiTextCopy(list_info.items, std::max(list_info.item_count, 1u));
        list_info.items = items.c_str();
        break;
      default:
        break;
    }
  }

  switch (header.type) {
    case kTypeText:
      OpenTextEditor(id, header, text_limit);
      RefreshRow(panel, id);
      break;
    case kTypeButton:
      WriteByteAndSend(id, kOn);
      break;
    case kTypeCheckBox:
      PressCheckBox(panel, id, row);
      break;
    case kTypeSection:
      ToggleSection(panel, id, row);
      break;
    case kTypeDateTime:
      OpenDateTimeEditor(id, header, format);
      RefreshRow(panel, id);
      break;
    case kTypeNumber:
      OpenNumberEditor(id, header, number);
      RefreshRow(panel, id);
      break;
    case kTypeMatrix:
      OpenMatrixView(id);  // the table or the chart, by ControlStyle
      SetFocus(panel, kItemPanelList);
      break;
    case kTypePassword:
      OpenPasswordDialog(id, header);
      SetFocus(panel, kItemPanelList);
      break;
    case kTypeList:
      OpenListEditor(id, header, list_info);
      RefreshRow(panel, id);
      break;
    case kTypeBlob:
      OpenBlob(panel, id, header.flags);
      SetFocus(panel, kItemPanelList);
      break;
    case kTypeFiles:
      WriteEmptyAndSend(id);
      break;
    case kTypeImage:
      if (header.flags & CF_CLICKABLE) WriteEmptyAndSend(id);
      break;
    default:
      break;  // "Unknown" does nothing; "Message" has no row
  }
}

void AdjustControl(Hwnd panel, bool up) {
  ControlLockHold hold;
  int row = -1;
  int index = SelectedControlIndex(panel, &row);
  if (index < 0) return;
  ControlHeader header{};
  GetControlHeaderAt(index, &header);
  uint32_t id = header.id;
  int32_t style = ReadSetting(id, ControlStyle, 0);
  int64_t step = up ? 1 : -1;
  int32_t old_value = 0;
  int64_t value = 0;
  if (header.type == kTypeNumber && (header.flags & CF_EDITABLE) && style != kStyleNumberNoSpin) {
    NumberInfo info{};
    GetNumberInfoAt(index, &info);
    old_value = ReadInt32Value(id);
    value = int64_t{old_value} + step;
    if ((header.flags & CF_MINIMUM) && value < info.minimum) value = info.minimum;
    if ((header.flags & CF_MAXIMUM) && value > info.maximum) value = info.maximum;
    // Without limits a step stops at the ends of the 32-bit range.
    value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
  } else if (header.type == kTypeList && style != kStyleListNoSpin) {
    ListInfo info{};
    GetListInfoAt(index, &info);
    if (info.item_count == 0) return;  // no item to step to
    int64_t count = info.item_count;
    old_value = ReadInt32Value(id);
    value = int64_t{old_value} + step;
    if (value < 0) value = style == kStyleListNoLoop ? 0 : count - 1;
    if (value >= count) value = style == kStyleListNoLoop ? count - 1 : 0;
  } else {
    return;
  }
  if (value != old_value) {
    int32_t new_value = static_cast<int32_t>(value);
    WriteControlValue(id, &new_value, sizeof new_value);
    SchedulePendingSend(panel);
  }
  const char16_t* text = RowText(id);
  if (ListViewGetText(panel, kItemPanelList, row, 0) != text) {
    ListViewSetText(panel, kItemPanelList, row, 0, text);
  }
}

void OpenReceivedWebDocuments(Hwnd panel) {
  (void)panel;
  std::string document;
  {
    ControlLockHold hold;
    uint32_t count = GetControlCount();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = GetControlIdAt(static_cast<int>(i));
      if (FindControlIndex(id) != static_cast<int>(i) || !IsValueReceived(id)) continue;
      ControlHeader header{};
      GetControlHeaderAt(static_cast<int>(i), &header);
      if (header.type != kTypeFiles) continue;
      const char16_t* file = GetReceivedFile(id);
      if (document.empty() && DataKind(header.flags) == kDataKindWebDocument && file != nullptr) {
        std::string path = Utf16ToUtf8(file);
        if (IsWebDocumentName(path)) document = FileUriOfPath(path);
      }
      // Consume the mark, so that the next files message does not open this
      // document again.
      uint32_t size = 0;
      ReadControlValue(id, nullptr, &size);
    }
  }
  if (!document.empty() && BrowserMayStart()) OpenInBrowser(document);
}

void OpenMatrixView(uint32_t control_id) {
  if (ReadSetting(control_id, ControlStyle, kStyleLineChart) == kStyleDataTable) {
    OpenDataTable(control_id);
  } else {
    OpenChartWindow(control_id);
  }
  ClearOpenDialog();
}
