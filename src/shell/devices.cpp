// The device selection dialog: one row per device of the device table.
#include <string>

#include "link/link.h"
#include "panel/panel.h"
#include "platform/gfx/font.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_shell.h"
#include "resources/menus.h"
#include "resources/texts_shell.h"
#include "resources/texts_ui.h"
#include "services/report.h"
#include "services/ui_services.h"
#include "shell/shell.h"

namespace {

constexpr uintptr_t kFocusTimer = 1;
// While a Bluetooth discovery runs, its finds are taken in this often.
constexpr uintptr_t kDiscoveryTimer = 2;
constexpr uint32_t kDiscoveryPollMs = 250;
constexpr int kLabelColumnWidth = 14;
constexpr int kScrollBarWidth = 6;
constexpr int kRowsWithDigits = 10;
// While devices handed over wait for the list to be on top, it looks this
// often.
constexpr uintptr_t kHandedTimer = 3;
constexpr uint32_t kHandedPollMs = 250;

// The device selection dialog while it runs.
struct DeviceSelection {
  bool refill_pending = false;  // the discovery changed the table since the rows were made
  // What the About box shows: the panel title and licence text of the last
  // session, the product name and none before any.
  std::u16string about_title = kTextProductName;
  std::u16string about_licence;
  Hwnd dialog = kNoWindow;
};
// The device list on screen, if any.
DeviceSelection* g_selection = nullptr;

int DeviceCount() {
  return static_cast<int>(GetDeviceTable().count);
}

// "1" … "9" for rows 0 … 8, "0" for row 9, nothing beyond.
std::u16string DigitLabel(int row) {
  if (row >= kRowsWithDigits) return {};
  return std::u16string(1, static_cast<char16_t>(u'0' + (row + 1) % 10));
}

// The row a digit key stands for: "1" … "9" rows 0 … 8, "0" row 9; else -1.
int RowOfKey(intptr_t key) {
  if (key >= kKey0 + 1 && key <= kKey0 + 9) return static_cast<int>(key - kKey0 - 1);
  if (key == kKey0) return 9;
  return -1;
}

// The picture of a device's row: the link it is reached by.
int LinkIcon(LinkKind kind) {
  switch (kind) {
    case LinkKind::kTcp:
      return kRowIconNetwork;
    case LinkKind::kSerial:
      return kRowIconSerial;
    case LinkKind::kDemo:
      return kRowIconDemo;
    case LinkKind::kBluetooth:
      break;
  }
  return kRowIconDevice;
}

void MakeColumns(Hwnd dialog) {
  ListViewSetFullRowSelect(dialog, kItemDeviceList, true);
  ListViewSetImageList(dialog, kItemDeviceList, &RowIconBitmap(), kRowIconSize, false);
  ListViewSetBackground(dialog, kItemDeviceList, true);
  ListViewSetFullTextLine(dialog, kItemDeviceList, true);
  int width = GetScreenWidth() - ScaledPixels(kLabelColumnWidth);
  if (DeviceCount() > 9) width -= ScaledPixels(kScrollBarWidth);
  ListViewInsertColumn(dialog, kItemDeviceList, 0, width, kAlignLeft);
  ListViewInsertColumn(dialog, kItemDeviceList, 1, ScaledPixels(kLabelColumnWidth), kAlignLeft);
}

// A Bluetooth device by its address (its name may arrive later), others by
// kind and name.
bool SameDevice(const DeviceEntry& a, const DeviceEntry& b) {
  if (a.link.kind != b.link.kind) return false;
  if (a.link.kind == LinkKind::kBluetooth) return a.link.bluetooth == b.link.bluetooth;
  return a.name == b.name;
}

// (Re)builds the rows from the device table. `keep` is the device whose row
// stays selected (null: the first row). With no devices the no-devices message
// is shown, unless a discovery may still find some.
void FillDeviceList(DeviceSelection& list, Hwnd dialog, const DeviceEntry* keep = nullptr) {
  list.refill_pending = false;
  SetItemRedraw(dialog, kItemDeviceList, false);
  ListViewDeleteAllRows(dialog, kItemDeviceList);
  const DeviceTable& table = GetDeviceTable();
  if (table.count == 0) {
    // Redraw back on, or the list would keep showing the rows just deleted.
    SetItemRedraw(dialog, kItemDeviceList, true);
    if (!InquiryRunning()) MessageBox(dialog, kTextNoDevices, kTextProductName, MB_ICONINFORMATION);
    return;
  }
  // The columns are made once, at the first fill that has devices: a later
  // scan keeps their widths.
  if (ListViewColumnCount(dialog, kItemDeviceList) == 0) MakeColumns(dialog);
  int selected = 0;
  for (int i = 0; i < static_cast<int>(table.count); ++i) {
    int row = ListViewInsertRow(dialog, kItemDeviceList, i, u" " + table.devices[i].name,
                                LinkIcon(table.devices[i].link.kind), i);
    ListViewSetText(dialog, kItemDeviceList, row, 1, DigitLabel(i));
    if (keep && SameDevice(*keep, table.devices[i])) selected = i;
  }
  ListViewSelect(dialog, kItemDeviceList, selected);
  SetItemRedraw(dialog, kItemDeviceList, true);
  SetFocus(dialog, kItemDeviceList);
}

void StartDiscoveryTimer(Hwnd dialog);

// The device on the selected row, to keep it selected over a refill.
bool SelectedDevice(Hwnd dialog, DeviceEntry* device) {
  const DeviceEntry* selected = GetDevice(ListViewNextSelected(dialog, kItemDeviceList, 0));
  if (selected) *device = *selected;
  return selected != nullptr;
}

// Devices handed over: once the list is on top, with no box over it, the
// table is made again with them (as a scan does) and the selection stays on
// its device.
void OnHandedTimer(DeviceSelection& list, Hwnd dialog) {
  if (GetTopWindow() != dialog || !GetMessageBoxes().empty()) return;
  KillTimer(dialog, kHandedTimer);
  DeviceEntry keep;
  const bool kept = SelectedDevice(dialog, &keep);
  KillTimer(dialog, kDiscoveryTimer);
  if (InquireDevices(kInquiryLength) != 0) return;  // the list keeps its rows
  FillDeviceList(list, dialog, kept ? &keep : nullptr);
  StartDiscoveryTimer(dialog);
}

void StartDiscoveryTimer(Hwnd dialog) {
  if (InquiryRunning()) SetTimer(dialog, kDiscoveryTimer, kDiscoveryPollMs);
}

// Takes in what the discovery found; the selected device keeps its selection.
// The rows are rebuilt only while the list is on top (not under the About
// box), so that nothing takes the focus from what is shown; what was found
// meanwhile waits for that.
void OnDiscoveryTimer(DeviceSelection& list, Hwnd dialog) {
  if (UpdateInquiry()) list.refill_pending = true;
  const bool over = !InquiryRunning();
  if (over && DeviceCount() == 0) list.refill_pending = true;  // for the no-devices message
  if (GetTopWindow() != dialog) return;
  if (over) KillTimer(dialog, kDiscoveryTimer);
  // A rescan whose source failed on the way, as one that fails at once.
  if (int failure = TakeInquiryFailure()) ShowInternalReport(__LINE__, kUnitShell, failure);
  if (!list.refill_pending) return;
  DeviceEntry keep;
  const bool kept = SelectedDevice(dialog, &keep);
  FillDeviceList(list, dialog, kept ? &keep : nullptr);
}

void Init(DeviceSelection& list, Hwnd dialog) {
  list.dialog = dialog;
  if (InitFullScreenDialog(dialog, kMenuDevices) != 0) return;
  SetKeyHints(dialog, {kHintConnect, kHintQuit, kHintUpDownKeypad});
  Rect client = GetClientRect(dialog);
  SetItemRect(dialog, kItemDeviceList, client);
  SetScreenWidth(RectWidth(client));
  SetItemFont(dialog, kItemDeviceList, GetMainFont());
  FillDeviceList(list, dialog);
  SetTimer(dialog, kFocusTimer, 1);
  StartDiscoveryTimer(dialog);
}

void Connect(DeviceSelection& list, Hwnd dialog) {
  int row = ListViewNextSelected(dialog, kItemDeviceList, 0);
  if (row < 0 || row >= DeviceCount()) return;
  KillTimer(dialog, kDiscoveryTimer);  // connecting ends the discovery
  // A session of its own for each connection.
  std::shared_ptr<Session> session = CreateSession();
  OpenControlPanel(dialog, row, session);
  list.about_title = GetPanelTitle(*session);
  list.about_licence = GetServerLicenceText(*session);
  SetFocus(dialog, kItemDeviceList);
}

void Command(DeviceSelection& list, Hwnd dialog, intptr_t command) {
  switch (command) {
    case kCmdScanForDevices: {
      KillTimer(dialog, kDiscoveryTimer);
      int result = InquireDevices(kInquiryLength);
      if (result == 0) {
        FillDeviceList(list, dialog);
        StartDiscoveryTimer(dialog);
      } else {
        ShowInternalReport(__LINE__, kUnitShell, LastLinkError());
      }
      break;
    }
    case kCommandAction:
    case kCmdConnect:
      Connect(list, dialog);
      break;
    case kCommandBack:
    case kCmdDevicesDone:
      EndDialog(dialog, 0);
      break;
    case kCmdAbout:
      RunAboutBox(list.about_title, list.about_licence);
      SetFocus(dialog, kItemDeviceList);
      break;
    default:
      break;
  }
}

intptr_t DevicesProc(DeviceSelection& list, Hwnd dialog, uint32_t message, intptr_t wparam,
                     intptr_t lparam) {
  switch (message) {
    case kMsgInit:
      Init(list, dialog);
      return 1;
    case kMsgTimer:
      if (wparam == static_cast<intptr_t>(kDiscoveryTimer)) {
        OnDiscoveryTimer(list, dialog);
        return 1;
      }
      if (wparam == static_cast<intptr_t>(kHandedTimer)) {
        OnHandedTimer(list, dialog);
        return 1;
      }
      if (wparam != static_cast<intptr_t>(kFocusTimer)) return 0;
      KillTimer(dialog, kFocusTimer);
      SetFocus(dialog, kItemDeviceList);
      return 1;
    case kMsgListKeyDown: {
      int row = RowOfKey(lparam);
      if (row < 0) return 0;
      if (row < DeviceCount()) {
        ListViewSelect(dialog, kItemDeviceList, row);
        Command(list, dialog, kCmdConnect);
      }
      return 1;
    }
    case kMsgCommand:
      Command(list, dialog, wparam);
      return 1;
    default:
      return 0;
  }
}

// With nothing else to list, the first answer of Bluetooth decides what
// shows: the device list, or why Bluetooth cannot be used. The loop runs
// meanwhile, so that the screen is drawn and the keys answered (^C ends the
// program). The inquiry's error, or 0.
int AwaitFirstDevices(Hwnd main_window) {
  if (DeviceCount() > 0 || !InquiryPending()) return 0;
  SetTimer(main_window, kDiscoveryTimer, kDiscoveryPollMs);
  RunLoopUntil(
      [] {
        UpdateInquiry();
        return !InquiryPending();
      },
      -1);
  KillTimer(main_window, kDiscoveryTimer);
  return TakeInquiryFailure();
}

}  // namespace

void RunDeviceSelection(Hwnd main_window) {
  // The main window's own soft keys reach here while the first answer is
  // awaited; one selection at a time.
  static bool running = false;
  if (running) return;
  running = true;
  int result = InquireDevices(kInquiryLength);
  if (result == 0) result = AwaitFirstDevices(main_window);
  running = false;
  if (result == 0) {
    DeviceSelection list;
    g_selection = &list;
    RunDialog(DevicesDialogTemplate(), main_window,
              [&list](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
                DialogInputHook(dialog, message, wparam, lparam);
                return DevicesProc(list, dialog, message, wparam, lparam);
              });
    g_selection = nullptr;
    StopInquiry();
    PostMessage(main_window, kMsgCommand, kCmdDevicesDone);
    return;
  }
  std::u16string text = kTextBluetoothFailed;
  const std::u16string cause = DescribeLinkError(LastLinkError());
  if (!cause.empty()) text += u"\n" + cause;
  MessageBox(main_window, text, kTextProductName, MB_OKCANCEL);
  PostQuit(0);
}

void ShowHandedDevices() {
  // Before the list is up the first inquiry takes them in.
  if (g_selection && IsWindow(g_selection->dialog)) {
    SetTimer(g_selection->dialog, kHandedTimer, kHandedPollMs);
    OnHandedTimer(*g_selection, g_selection->dialog);
  }
}
