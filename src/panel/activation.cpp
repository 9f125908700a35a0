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
#include "services/open_dialog.h"
#include "services/settings.h"
#include "table/table.h"

namespace {

constexpr uint8_t kOn = 255;
constexpr uint32_t kDataKindWebDocument = 1;
// Received documents start the browser at most this often, whatever the
// device sends.
constexpr uint64_t kBrowserIntervalMs = 1000;

// Whether a received document may start the browser now; if so, the time
// is taken as the last start.
bool BrowserMayStart(Panel& panel) {
  uint64_t now = NowMs();
  if (panel.browser_started && now - panel.browser_started_ms < kBrowserIntervalMs) return false;
  panel.browser_started = true;
  panel.browser_started_ms = now;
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
void OpenInBrowser(Panel& panel, const std::string& target) {
  int error = StartBrowser(target);
  if (error == 0) return;
  std::fprintf(stderr, "korvathene: cannot start the browser %s: %s\n", BrowserCommand().c_str(),
               std::strerror(error));
  PostPanelNotice(panel,
                  FillText(kTextBrowserFailed,
                           {Utf8ToUtf16(BrowserCommand()), Utf8ToUtf16(std::strerror(error))}),
                  MB_ICONSTOP);
}

void WriteByteAndSend(Panel& panel, uint32_t id, uint8_t value) {
  WriteControlValue(panel.session->controls, id, &value, 1);
  SentOrSessionClosed(panel, SendChangedValues(*panel.session));
}

void WriteEmptyAndSend(Panel& panel, uint32_t id) {
  WriteControlValue(panel.session->controls, id, nullptr, 0);
  SentOrSessionClosed(panel, SendChangedValues(*panel.session));
}

// After an editor returns: the row shows the control's text again, unless
// the session ended meanwhile; the list gets the focus in any case.
void RefreshRow(Panel& panel, uint32_t id) {
  Session& session = *panel.session;
  {
    ControlLockHold hold(session.controls);
    if (IsConnected(session)) {
      int rows = ListViewRowCount(panel.window, kItemPanelList);
      for (int row = 0; row < rows; ++row) {
        if (static_cast<uint32_t>(ListViewGetData(panel.window, kItemPanelList, row)) == id) {
          ListViewSetText(panel.window, kItemPanelList, row, 0, RowText(session, id));
          break;
        }
      }
    }
  }
  SetFocus(panel.window, kItemPanelList);
}

void PressCheckBox(Panel& panel, uint32_t id, int row) {
  Session& session = *panel.session;
  Hwnd window = panel.window;
  ControlLockHold hold(session.controls);
  const ControlRecord* box = FindControl(session.controls, id);
  if (!box) return;
  const uint32_t flags = box->flags;
  const uint32_t group = box->group;
  uint8_t old_value = ReadByteValue(session, id, kOn);
  if (group != 0) {
    ClearCheckBoxGroup(session.controls, group);
    int rows = ListViewRowCount(window, kItemPanelList);
    for (int r = 0; r < rows; ++r) {
      const ControlRecord* other = FindControl(
          session.controls, static_cast<uint32_t>(ListViewGetData(window, kItemPanelList, r)));
      if (other && other->type == kTypeCheckBox && other->group == group) {
        ListViewSetImage(window, kItemPanelList, r, kRowIconRadioOff);
      }
    }
  }
  uint8_t value;
  if (flags & CF_FIXED_BOX) {
    value = 0;
  } else if (group != 0) {
    value = kOn;
  } else {
    value = old_value != 0 ? 0 : kOn;
  }
  WriteByteAndSend(panel, id, value);
  if (group != 0) {
    ListViewSetImage(window, kItemPanelList, row, value != 0 ? kRowIconRadioOn : kRowIconRadioOff);
  } else {
    ListViewSetImage(window, kItemPanelList, row, value != 0 ? kRowIconCheckOn : kRowIconCheckOff);
  }
}

void OpenBlob(Panel& panel, uint32_t id, uint32_t flags) {
  if (DataKind(flags) != kDataKindWebDocument) {
    MessageBox(panel.window, kTextUnknownData, kTextProductName, MB_ICONINFORMATION);
    return;
  }
  Session& session = *panel.session;
  uint32_t size = 0;
  ReadControlValue(session.controls, id, nullptr, &size);
  std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
  ReadControlValue(session.controls, id, text.data(), &size);
  std::u16string address(text.data());
  OpenInBrowser(panel, Utf16ToUtf8(address));
}

}  // namespace

void ToggleSection(Panel& panel, uint32_t id, int row) {
  ControlLockHold hold(panel.session->controls);
  uint8_t value = ReadByteValue(*panel.session, id, kOn) != 0 ? 0 : kOn;
  ListViewSetImage(panel.window, kItemPanelList, row,
                   value != 0 ? kRowIconSectionOpen : kRowIconSectionClosed);
  WriteByteAndSend(panel, id, value);
}

void ActivateControl(Panel& panel) {
  Session& session = *panel.session;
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
    ControlLockHold hold(session.controls);
    int index = SelectedControlIndex(session.controls, panel.window, &row);
    if (index < 0) return;
    GetControlHeaderAt(session.controls, index, &header);
    title = header.title;
    header.title = title.c_str();
    id = header.id;
    switch (header.type) {
      case kTypeText:
        text_limit = GetTextLimitAt(session.controls, index);
        break;
      case kTypeDateTime:
        format = GetDateTimeFormatAt(session.controls, index);
        break;
      case kTypeNumber:
        GetNumberInfoAt(session.controls, index, &number);
        format = number.format;
        number.format = format.c_str();
        break;
      case kTypeList:
        GetListInfoAt(session.controls, index, &list_info);
        items = MultiTextCopy(list_info.items, std::max(list_info.item_count, 1u));
        list_info.items = items.c_str();
        break;
      default:
        break;
    }
  }

  switch (header.type) {
    case kTypeText:
      OpenTextEditor(session, id, header, text_limit);
      RefreshRow(panel, id);
      break;
    case kTypeButton:
      WriteByteAndSend(panel, id, kOn);
      break;
    case kTypeCheckBox:
      PressCheckBox(panel, id, row);
      break;
    case kTypeSection:
      ToggleSection(panel, id, row);
      break;
    case kTypeDateTime:
      OpenDateTimeEditor(session, id, header, format);
      RefreshRow(panel, id);
      break;
    case kTypeNumber:
      OpenNumberEditor(session, id, header, number);
      RefreshRow(panel, id);
      break;
    case kTypeMatrix:
      OpenMatrixView(session, id);  // the table or the chart, by ControlStyle
      SetFocus(panel.window, kItemPanelList);
      break;
    case kTypePassword:
      OpenPasswordDialog(session, id, header);
      SetFocus(panel.window, kItemPanelList);
      break;
    case kTypeList:
      OpenListEditor(session, id, header, list_info);
      RefreshRow(panel, id);
      break;
    case kTypeBlob:
      OpenBlob(panel, id, header.flags);
      SetFocus(panel.window, kItemPanelList);
      break;
    case kTypeFiles:
      WriteEmptyAndSend(panel, id);
      break;
    case kTypeImage:
      if (header.flags & CF_CLICKABLE) WriteEmptyAndSend(panel, id);
      break;
    default:
      break;  // "Unknown" does nothing; "Message" has no row
  }
}

void AdjustControl(Panel& panel, bool up) {
  Session& session = *panel.session;
  ControlLockHold hold(session.controls);
  int row = -1;
  ControlRecord* r =
      ControlAt(session.controls, SelectedControlIndex(session.controls, panel.window, &row));
  if (!r) return;
  uint32_t id = r->id;
  int32_t style = ReadSetting(session.settings, id, ControlStyle, 0);
  int64_t step = up ? 1 : -1;
  int32_t old_value = 0;
  int64_t value = 0;
  if (r->type == kTypeNumber && (r->flags & CF_EDITABLE) && style != kStyleNumberNoSpin) {
    old_value = r->number;
    value = int64_t{old_value} + step;
    if ((r->flags & CF_MINIMUM) && value < r->minimum) value = r->minimum;
    if ((r->flags & CF_MAXIMUM) && value > r->maximum) value = r->maximum;
    // Without limits a step stops at the ends of the 32-bit range.
    value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
  } else if (r->type == kTypeList && style != kStyleListNoSpin) {
    if (r->item_count == 0) return;  // no item to step to
    int64_t count = r->item_count;
    old_value = r->selected;
    value = int64_t{old_value} + step;
    if (value < 0) value = style == kStyleListNoLoop ? 0 : count - 1;
    if (value >= count) value = style == kStyleListNoLoop ? count - 1 : 0;
  } else {
    return;
  }
  if (value != old_value) {
    int32_t new_value = static_cast<int32_t>(value);
    WriteControlValue(session.controls, id, &new_value, sizeof new_value);
    SchedulePendingSend(panel);
  }
  r->value_received = 0;  // the row shows the value the user stepped to
  const char16_t* text = RecordRowText(session, *r);
  if (ListViewGetText(panel.window, kItemPanelList, row, 0) != text) {
    ListViewSetText(panel.window, kItemPanelList, row, 0, text);
  }
}

void OpenReceivedWebDocuments(Panel& panel) {
  Session& session = *panel.session;
  const uint32_t id = GetLastFilesOutcome(session).control;
  std::string document;
  {
    ControlLockHold hold(session.controls);
    ControlRecord* r = FindControl(session.controls, id);
    if (!r || r->type != kTypeFiles || !r->value_received) return;
    if (DataKind(r->flags) == kDataKindWebDocument && r->has_received_file) {
      std::string path = Utf16ToUtf8(r->received_file);
      if (IsWebDocumentName(path)) document = FileUriOfPath(path);
    }
    // The files of this message are taken: the next one does not open this
    // document again.
    ClearValueReceived(r);
  }
  if (!document.empty() && BrowserMayStart(panel)) OpenInBrowser(panel, document);
}

void OpenMatrixView(Session& session, uint32_t control_id) {
  if (ReadSetting(session.settings, control_id, ControlStyle, kStyleLineChart) == kStyleDataTable) {
    OpenDataTable(session, control_id);
  } else {
    OpenChartWindow(session, control_id);
  }
  ClearOpenDialog();
}
