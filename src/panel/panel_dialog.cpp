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
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "session/report.h"
#include "session/settings.h"

namespace {

// Column 0 at the start leaves room for the fast-key column and a margin;
// every list fill sets it again.
constexpr int kInitialColumnMargin = 20;

// Notices wait here and are shown one at a time, never inside a receiver
// reaction: the receiver is running again while a box stays open.
constexpr size_t kMaxNotices = 4;

struct Notice {
  std::u16string text;
  uint32_t flags = 0;
};

struct PanelState {
  int32_t device = -1;
  Hwnd window = kNoWindow;
  bool pending_send = false;
  bool ping_timer = false;  // set the first time the ping timer starts
  std::deque<Notice> notices;
  std::u16string notice_shown;  // the text of the notice on screen, if any
  bool showing_notice = false;
  // Set when the session ended without the user asking: the box that says so
  // is shown after the reaction, then the panel closes unless it is kept.
  std::optional<Notice> session_end;
  bool keep_after_end = false;
  // The status line under the rows: a file's progress or a note.
  uint32_t progress_serial = 0;  // the file whose progress is followed
  uint64_t progress_since = 0;   // when that file was first seen arriving
  std::u16string note;
  uint64_t note_until = 0;
  bool status_shown = false;
  uint32_t cut_told = 0;  // the last MsgFiles whose cut file has been told
  // While the connect is under way: the busy cursor shows, Done and Back
  // cancel it.
  bool connecting = false;
  std::optional<WaitCursor> connect_wait;
};
PanelState g_panel;

std::u16string DeviceName() {
  const DeviceEntry* entry = GetDevice(g_panel.device);
  return entry != nullptr ? entry->name : std::u16string();
}

// Names the device, what was tried and why it failed.
void ShowUnableToConnect(Hwnd owner, int link_error) {
  std::u16string text = FillText(kTextUnableToConnect, {DeviceName()});
  const DeviceEntry* entry = GetDevice(g_panel.device);
  const std::u16string cause = entry ? DescribeConnectFailure(*entry, link_error) : u"";
  if (!cause.empty()) text += u"\n" + cause;
  MessageBox(owner, text, kTextProductName, MB_ICONSTOP);
}

void ShowNotices(Hwnd panel) {
  if (g_panel.showing_notice) return;  // the box on screen shows the rest after it
  g_panel.showing_notice = true;
  while (!g_panel.notices.empty() && IsWindow(panel)) {
    Notice notice = g_panel.notices.front();
    g_panel.notices.pop_front();
    g_panel.notice_shown = notice.text;
    MessageBox(panel, notice.text, kTextProductName, notice.flags);
  }
  g_panel.notice_shown.clear();
  g_panel.showing_notice = false;
}

// The box that tells the user the session is over; then the panel closes
// unless the device asked to keep it.
void ShowSessionEnd(Hwnd panel) {
  if (!g_panel.session_end) return;
  Notice notice = *g_panel.session_end;
  g_panel.session_end.reset();
  MessageBox(panel, notice.text, kTextProductName, notice.flags);
  if (!g_panel.keep_after_end) EndDialog(panel, 0);
}

// ---- the status line under the rows ----

constexpr uint32_t kStatusTickMs = 250;
constexpr uint64_t kProgressAfterMs = 1000;  // a file shows its progress after this
constexpr uint64_t kNoteMs = 5000;           // a note stays this long
constexpr int kStatusMaxLines = 3;
constexpr int kStatusMargin = 2;

// The line takes as many rows of text as it needs, up to three, from the
// bottom of the list.
void ShowStatus(Hwnd panel, const std::u16string& text) {
  if (g_panel.status_shown && GetItemText(panel, kItemPanelInit) == text) return;
  const Font* font = ChartFont();
  Rect client = GetClientRect(panel);
  int width = std::max(RectWidth(client) - 2 * kStatusMargin, 1);
  int lines = std::clamp(TextWidth(font, text) / width + 1, 1, kStatusMaxLines);
  int height = lines * GetFontMetrics(font).height + kStatusMargin;
  Rect list = client;
  list.bottom = std::max(list.top, client.bottom - height);
  SetItemRect(panel, kItemPanelList, list);
  SetItemRect(
      panel, kItemPanelInit,
      Rect{client.left + kStatusMargin, list.bottom, client.right - kStatusMargin, client.bottom});
  SetItemFont(panel, kItemPanelInit, font);
  SetItemText(panel, kItemPanelInit, text);
  ShowItem(panel, kItemPanelInit, true);
  g_panel.status_shown = true;
  InvalidateWindow(panel);
}

void HideStatus(Hwnd panel) {
  if (!g_panel.status_shown) return;
  ShowItem(panel, kItemPanelInit, false);
  SetItemRect(panel, kItemPanelList, GetClientRect(panel));
  g_panel.status_shown = false;
  InvalidateWindow(panel);
}

std::u16string Decimal(uint64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The progress of the file arriving, when it has taken long enough.
bool ProgressText(std::u16string* text) {
  FileProgress progress = GetFileProgress();
  if (!progress.active) return false;
  uint64_t now = NowMs();
  if (progress.serial != g_panel.progress_serial) {
    g_panel.progress_serial = progress.serial;
    g_panel.progress_since = now;
  }
  if (now - g_panel.progress_since < kProgressAfterMs) return false;
  uint64_t percent = progress.size == 0 ? 100 : progress.received * 100 / progress.size;
  *text = progress.count > 1
              ? FillText(kTextFileProgressOf, {progress.name, Decimal(percent),
                                               Decimal(progress.index), Decimal(progress.count)})
              : FillText(kTextFileProgress, {progress.name, Decimal(percent)});
  return true;
}

// A status tick: the progress of a long file, else the note while it lasts;
// with neither the line goes and so does the timer.
void UpdateStatus(Hwnd panel) {
  std::u16string text;
  if (ProgressText(&text)) {
    ShowStatus(panel, text);
  } else if (!g_panel.note.empty() && NowMs() < g_panel.note_until) {
    ShowStatus(panel, g_panel.note);
  } else {
    g_panel.note.clear();
    HideStatus(panel);
    if (!GetFileProgress().active) KillTimer(panel, kPanelStatusTimer);
  }
}

void ShowNote(Hwnd panel, const std::u16string& note) {
  g_panel.note = note;
  g_panel.note_until = NowMs() + kNoteMs;
  SetTimer(panel, kPanelStatusTimer, kStatusTickMs);
  UpdateStatus(panel);
}

// The reaction to received files: where they went, or why one is not there.
void TellFilesOutcome(Hwnd panel) {
  FilesOutcome outcome = GetLastFilesOutcome();
  if (outcome.saved == 1) {
    std::u16string name =
        outcome.first_path.substr(std::min(outcome.first_path.size(), outcome.folder.size() + 1));
    ShowNote(panel, FillText(kTextFileSaved, {name, outcome.folder}));
  } else if (outcome.saved > 1) {
    ShowNote(panel, FillText(kTextFilesSaved, {Decimal(outcome.saved), outcome.folder}));
  }
  if (outcome.failed) {
    PostPanelNotice(FillText(kTextFileNotSaved, {outcome.failed_name, outcome.folder,
                                                 DescribeFileError(outcome.error)}),
                    MB_ICONSTOP);
  }
}

// The file the end of this session cut off, if one was arriving (still
// arriving, or cut as the stream ended); each is told once.
std::u16string CutFileNote() {
  FileProgress progress = GetFileProgress();
  FilesOutcome outcome = GetLastFilesOutcome();
  if (outcome.serial == g_panel.cut_told) return {};
  if (progress.active) {
    g_panel.cut_told = outcome.serial;
    return FillText(kTextFileCut,
                    {progress.name, Decimal(progress.received), Decimal(progress.size)});
  }
  if (!outcome.cut) return {};
  g_panel.cut_told = outcome.serial;
  return FillText(kTextFileCut,
                  {outcome.cut_name, Decimal(outcome.cut_arrived), Decimal(outcome.cut_size)});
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

void UnableToConnect(Hwnd panel) {
  int error = LastLinkError();
  g_panel.connect_wait.reset();  // the busy cursor never shows over a box
  ShowUnableToConnect(panel, error);
  EndDialog(panel, -1);
}

// Starts the session on the connected stream.
void StartPanelSession(Hwnd panel, const std::shared_ptr<ByteStream>& socket) {
  int result = StartSession(socket, panel, kMsgApp);
  g_panel.connect_wait.reset();
  if (result != kOk) {
    if (IsConnected()) (void)SendDisconnect(false);  // bound, but MsgHello did not go out
    CloseConnection();
    ShowUnableToConnect(panel, 0);
    EndDialog(panel, result);
    return;
  }
  // The session's own title until its MsgSessionInfo names it.
  std::u16string title = GetPanelTitle();
  SetWindowText(panel, title);
  SetWindowText(GetPanelParent(), title);
}

// A connect that took a while has its result.
void OnConnected(Hwnd panel) {
  g_panel.connecting = false;
  HideStatus(panel);
  std::shared_ptr<ByteStream> socket = FinishConnect();
  if (socket) {
    StartPanelSession(panel, socket);
  } else {
    UnableToConnect(panel);
  }
}

// Leaving while the connect is under way drops it.
void StopConnecting(Hwnd panel) {
  if (!g_panel.connecting) return;
  g_panel.connecting = false;
  CancelConnect();
  g_panel.connect_wait.reset();
  HideStatus(panel);
}

void OnInit(Hwnd panel) {
  // The busy cursor shows while connecting, never over a box.
  g_panel.connect_wait.emplace();
  g_panel.window = panel;
  SetWindowText(panel, DeviceName());
  // A connect that takes a while (through bluetoothd) goes on while the
  // panel is up: Done and Back cancel it, the status line says so.
  std::shared_ptr<ByteStream> socket;
  if (BeginConnect(g_panel.device, [panel] { PostMessage(panel, kMsgPanelConnected); }) ==
      kConnectPending) {
    g_panel.connecting = true;
  } else if (!(socket = FinishConnect())) {
    UnableToConnect(panel);
    return;
  }
  int frame = InitFullScreenDialog(panel, kMenuPanel);
  if (frame != kFrameReady) {
    StopConnecting(panel);
    if (frame == kFrameNoSoftKeys) CloseConnection();  // no session yet: free the device
    g_panel.connect_wait.reset();
    return;
  }

  SetItemRect(panel, kItemPanelList, GetClientRect(panel));
  SetItemFont(panel, kItemPanelList, GetMainFont());
  ListViewSetImageList(panel, kItemPanelList, &RowIconBitmap(), kRowIconSize, true, kMaskGreen);
  ClearFastKeyTable();
  ListViewSetFullRowSelect(panel, kItemPanelList, true);
  ListViewSetBackground(panel, kItemPanelList, true);
  ListViewSetFullTextLine(panel, kItemPanelList, true);
  SetKeyHints(panel, {kHintOpen, kHintBack, kHintArrowsKeypad});
  ListViewInsertColumn(panel, kItemPanelList, 0,
                       GetScreenWidth() - ScaledPixels(kInitialColumnMargin));
  ListViewInsertColumn(panel, kItemPanelList, 1, ScaledPixels(kFastKeyColumnWidth));
  SetTimer(panel, kPanelFocusTimer, 1);
  if (g_panel.connecting) {
    ShowStatus(panel, FillText(kTextConnecting, {DeviceName()}));
    return;
  }
  StartPanelSession(panel, socket);
}

void OnReceiverEvent(Hwnd panel) {
  bool restart = true;
  const char16_t* notice = nullptr;  // shown once the receiver runs again
  switch (GetReceiverEvent()) {
    case EvFailed:
      MessageBox(panel, kTextUnknownData, kTextProductName, MB_ICONINFORMATION);
      restart = false;
      break;
    case EvSessionInfo:
      StartPings(panel, ReadSetting(0, PingInterval, kDefaultPingSeconds));
      break;
    case EvControlList:
      if (GetControlCount() == 0) notice = kTextNoControls;
      FillControlList(panel);
      break;
    case EvRemoteClosed:
      CloseSession(SessionEndCause::kRemoteClosed);
      StopPings(panel);
      restart = false;
      break;
    case EvLinkLost:
      CloseSession(SessionEndCause::kLinkLost);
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
  if (notice) PostPanelNotice(notice, MB_ICONINFORMATION);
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
  if (g_panel.connecting) {
    // Nothing to act on yet: Done and Back leave, About shows.
    if (command == kCommandBack || command == kCmdDone) {
      StopConnecting(panel);
      EndDialog(panel, -1);
    } else if (command == kCmdAbout) {
      RunAboutBox();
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
      if (IsConnected() && IsKeepAliveEnabled() && SendKeepAlive() != kOk) {
        CloseSession(SessionEndCause::kLinkLost);
      }
      break;
    case kPanelStatusTimer:
      UpdateStatus(panel);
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
    case kMsgPanelConnected:
      if (g_panel.connecting) OnConnected(panel);  // else cancelled meanwhile
      return 1;
    case kMsgDestroy:
      StopConnecting(panel);  // the program quits, say
      return 0;
    case kCloseNotification:
      EndDialog(panel, 0);
      return 1;
    case kMsgPanelFocusList:
      SetFocus(panel, kItemPanelList);
      return 1;
    case kMsgPanelNotice:
      ShowNotices(panel);
      return 1;
    case kMsgPanelSessionEnd:
      ShowSessionEnd(panel);
      return 1;
    case kMsgFileArriving:
      SetTimer(panel, kPanelStatusTimer, kStatusTickMs);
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
  g_panel.notices.clear();
  g_panel.session_end.reset();
  g_panel.note.clear();
  g_panel.status_shown = false;
  g_panel.cut_told = GetLastFilesOutcome().serial;  // cut files of earlier sessions are told
  // The window beneath gets its own caption back after the panel.
  const std::u16string parent_caption = GetWindowText(parent);
  SetWindowText(parent, DeviceName());
  int result = RunDialog(kPanelDialogTemplate, GetMainWindow(), PanelProc);
  g_panel.connecting = false;
  g_panel.connect_wait.reset();
  g_panel.window = kNoWindow;
  g_panel.notices.clear();
  if (IsWindow(parent)) SetWindowText(parent, parent_caption);
  return result;
}

bool SentOrSessionClosed(int send_result) {
  if (send_result != kSendFailed) return true;
  CloseSession();
  return false;
}

void CloseSession(SessionEndCause cause) {
  const std::u16string name = DeviceName();
  const std::u16string cut = CutFileNote();
  EndSessionAndConnection();
  g_panel.keep_after_end = IsPanelKeptOnDisconnect();
  if (!g_panel.keep_after_end) NotifyOpenDialogClose();
  g_panel.device = -1;
  StopPings(g_panel.window);
  // The user did not ask for the end: one box says so, after this reaction.
  if (g_panel.window == kNoWindow || g_panel.session_end) return;
  const char16_t* pattern =
      cause == SessionEndCause::kRemoteClosed ? kTextDeviceEndedSession : kTextConnectionLost;
  std::u16string text = FillText(pattern, {name});
  if (!cut.empty()) text += u"\n" + cut;
  g_panel.session_end = Notice{text, MB_ICONEXCLAMATION};
  PostMessage(g_panel.window, kMsgPanelSessionEnd);
}

void PostPanelNotice(const std::u16string& text, uint32_t flags) {
  if (g_panel.window == kNoWindow) return;
  if (g_panel.notice_shown == text) return;
  for (const Notice& waiting : g_panel.notices) {
    if (waiting.text == text) return;
  }
  if (g_panel.notices.size() >= kMaxNotices) return;
  g_panel.notices.push_back(Notice{text, flags});
  PostMessage(g_panel.window, kMsgPanelNotice);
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
