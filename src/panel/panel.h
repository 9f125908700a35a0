// src/panel: the control panel (source unit controllist). The panel dialog
// that runs one session with a remote device, its rows (one per visible
// control), the fast keys, the layout and pings dialogs, the keep-alive
// cycle, the open-dialog slot (open_dialog.h) and the activation of controls
// (activation.h).
//
// May call: the control model (src/model), the protocol (src/protocol), the
// link (src/link), the session services (settings, report, open-dialog slot,
// main window and the About box runner)
// box and main window, the formatting (src/format), the editors, table and
// charts for opening a control, the resources, and the platform layer (ui,
// sys). Everything here runs on the user-interface thread except the message
// pop-ups, which run on threads of their own and only show a box.
#pragma once

#include <cstdint>

#include "model/controls.h"
#include "panel/fastkeys.h"
#include "platform/ui/ui.h"

// PingInterval when none is stored.
constexpr int32_t kDefaultPingSeconds = 3;

// Width of the list's fast-key column (column 1), in pixels.
constexpr int kFastKeyColumnWidth = 14;

// Panel dialog timers.
constexpr uintptr_t kPanelFocusTimer = 1;
constexpr uintptr_t kPanelPingTimer = 2;
constexpr uintptr_t kPanelPendingSendTimer = 3;
constexpr uint32_t kPendingSendMs = 10;
// While a file arrives or a note is shown: the status line under the rows.
constexpr uintptr_t kPanelStatusTimer = 4;

// Private message of the panel dialog: give the list the focus (posted by the
// last message pop-up to close, which runs on a thread of its own).
constexpr uint32_t kMsgPanelFocusList = kMsgUser + 1;
// Private messages: show the waiting notices; tell that the session ended.
constexpr uint32_t kMsgPanelNotice = kMsgUser + 2;
constexpr uint32_t kMsgPanelSessionEnd = kMsgUser + 3;
// Private message: the connect under way has its result (posted from the
// link's thread).
constexpr uint32_t kMsgPanelConnected = kMsgUser + 4;

// Runs the panel dialog for entry `device_index` of the device table over
// `parent` (the device selection dialog). 0 after a normal end, -1 when the
// device could not be connected (or the user left while it connected), or
// the non-zero result of StartSession.
int OpenControlPanel(Hwnd parent, int32_t device_index);

// Ends a session the user did not end: sends MsgDisconnect, closes the
// connection, closes the open dialog unless the remote device asked to keep
// the panel, and stops the pings. After the current reaction one box names
// the device and says why; then the panel closes unless it is kept.
enum class SessionEndCause { kLinkLost, kRemoteClosed };
void CloseSession(SessionEndCause cause = SessionEndCause::kLinkLost);

// A message box for the user that must not hold the receiver back: it is
// shown after the current reaction, one at a time (a text already waiting or
// on screen is not queued twice; a few wait at most). UI thread only.
void PostPanelNotice(const std::u16string& text, uint32_t flags);
// A send's result: a failed send (the link is gone) closes the session as a
// failed keep-alive does; false then. Other results leave it open.
bool SentOrSessionClosed(int send_result);

// Panel state.
Hwnd GetPanelWindow();        // the panel dialog, or kNoWindow
Hwnd GetPanelParent();        // the window beneath the panel (device selection)
int32_t GetSelectedDevice();  // -1 when no device is chosen
// The row each fast-key slot reaches, rebuilt by every list fill.
const FastKeyTable& GetFastKeyTable();
void ClearFastKeyTable();

// Pending send of values stepped by the left/right keys: starts the 10 ms
// pending-send timer unless one is already waiting.
void SchedulePendingSend(Hwnd panel);

// Pings: (re)starts timer 2 with the interval (seconds; 0 = no pings) or stops it.
void StartPings(Hwnd panel, int32_t seconds);
void StopPings(Hwnd panel);
// The timer interval for a number of seconds, clamped to what the clock can
// hold (a negative number counts as the longest interval).
uint32_t TimerIntervalMs(int32_t seconds);

// Rows.
// The value of control `id` as one byte (`fallback` when none is read) or as a
// 32-bit number (0 when none is read).
uint8_t ReadByteValue(uint32_t id, uint8_t fallback);
int32_t ReadInt32Value(uint32_t id);
// The index of the control on the first selected row of the panel list (that
// row, -1 for none, in `selected_row` when given); -1 when no row is selected
// or its control is gone. The caller holds the control lock.
int SelectedControlIndex(Hwnd panel, int* selected_row = nullptr);
// Rebuilds every row, keeping the selected row and the scroll position where
// possible, and rebuilds the fast-key table.
void FillControlList(Hwnd panel);
// The row text of a control in the format scratch (valid until its next use);
// the empty text when no control has the id.
const char16_t* RowText(uint32_t id);
// The row icon (picture of bitmap 108) of the control at `index`; the caller
// holds the control lock.
int RowIconAt(int index);
// The reaction to new values: refreshes the rows of controls whose value
// arrived (only those: the receiver notes which) and notifies the open dialog
// of each. Returns the number of rows refreshed.
int RefreshChangedRows(Hwnd panel);
// The reaction to new attributes: brings focused controls into view, rebuilds
// the list when a row must appear or go, and pops up visible messages.
void ApplyAttributeChanges(Hwnd panel);
// Number of message pop-ups on screen.
int GetMessagePopupCount();

// Layout and pings dialogs (modal over the main window).
int OpenLayoutDialog(uint32_t control_id, const ControlHeader& header);
int OpenPingsDialog();
// Number of display styles of a ControlType (0 outside 1..14); the names are
// ControlTypeName's.
int StyleCount(uint32_t control_type);
