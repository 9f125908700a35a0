// The panel dialog: connecting, the session's receiver events, Done and
// Back, the menu commands, the fast keys and the left/right keys, the focus,
// ping and pending-send timers, and the end of the session.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "link/link.h"
#include "panel/activation.h"
#include "panel/panel.h"
#include "platform/gfx/font.h"
#include "platform/sys/fill_text.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_panel.h"
#include "resources/menus.h"
#include "resources/texts_panel.h"
#include "resources/texts_protocol.h"
#include "resources/texts_ui.h"
#include "services/open_dialog.h"
#include "services/report.h"
#include "services/settings.h"
#include "services/ui_services.h"

namespace {

// Column 0 at the start leaves room for the fast-key column and a margin;
// every list fill sets it again.
constexpr int kInitialColumnMargin = 20;

constexpr size_t kMaxNotices = 4;

// The panel on screen.
Panel* g_open_panel = nullptr;

std::u16string DeviceName(const Panel& panel) {
  const DeviceEntry* entry = GetDevice(panel.device);
  return entry != nullptr ? entry->name : std::u16string();
}

// Names the device, what was tried and why it failed.
void ShowUnableToConnect(const Panel& panel, int link_error) {
  std::u16string text = FillText(kTextUnableToConnect, {DeviceName(panel)});
  const DeviceEntry* entry = GetDevice(panel.device);
  const std::u16string cause = entry ? DescribeConnectFailure(*entry, link_error) : u"";
  if (!cause.empty()) text += u"\n" + cause;
  MessageBox(panel.window, text, kTextProductName, MB_ICONSTOP);
}

void ShowNotices(Panel& panel) {
  if (panel.showing_notice) return;  // the box on screen shows the rest after it
  panel.showing_notice = true;
  while (!panel.notices.empty() && IsWindow(panel.window)) {
    PanelNotice notice = panel.notices.front();
    panel.notices.pop_front();
    panel.notice_shown = notice.text;
    MessageBox(panel.window, notice.text, kTextProductName, notice.flags);
  }
  panel.notice_shown.clear();
  panel.showing_notice = false;
}

// The box that tells the user the session is over; then the panel closes
// unless the device asked to keep it.
void ShowSessionEnd(Panel& panel) {
  if (!panel.session_end) return;
  PanelNotice notice = *panel.session_end;
  panel.session_end.reset();
  MessageBox(panel.window, notice.text, kTextProductName, notice.flags);
  if (!panel.keep_after_end) EndDialog(panel.window, 0);
}

// ---- the status line under the rows ----

constexpr uint32_t kStatusTickMs = 250;
constexpr uint64_t kProgressAfterMs = 1000;  // a file shows its progress after this
constexpr uint64_t kNoteMs = 5000;           // a note stays this long
constexpr int kStatusMaxLines = 3;
constexpr int kStatusMargin = 2;

// The line takes as many rows of text as it needs, up to three, from the
// bottom of the list.
void ShowStatus(Panel& p, const std::u16string& text) {
  Hwnd panel = p.window;
  if (p.status_shown && GetItemText(panel, kItemPanelStatus) == text) return;
  const Font* font = ChartFont();
  Rect client = GetClientRect(panel);
  int width = std::max(RectWidth(client) - 2 * kStatusMargin, 1);
  int lines = std::clamp(TextWidth(font, text) / width + 1, 1, kStatusMaxLines);
  int height = lines * GetFontMetrics(font).height + kStatusMargin;
  Rect list = client;
  list.bottom = std::max(list.top, client.bottom - height);
  SetItemRect(panel, kItemPanelList, list);
  SetItemRect(
      panel, kItemPanelStatus,
      Rect{client.left + kStatusMargin, list.bottom, client.right - kStatusMargin, client.bottom});
  SetItemFont(panel, kItemPanelStatus, font);
  SetItemText(panel, kItemPanelStatus, text);
  ShowItem(panel, kItemPanelStatus, true);
  p.status_shown = true;
  InvalidateWindow(panel);
}

void HideStatus(Panel& p) {
  if (!p.status_shown) return;
  Hwnd panel = p.window;
  ShowItem(panel, kItemPanelStatus, false);
  SetItemRect(panel, kItemPanelList, GetClientRect(panel));
  p.status_shown = false;
  InvalidateWindow(panel);
}

std::u16string Decimal(uint64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The progress of the file arriving, when it has taken long enough.
bool ProgressText(Panel& panel, std::u16string* text) {
  FileProgress progress = GetFileProgress(*panel.session);
  if (!progress.active) return false;
  uint64_t now = NowMs();
  if (progress.serial != panel.progress_serial) {
    panel.progress_serial = progress.serial;
    panel.progress_since = now;
  }
  if (now - panel.progress_since < kProgressAfterMs) return false;
  uint64_t percent = progress.size == 0 ? 100 : progress.received * 100 / progress.size;
  *text = progress.count > 1
              ? FillText(kTextFileProgressOf, {progress.name, Decimal(percent),
                                               Decimal(progress.index), Decimal(progress.count)})
              : FillText(kTextFileProgress, {progress.name, Decimal(percent)});
  return true;
}

// A status tick: the progress of a long file, else the note while it lasts;
// with neither the line goes and so does the timer.
void UpdateStatus(Panel& panel) {
  std::u16string text;
  if (ProgressText(panel, &text)) {
    ShowStatus(panel, text);
  } else if (!panel.note.empty() && NowMs() < panel.note_until) {
    ShowStatus(panel, panel.note);
  } else {
    panel.note.clear();
    HideStatus(panel);
    if (!GetFileProgress(*panel.session).active) KillTimer(panel.window, kPanelStatusTimer);
  }
}

void ShowNote(Panel& panel, const std::u16string& note) {
  panel.note = note;
  panel.note_until = NowMs() + kNoteMs;
  SetTimer(panel.window, kPanelStatusTimer, kStatusTickMs);
  UpdateStatus(panel);
}

// The reaction to received files: where they went, or why one is not there.
void TellFilesOutcome(Panel& panel) {
  FilesOutcome outcome = GetLastFilesOutcome(*panel.session);
  if (outcome.saved == 1) {
    std::u16string name =
        outcome.first_path.substr(std::min(outcome.first_path.size(), outcome.folder.size() + 1));
    ShowNote(panel, FillText(kTextFileSaved, {name, outcome.folder}));
  } else if (outcome.saved > 1) {
    ShowNote(panel, FillText(kTextFilesSaved, {Decimal(outcome.saved), outcome.folder}));
  }
  if (outcome.failed) {
    PostPanelNotice(panel,
                    FillText(kTextFileNotSaved, {outcome.failed_name, outcome.folder,
                                                 DescribeFileError(outcome.error)}),
                    MB_ICONSTOP);
  }
}

// The file the end of this session cut off, if one was arriving (still
// arriving, or cut as the stream ended); each is told once.
std::u16string CutFileNote(Panel& panel) {
  FileProgress progress = GetFileProgress(*panel.session);
  FilesOutcome outcome = GetLastFilesOutcome(*panel.session);
  if (outcome.serial == panel.cut_told) return {};
  if (progress.active) {
    panel.cut_told = outcome.serial;
    return FillText(kTextFileCut,
                    {progress.name, Decimal(progress.received), Decimal(progress.size)});
  }
  if (!outcome.cut) return {};
  panel.cut_told = outcome.serial;
  return FillText(kTextFileCut,
                  {outcome.cut_name, Decimal(outcome.cut_arrived), Decimal(outcome.cut_size)});
}

// Ends the session and closes the connection. When MsgDisconnect cannot be
// sent (the device is gone) the session is ended without it, so that the
// client can connect again at once.
void EndSessionAndConnection(Session& session) {
  // Without sending, the session just ends: nothing there can fail.
  if (SendDisconnect(session, true) != kOk && IsConnected(session)) {
    (void)SendDisconnect(session, false);
  }
  CloseConnection();
}

void RestartReceiver(Panel& panel) {
  int result = StartReceiver(*panel.session, panel.window, kMsgApp);
  if (result != kOk && result != kNoSocket) ShowInternalReport(__LINE__, kUnitPanel, result);
}

void UnableToConnect(Panel& p) {
  int error = LastLinkError();
  p.connect_wait.reset();  // the busy cursor never shows over a box
  ShowUnableToConnect(p, error);
  EndDialog(p.window, -1);
}

// Starts the session on the connected stream.
void StartPanelSession(Panel& p, const std::shared_ptr<ByteStream>& socket) {
  Session& session = *p.session;
  int result = StartSession(session, socket, p.window, kMsgApp);
  p.connect_wait.reset();
  if (result != kOk) {
    // Bound, but MsgHello did not go out.
    if (IsConnected(session)) (void)SendDisconnect(session, false);
    CloseConnection();
    ShowUnableToConnect(p, 0);
    EndDialog(p.window, result);
    return;
  }
  // The session's own title until its MsgSessionInfo names it.
  std::u16string title = GetPanelTitle(session);
  SetWindowText(p.window, title);
  SetWindowText(p.parent, title);
}

// A connect that took a while has its result.
void OnConnected(Panel& p) {
  p.connecting = false;
  HideStatus(p);
  std::shared_ptr<ByteStream> socket = FinishConnect();
  if (socket) {
    StartPanelSession(p, socket);
  } else {
    UnableToConnect(p);
  }
}

// Leaving while the connect is under way drops it.
void StopConnecting(Panel& p) {
  if (!p.connecting) return;
  p.connecting = false;
  CancelConnect();
  p.connect_wait.reset();
  HideStatus(p);
}

void OnInit(Panel& p) {
  Hwnd panel = p.window;
  // The busy cursor shows while connecting, never over a box.
  p.connect_wait.emplace();
  SetWindowText(panel, DeviceName(p));
  // A connect that takes a while (through bluetoothd) goes on while the
  // panel is up: Done and Back cancel it, the status line says so.
  std::shared_ptr<ByteStream> socket;
  if (BeginConnect(p.device, [panel] { PostMessage(panel, kMsgPanelConnected); }) ==
      kConnectPending) {
    p.connecting = true;
  } else if (!(socket = FinishConnect())) {
    UnableToConnect(p);
    return;
  }
  int frame = InitFullScreenDialog(panel, kMenuPanel);
  if (frame != kFrameReady) {
    StopConnecting(p);
    if (frame == kFrameNoSoftKeys) CloseConnection();  // no session yet: free the device
    p.connect_wait.reset();
    return;
  }

  SetItemRect(panel, kItemPanelList, GetClientRect(panel));
  SetItemFont(panel, kItemPanelList, GetMainFont());
  ListViewSetImageList(panel, kItemPanelList, &RowIconBitmap(), kRowIconSize, true, kMaskGreen);
  p.fast_keys = EmptyFastKeyTable();
  ListViewSetFullRowSelect(panel, kItemPanelList, true);
  ListViewSetBackground(panel, kItemPanelList, true);
  ListViewSetFullTextLine(panel, kItemPanelList, true);
  SetKeyHints(panel, {kHintOpen, kHintBack, kHintArrowsKeypad});
  ListViewInsertColumn(panel, kItemPanelList, 0,
                       GetScreenWidth() - ScaledPixels(kInitialColumnMargin));
  ListViewInsertColumn(panel, kItemPanelList, 1, ScaledPixels(kFastKeyColumnWidth));
  SetTimer(panel, kPanelFocusTimer, 1);
  if (p.connecting) {
    ShowStatus(p, FillText(kTextConnecting, {DeviceName(p)}));
    return;
  }
  StartPanelSession(p, socket);
}

int32_t PingSeconds(Session& session) {
  return ReadSetting(session.settings, 0, PingInterval, kDefaultPingSeconds);
}

void OnReceiverEvent(Panel& panel) {
  Session& session = *panel.session;
  bool restart = true;
  const char16_t* notice = nullptr;  // shown once the receiver runs again
  switch (GetReceiverEvent(session)) {
    case EvFailed:
      MessageBox(panel.window, kTextUnknownData, kTextProductName, MB_ICONINFORMATION);
      restart = false;
      break;
    case EvSessionInfo:
      StartPings(panel, PingSeconds(session));
      break;
    case EvControlList:
      if (GetControlCount(session.controls) == 0) notice = kTextNoControls;
      FillControlList(panel);
      break;
    case EvRemoteClosed:
      CloseSession(panel, SessionEndCause::kRemoteClosed);
      StopPings(panel);
      restart = false;
      break;
    case EvLinkLost:
      CloseSession(panel, SessionEndCause::kLinkLost);
      restart = false;
      break;
    case EvValuesUpdated:
      RefreshChangedRows(panel);
      break;
    case EvRestartRequested:
      if (!SentOrSessionClosed(panel, ResendHello(session))) restart = false;
      break;
    case EvAttributesUpdated:
      ApplyAttributeChanges(panel);
      break;
    case EvFilesReceived:
      TellFilesOutcome(panel);
      OpenReceivedWebDocuments(panel);
      break;
    case EvLayoutSettings:
      FillControlList(panel);
      break;
    default:
      break;
  }
  if (restart) RestartReceiver(panel);
  if (notice) PostPanelNotice(panel, notice, MB_ICONINFORMATION);
}

// Done and Back: close the lowest open section, else end the session.
void OnDone(Panel& panel) {
  Controls& controls = panel.session->controls;
  int open_row = -1;
  uint32_t open_id = 0;
  {
    ControlLockHold hold(controls);
    for (int row = ListViewRowCount(panel.window, kItemPanelList) - 1; row >= 0; --row) {
      uint32_t id = static_cast<uint32_t>(ListViewGetData(panel.window, kItemPanelList, row));
      const ControlRecord* r = FindControl(controls, id);
      if (!r || r->type != kTypeSection) continue;
      if (ReadByteValue(*panel.session, id, 0) != 0) {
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
  EndSessionAndConnection(*panel.session);
  EndDialog(panel.window, 0);
  panel.device = -1;
}

void OnControlLayout(Panel& panel) {
  Session& session = *panel.session;
  if (ReadSetting(session.settings, 0, LayoutLocked, 0) != 0) return;
  ControlHeader header{};
  std::u16string title;
  {
    ControlLockHold hold(session.controls);
    int index = SelectedControlIndex(session.controls, panel.window);
    if (index < 0) return;
    GetControlHeaderAt(session.controls, index, &header);
    title = header.title;
  }
  header.title = title.c_str();
  OpenLayoutDialog(session, header.id, header);
  FillControlList(panel);
}

void OnPings(Panel& panel) {
  Session& session = *panel.session;
  if (ReadSetting(session.settings, 0, PingsLocked, 0) == 0) {
    OpenPingsDialog(session);
    StartPings(panel, PingSeconds(session));
  }
  SetFocus(panel.window, kItemPanelList);
}

void OnCommand(Panel& panel, int command) {
  if (panel.connecting) {
    // Nothing to act on yet: Done and Back leave, About shows.
    if (command == kCommandBack || command == kCmdDone) {
      StopConnecting(panel);
      EndDialog(panel.window, -1);
    } else if (command == kCmdAbout) {
      RunAboutBox(GetPanelTitle(*panel.session), GetServerLicenceText(*panel.session));
    }
    return;
  }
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
      SentOrSessionClosed(panel, SendDefaultLayoutRequest(*panel.session));
      break;
    case kCmdPings:
      OnPings(panel);
      break;
    case kCmdAbout: {
      Session& session = *panel.session;
      RunAboutBox(GetPanelTitle(session), GetServerLicenceText(session));
      SetFocus(panel.window, kItemPanelList);
      break;
    }
    default:
      break;
  }
}

// Returns true when the key was the panel's.
bool OnListKey(Panel& panel, uint32_t key) {
  if (key == static_cast<uint32_t>(kKeyLeft) || key == static_cast<uint32_t>(kKeyRight)) {
    AdjustControl(panel, key == static_cast<uint32_t>(kKeyRight));
    return true;
  }
  int slot = FastKeySlotOfKey(key);
  if (slot < 0) return false;
  int32_t row = panel.fast_keys[slot];
  if (row != kNoRow && row < ListViewRowCount(panel.window, kItemPanelList)) {
    ListViewSelect(panel.window, kItemPanelList, row);
    ListViewEnsureVisible(panel.window, kItemPanelList, row);
    ActivateControl(panel);
  }
  return true;
}

void OnTimer(Panel& panel, uintptr_t timer) {
  Session& session = *panel.session;
  switch (timer) {
    case kPanelFocusTimer:
      KillTimer(panel.window, kPanelFocusTimer);
      SetFocus(panel.window, kItemPanelList);
      break;
    case kPanelPendingSendTimer:
      KillTimer(panel.window, kPanelPendingSendTimer);
      if (panel.pending_send) SentOrSessionClosed(panel, SendChangedValues(session));
      panel.pending_send = false;
      break;
    case kPanelPingTimer:
      if (IsConnected(session) && IsKeepAliveEnabled(session) && SendKeepAlive(session) != kOk) {
        CloseSession(panel, SessionEndCause::kLinkLost);
      }
      break;
    case kPanelStatusTimer:
      UpdateStatus(panel);
      break;
    default:
      break;
  }
}

intptr_t PanelProc(Panel& p, uint32_t message, intptr_t wparam, intptr_t lparam) {
  Hwnd panel = p.window;
  switch (message) {
    case kMsgInit:
      OnInit(p);
      return 1;
    case kMsgApp:
      OnReceiverEvent(p);
      return 1;
    case kMsgPanelConnected:
      if (p.connecting) OnConnected(p);  // else cancelled meanwhile
      return 1;
    case kMsgDestroy:
      StopConnecting(p);  // the program quits, say
      return 0;
    case kCloseNotification:
      EndDialog(panel, 0);
      return 1;
    case kMsgPanelFocusList:
      SetFocus(panel, kItemPanelList);
      return 1;
    case kMsgPanelNotice:
      ShowNotices(p);
      return 1;
    case kMsgPanelSessionEnd:
      ShowSessionEnd(p);
      return 1;
    case kMsgFileArriving:
      SetTimer(panel, kPanelStatusTimer, kStatusTickMs);
      return 1;
    case kMsgCommand:
      OnCommand(p, static_cast<int>(wparam));
      return 1;
    case kMsgTimer:
      OnTimer(p, static_cast<uintptr_t>(wparam));
      return 1;
    case kMsgListKeyDown:
      return wparam == kItemPanelList && OnListKey(p, static_cast<uint32_t>(lparam)) ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

int OpenControlPanel(Hwnd parent, int32_t device_index, std::shared_ptr<Session> session) {
  Panel panel;
  panel.session = std::move(session);
  panel.device = device_index;
  panel.parent = parent;
  SetPanelParent(parent);
  panel.cut_told = GetLastFilesOutcome(*panel.session).serial;  // earlier cut files are told
  // The window beneath gets its own caption back after the panel.
  const std::u16string parent_caption = GetWindowText(parent);
  SetWindowText(parent, DeviceName(panel));
  Panel* beneath = g_open_panel;
  g_open_panel = &panel;
  int result = RunDialog(kPanelDialogTemplate, GetMainWindow(),
                         [&panel](Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
                           DialogInputHook(window, message, wparam, lparam);
                           if (panel.window == kNoWindow) panel.window = window;
                           return PanelProc(panel, message, wparam, lparam);
                         });
  g_open_panel = beneath;
  // A session the dialog left bound (a start that failed half way) ends here.
  if (IsConnected(*panel.session)) (void)SendDisconnect(*panel.session, false);
  if (IsWindow(parent)) SetWindowText(parent, parent_caption);
  return result;
}

Panel* GetOpenPanel() {
  return g_open_panel;
}

Hwnd GetPanelWindow() {
  return g_open_panel ? g_open_panel->window : kNoWindow;
}

int32_t GetSelectedDevice() {
  return g_open_panel ? g_open_panel->device : -1;
}

bool SentOrSessionClosed(Panel& panel, int send_result) {
  if (send_result != kSendFailed) return true;
  CloseSession(panel);
  return false;
}

void CloseSession(Panel& panel, SessionEndCause cause) {
  const std::u16string name = DeviceName(panel);
  const std::u16string cut = CutFileNote(panel);
  EndSessionAndConnection(*panel.session);
  panel.keep_after_end = IsPanelKeptOnDisconnect(*panel.session);
  if (!panel.keep_after_end) NotifyOpenDialogClose();
  panel.device = -1;
  StopPings(panel);
  // The user did not ask for the end: one box says so, after this reaction.
  if (panel.window == kNoWindow || panel.session_end) return;
  const char16_t* pattern =
      cause == SessionEndCause::kRemoteClosed ? kTextDeviceEndedSession : kTextConnectionLost;
  std::u16string text = FillText(pattern, {name});
  if (!cut.empty()) text += u"\n" + cut;
  panel.session_end = PanelNotice{text, MB_ICONEXCLAMATION};
  PostMessage(panel.window, kMsgPanelSessionEnd);
}

void PostPanelNotice(Panel& panel, const std::u16string& text, uint32_t flags) {
  if (panel.window == kNoWindow) return;
  if (panel.notice_shown == text) return;
  for (const PanelNotice& waiting : panel.notices) {
    if (waiting.text == text) return;
  }
  if (panel.notices.size() >= kMaxNotices) return;
  panel.notices.push_back(PanelNotice{text, flags});
  PostMessage(panel.window, kMsgPanelNotice);
}

void SchedulePendingSend(Panel& panel) {
  if (panel.pending_send) return;
  SetTimer(panel.window, kPanelPendingSendTimer, kPendingSendMs);
  panel.pending_send = true;
}

uint32_t TimerIntervalMs(int32_t seconds) {
  constexpr int64_t kLongest = UINT32_MAX;
  if (seconds < 0) return static_cast<uint32_t>(kLongest);
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{seconds} * 1000, kLongest));
}

void StartPings(Panel& panel, int32_t seconds) {
  if (panel.ping_timer) KillTimer(panel.window, kPanelPingTimer);
  if (seconds == 0) return;
  panel.ping_timer = true;
  SetTimer(panel.window, kPanelPingTimer, TimerIntervalMs(seconds));
}

void StopPings(Panel& panel) {
  if (panel.ping_timer) KillTimer(panel.window, kPanelPingTimer);
}
