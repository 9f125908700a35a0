// The user-interface toolkit that stands in for the handset's: windows,
// the UI thread's message queue, dialogs, timers, controls, message boxes.
// This header starts with the calls the protocol layer needs; the toolkit
// grows around them without changing their meaning.
//
// Lives here: the toolkit (platform/ui). It may call the standard library
// and platform/gfx (for painting the screen) only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A window handle. 0 is no window. Handles are never reused while the
// program runs, so a stale handle is simply ignored.
using Hwnd = uint32_t;
constexpr Hwnd kNoWindow = 0;

// Application messages: the receiver event / control-changed notification,
// and the close notification.
constexpr uint32_t kMsgApp = 0x8000;
constexpr uint32_t kMsgAppClose = 0x8001;

// Queues a message for the window; safe from any thread. False when the
// window does not exist.
bool PostMessage(Hwnd window, uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);
// Calls the window's procedure at once; UI thread only.
intptr_t SendMessage(Hwnd window, uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);

// Message boxes.
constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_OKCANCEL = 0x01;
constexpr uint32_t MB_ICONSTOP = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Shows a modal message box and returns IDOK or IDCANCEL. From the UI thread it
// runs a nested loop; from any other thread the UI thread shows it and the
// caller waits for the answer.
int MessageBox(Hwnd owner, const std::u16string& text, const std::u16string& caption,
               uint32_t flags);

// Shows the busy cursor while it lives and restores the previous one after.
// Safe on any thread.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// ---------------------------------------------------------------------------
// Start-up and the loop.

struct UiConfig {
  int width = 176;  // screen size in pixels
  int height = 220;
  int dpi = 96;                // vertical pixels per inch (the main font's size)
  bool virtual_clock = false;  // timers run on a clock advanced by the loop/tests
  int quiet_ms = 20;           // virtual clock: real wait for other threads' posts
                               // before jumping to the next timer
};

// Makes the calling thread the UI thread and resets every toolkit state.
void UiInit(const UiConfig& config = {});
// Destroys every window; message boxes asked for by other threads answer IDCANCEL.
void UiShutdown();
bool IsUiThread();
const UiConfig& GetUiConfig();

// Window messages a procedure receives (besides kMsgApp and kMsgAppClose).
constexpr uint32_t kMsgInit = 0x0001;     // dialog created: wparam 0
constexpr uint32_t kMsgDestroy = 0x0002;  // the window is being destroyed
constexpr uint32_t kMsgCommand = 0x0010;  // wparam command id (1 action, 2 Back)
constexpr uint32_t kMsgTimer = 0x0011;    // wparam timer id
// Key-down notification of a list view: wparam the list view's item id,
// lparam the key code. The procedure returns 1 when it handled the key.
constexpr uint32_t kMsgListKeyDown = 0x0012;
constexpr uint32_t kMsgClose = 0x0013;  // the window is asked to close
constexpr uint32_t kMsgPaint = 0x0014;  // the screen is about to be painted
constexpr uint32_t kMsgUser = 0x0400;   // first free message for callers

// A window or dialog procedure. Returns 1 when it handled the message.
using WindowProc = std::function<intptr_t(Hwnd, uint32_t, intptr_t, intptr_t)>;

// A plain window (the main window, helpers in tests). kMsgInit is not sent.
Hwnd CreateWindow(WindowProc proc, Hwnd owner = kNoWindow);
// Destroys the window, the windows it owns and its items; sends kMsgDestroy.
void DestroyWindow(Hwnd window);
bool IsWindow(Hwnd window);
Hwnd GetOwner(Hwnd window);

// Runs the loop until `done` holds (checked after each message and when idle)
// or `timeout_ms` passes on the toolkit's clock (negative: no limit). True when
// `done` held. Runs nested inside any other loop.
bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms);
// Handles every message already queued and every timer due; does not wait.
void ProcessPending();
// The program's main loop: returns the code given to PostQuit.
int RunMessageLoop();
void PostQuit(int code);

// ---------------------------------------------------------------------------
// The clock and timers. One clock for every timer: real (steady) by default,
// virtual when UiConfig::virtual_clock is set.

uint64_t NowMs();
// Virtual clock only: moves the clock forward; due timers fire in the loop.
void AdvanceClock(uint64_t ms);

// Starts or restarts timer `id` of the window; kMsgTimer arrives every
// `interval_ms` until KillTimer.
bool SetTimer(Hwnd window, uintptr_t id, uint32_t interval_ms);
bool KillTimer(Hwnd window, uintptr_t id);

// ---------------------------------------------------------------------------
// Message box state, for presenters and tests. The top box is last.

struct MessageBoxInfo {
  Hwnd owner = kNoWindow;
  std::u16string caption;
  std::u16string text;
  uint32_t flags = 0;
};
std::vector<MessageBoxInfo> GetMessageBoxes();
// Answers the top message box with IDOK or IDCANCEL. False when none is open.
bool AnswerMessageBox(int answer);
bool IsWaitCursorShown();
