// The user-interface toolkit that stands in for the handset's: windows,
// the UI thread's message queue, dialogs, timers, controls, message boxes.
// This header starts with the calls the protocol layer needs; the toolkit
// grows around them without changing their meaning.
#pragma once

#include <cstdint>
#include <string>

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
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};
