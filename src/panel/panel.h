// The control panel (source unit controllist): the panel dialog that runs
// one session with a remote device, its rows (one per visible control), the
// fast keys, the layout and pings dialogs, the keep-alive cycle and the
// activation of controls (activation.h). Everything here runs on the
// user-interface thread except the message pop-ups, which run on threads of
// their own and only show a box.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/controls.h"
#include "panel/fastkeys.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"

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

// A message box for the user that waits to be shown after the reaction.
struct PanelNotice {
  std::u16string text;
  uint32_t flags = 0;
};

// One control panel on screen and the session it opened: made by
// OpenControlPanel for a device and gone when its dialog ends (tests and
// benchmarks set `session` and `window` of one to run its rows without the
// dialog). The dialogs opened over it are handed its session. UI thread only.
struct Panel {
  std::shared_ptr<Session> session;
  int32_t device = -1;  // index into the device table; -1 once the session ended
  Hwnd window = kNoWindow;
  Hwnd parent = kNoWindow;  // the device selection dialog
  bool pending_send = false;
  bool ping_timer = false;  // set the first time the ping timer starts
  // Notices wait here and are shown one at a time, never inside a receiver
  // reaction: the receiver is running again while a box stays open.
  std::deque<PanelNotice> notices;
  std::u16string notice_shown;  // the text of the notice on screen, if any
  bool showing_notice = false;
  // Set when the session ended without the user asking: the box that says so
  // is shown after the reaction, then the panel closes unless it is kept.
  std::optional<PanelNotice> session_end;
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
  // The row each fast-key slot reaches, and the row of each control by its
  // index in the list, as the last list fill made them.
  FastKeyTable fast_keys = EmptyFastKeyTable();
  std::vector<int> row_of_control;
  // The last time a received document started the browser.
  bool browser_started = false;
  uint64_t browser_started_ms = 0;
};

// Runs the panel dialog for entry `device_index` of the device table over
// `parent` (the device selection dialog), with `session` (a new one, unbound)
// for the connection. 0 after a normal end, -1 when the device could not be
// connected (or the user left while it connected), or the non-zero result of
// StartSession. The session is unbound when the panel returns.
int OpenControlPanel(Hwnd parent, int32_t device_index, std::shared_ptr<Session> session);
// The panel on screen (there is at most one), or null; its window, or
// kNoWindow. UI thread.
Panel* GetOpenPanel();
Hwnd GetPanelWindow();
// The device of the panel on screen; -1 when none is chosen or no panel is up.
int32_t GetSelectedDevice();

// Ends a session the user did not end: sends MsgDisconnect, closes the
// connection, closes the open dialog unless the remote device asked to keep
// the panel, and stops the pings. After the current reaction one box names
// the device and says why; then the panel closes unless it is kept.
enum class SessionEndCause { kLinkLost, kRemoteClosed };
void CloseSession(Panel& panel, SessionEndCause cause = SessionEndCause::kLinkLost);

// A message box for the user that must not hold the receiver back: it is
// shown after the current reaction, one at a time (a text already waiting or
// on screen is not queued twice; a few wait at most).
void PostPanelNotice(Panel& panel, const std::u16string& text, uint32_t flags);
// A send's result: a failed send (the link is gone) closes the session as a
// failed keep-alive does; false then. Other results leave it open.
bool SentOrSessionClosed(Panel& panel, int send_result);

// Pending send of values stepped by the left/right keys: starts the 10 ms
// pending-send timer unless one is already waiting.
void SchedulePendingSend(Panel& panel);

// Pings: (re)starts timer 2 with the interval (seconds; 0 = no pings) or stops it.
void StartPings(Panel& panel, int32_t seconds);
void StopPings(Panel& panel);
// The timer interval for a number of seconds, clamped to what the clock can
// hold (a negative number counts as the longest interval).
uint32_t TimerIntervalMs(int32_t seconds);

// Rows.
// The value of control `id` as one byte (`fallback` when none is read).
uint8_t ReadByteValue(Session& session, uint32_t id, uint8_t fallback);
// The index of the control on the first selected row of the panel list (that
// row, -1 for none, in `selected_row` when given); -1 when no row is selected
// or its control is gone.
int SelectedControlIndex(Controls& controls, Hwnd panel, int* selected_row = nullptr)
    REQUIRES(controls.lock);
// Rebuilds every row, keeping the selected row and the scroll position where
// possible, and rebuilds the fast-key table.
void FillControlList(Panel& panel);
// The row text of a control in the format scratch (valid until its next use);
// the empty text when no control has the id.
const char16_t* RowText(Session& session, uint32_t id);
// The row text and the row icon (picture of bitmap 108) of a record found
// already; they read its value without touching its marks.
const char16_t* RecordRowText(Session& session, const ControlRecord& record)
    REQUIRES(session.controls.lock);
int RecordRowIcon(Session& session, const ControlRecord& record) REQUIRES(session.controls.lock);
// The reaction to new values: refreshes the rows of controls whose value
// arrived (only those: the receiver notes which), clears their marks and
// notifies the open dialog of each. Returns the number of rows refreshed.
int RefreshChangedRows(Panel& panel);
// The reaction to new attributes: brings focused controls into view, rebuilds
// the list when a row must appear or go, and pops up visible messages.
void ApplyAttributeChanges(Panel& panel);
// Number of message pop-ups on screen.
int GetMessagePopupCount();

// Layout and pings dialogs (modal over the main window).
int OpenLayoutDialog(Session& session, uint32_t control_id, const ControlHeader& header);
int OpenPingsDialog(Session& session);
// Number of display styles of a ControlType (0 outside 1..14); the names are
// ControlTypeName's.
int StyleCount(uint32_t control_type);
