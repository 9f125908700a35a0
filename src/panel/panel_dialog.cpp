// The panel dialog: connecting, the session's receiver events, Done and
// Back, the menu commands, the fast keys and the left/right keys, the focus,
// ping and pending-send timers, and the end of the session.
#include <algorithm>
#include <cstdint>
#include <string>

#include "link/link.h"
#include "panel/activation.h"
#include "panel/panel.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_panel.h"
#include "resources/menus.h"
#include "resources/texts_panel.h"
#include "resources/texts_protocol.h"
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "session/report.h"
#include "session/settings.h"

namespace {

// Column 0 at the start leaves room for the fast-key column and a margin;
// every list fill sets it again.
constexpr int kInitialColumnMargin = 20;

struct PanelState {
  int32_t device = -1;
  Hwnd window = kNoWindow;
  bool pending_send = false;
  bool ping_timer = false;  // set the first time the ping timer starts
};
PanelState g_panel;

std::u16string DeviceName() {
  const DeviceEntry* entry = GetDevice(g_panel.device);
  return entry != nullptr ? entry->name : std::u16string();
}

// `error`: the link's error when connecting failed; its cause, when there is
// one to tell, goes on a second line.
void ShowUnableToConnect(Hwnd owner, int error = 0) {
  std::u16string text = kTextUnableToConnect;
  size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, DeviceName());
  const std::u16string cause = error != 0 ? DescribeLinkError(error) : std::u16string();
  if (!cause.empty()) text += u"\n" + cause;
  MessageBox(owner, text, kTextProductName, MB_ICONSTOP);
}

// Ends the session and closes the connection. When MsgDisconnect cannot be
// sent (the device is gone) the session is ended without it, so that the
// client can connect again at once.
void EndSessionAndConnection() {
  // Without sending, the session just ends: nothing there can fail.
  if (SendDisconnect(true) != kOk && IsConnected()) (void)SendDisconnect(false);
  CloseConnection();
}

void RestartReceiver(Hwnd panel) {
  int result = StartReceiver(panel, kMsgApp);
  if (result != kOk && result != kNoSocket) ShowInternalReport(__LINE__, kUnitPanel, result);
}

void OnInit(Hwnd panel) {
  WaitCursor wait;
  g_panel.window = panel;
  std::shared_ptr<ByteStream> socket = ConnectDevice(g_panel.device);
  if (!socket) {
    ShowUnableToConnect(panel, LastLinkError());
    EndDialog(panel, -1);
    return;
  }
  std::u16string title = GetPanelTitle();
  SetWindowText(panel, title);
  SetWindowText(GetPanelParent(), title);
  int frame = InitFullScreenDialog(panel, kMenuPanel);
  if (frame == kFrameNoSoftKeys) CloseConnection();  // no session yet: free the device
  if (frame != kFrameReady) return;

  SetItemRect(panel, kItemPanelList, GetClientRect(panel));
  SetItemFont(panel, kItemPanelList, GetMainFont());
  ListViewSetImageList(panel, kItemPanelList, &RowIconBitmap(), kRowIconSize, true, kMaskGreen);
  ClearFastKeyTable();
  ListViewSetFullRowSelect(panel, kItemPanelList, true);
  ListViewSetBackground(panel, kItemPanelList, true);
  ListViewInsertColumn(panel, kItemPanelList, 0,
                       GetScreenWidth() - ScaledPixels(kInitialColumnMargin));
  ListViewInsertColumn(panel, kItemPanelList, 1, ScaledPixels(kFastKeyColumnWidth));
  SetTimer(panel, kPanelFocusTimer, 1);
  int result = StartSession(socket, panel, kMsgApp);
  if (result != kOk) {
    if (IsConnected()) (void)SendDisconnect(false);  // bound, but MsgHello did not go out
    CloseConnection();
    ShowUnableToConnect(panel);
    EndDialog(panel, result);
  }
}

void OnReceiverEvent(Hwnd panel) {
  bool restart = true;
  switch (GetReceiverEvent()) {
    case EvFailed:
      MessageBox(panel, kTextUnknownData, kTextProductName, MB_ICONINFORMATION);
      restart = false;
      break;
    case EvSessionInfo:
      StartPings(panel, ReadSetting(0, PingInterval, kDefaultPingSeconds));
      break;
    case EvControlList:
      if (GetControlCount() == 0) {
        MessageBox(panel, kTextNoControls, kTextProductName, MB_ICONINFORMATION);
      }
      FillControlList(panel);
      break;
    case EvRemoteClosed:
      CloseSession();
      StopPings(panel);
      restart = false;
      break;
    case EvValuesUpdated:
      RefreshChangedRows(panel);
      break;
    case EvRestartRequested:
      if (!SentOrSessionClosed(ResendHello())) restart = false;
      break;
    case EvAttributesUpdated:
      ApplyAttributeChanges(panel);
      break;
    case EvFilesReceived:
      OpenReceivedWebDocuments(panel);
      break;
    case EvLayoutSettings:
      FillControlList(panel);
      break;
    default:
      break;
  }
  if (restart) RestartReceiver(panel);
}

// Done and Back: close the lowest open section, else end the session.
void OnDone(Hwnd panel) {
  int open_row = -1;
  uint32_t open_id = 0;
  {
    ControlLockHold hold;
    for (int row = ListViewRowCount(panel, kItemPanelList) - 1; row >= 0; --row) {
      uint32_t id = static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row));
      int index = FindControlIndex(id);
      if (index < 0) continue;
      ControlHeader header{};
      GetControlHeaderAt(index, &header);
      if (header.type != kTypeSection) continue;
      uint8_t value = 0;
      uint32_t size = 1;
      ReadControlValue(id, &value, &size);
      if (value != 0) {
        open_row = row;
        open_id = id;
        break;
      }
    }
  }
  if (open_row >= 0) {
    ToggleSection(panel, open_id, open_row);
    return;
  }
  EndSessionAndConnection();
  EndDialog(panel, 0);
  g_panel.device = -1;
}

void OnControlLayout(Hwnd panel) {
  if (ReadSetting(0, LayoutLocked, 0) != 0) return;
  ControlHeader header{};
  std::u16string title;
  {
    ControlLockHold hold;
    int index = SelectedControlIndex(panel);
    if (index < 0) return;
    GetControlHeaderAt(index, &header);
    title = header.title;
  }
  header.title = title.c_str();
  OpenLayoutDialog(header.id, header);
  FillControlList(panel);
}

void OnPings(Hwnd panel) {
  if (ReadSetting(0, PingsLocked, 0) == 0) {
    OpenPingsDialog();
    StartPings(panel, ReadSetting(0, PingInterval, kDefaultPingSeconds));
  }
  SetFocus(panel, kItemPanelList);
}

void OnCommand(Hwnd panel, int command) {
  switch (command) {
    case kCommandAction:
      ActivateControl(panel);
      break;
    case kCommandBack:
    case kCmdDone:
      OnDone(panel);
      break;
    case kCmdControlLayout:
      OnControlLayout(panel);
      break;
    case kCmdDefaultLayout:
      SentOrSessionClosed(SendDefaultLayoutRequest());
      break;
    case kCmdPings:
      OnPings(panel);
      break;
    case kCmdAbout:
      RunAboutBox();
      SetFocus(panel, kItemPanelList);
      break;
    default:
      break;
  }
}

// Returns true when the key was the panel's.
bool OnListKey(Hwnd panel, uint32_t key) {
  if (key == static_cast<uint32_t>(kKeyLeft) || key == static_cast<uint32_t>(kKeyRight)) {
    AdjustControl(panel, key == static_cast<uint32_t>(kKeyRight));
    return true;
  }
  int slot = FastKeySlotOfKey(key);
  if (slot < 0) return false;
  int32_t row = GetFastKeyTable()[slot];
  if (row != kNoRow && row < ListViewRowCount(panel, kItemPanelList)) {
    ListViewSelect(panel, kItemPanelList, row);
    ListViewEnsureVisible(panel, kItemPanelList, row);
    ActivateControl(panel);
  }
  return true;
}

void OnTimer(Hwnd panel, uintptr_t timer) {
  switch (timer) {
    case kPanelFocusTimer:
      KillTimer(panel, kPanelFocusTimer);
      SetFocus(panel, kItemPanelList);
      break;
    case kPanelPendingSendTimer:
      KillTimer(panel, kPanelPendingSendTimer);
      if (g_panel.pending_send) SentOrSessionClosed(SendChangedValues());
      g_panel.pending_send = false;
      break;
    case kPanelPingTimer:
      if (IsConnected() && IsKeepAliveEnabled() && SendKeepAlive() != kOk) CloseSession();
      break;
    default:
      break;
  }
}

intptr_t PanelProc(Hwnd panel, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(panel, message, wparam, lparam);
  switch (message) {
    case kMsgInit:
      OnInit(panel);
      return 1;
    case kMsgApp:
      OnReceiverEvent(panel);
      return 1;
    case kCloseNotification:
      EndDialog(panel, 0);
      return 1;
    case kMsgPanelFocusList:
      SetFocus(panel, kItemPanelList);
      return 1;
    case kMsgCommand:
      OnCommand(panel, static_cast<int>(wparam));
      return 1;
    case kMsgTimer:
      OnTimer(panel, static_cast<uintptr_t>(wparam));
      return 1;
    case kMsgListKeyDown:
      return wparam == kItemPanelList && OnListKey(panel, static_cast<uint32_t>(lparam)) ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

int OpenControlPanel(Hwnd parent, int32_t device_index) {
  g_panel.device = device_index;
  SetPanelParent(parent);
  g_panel.pending_send = false;
  SetWindowText(parent, DeviceName());
  int result = RunDialog(kPanelDialogTemplate, GetMainWindow(), PanelProc);
  g_panel.window = kNoWindow;
  return result;
}

bool SentOrSessionClosed(int send_result) {
  if (send_result != kSendFailed) return true;
  CloseSession();
  return false;
}

void CloseSession() {
  EndSessionAndConnection();
  if (!IsPanelKeptOnDisconnect()) {
    NotifyOpenDialogClose();
    if (g_panel.window != kNoWindow) SendMessage(g_panel.window, kCloseNotification);
  }
  g_panel.device = -1;
  StopPings(g_panel.window);
}

Hwnd GetPanelWindow() {
  return g_panel.window;
}
int32_t GetSelectedDevice() {
  return g_panel.device;
}

void SchedulePendingSend(Hwnd panel) {
  if (g_panel.pending_send) return;
  SetTimer(panel, kPanelPendingSendTimer, kPendingSendMs);
  g_panel.pending_send = true;
}

uint32_t TimerIntervalMs(int32_t seconds) {
  constexpr int64_t kLongest = UINT32_MAX;
  if (seconds < 0) return static_cast<uint32_t>(kLongest);
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{seconds} * 1000, kLongest));
}

void StartPings(Hwnd panel, int32_t seconds) {
  if (g_panel.ping_timer) KillTimer(panel, kPanelPingTimer);
  if (seconds == 0) return;
  g_panel.ping_timer = true;
  SetTimer(panel, kPanelPingTimer, TimerIntervalMs(seconds));
}

void StopPings(Hwnd panel) {
  if (g_panel.ping_timer) KillTimer(panel, kPanelPingTimer);
}
