// Toolkit state shared by the toolkit's own source files; not for callers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/ui.h"

namespace ui_internal {

// One entry of the UI thread's queue.
struct Queued {
  enum Kind { kWindowMessage, kTask, kKey, kChar };
  Kind kind = kWindowMessage;
  Hwnd window = kNoWindow;
  uint32_t message = 0;
  intptr_t wparam = 0;
  intptr_t lparam = 0;
  std::function<void()> task;
};

struct DialogData;  // defined with the dialogs

struct Window {
  Hwnd id = kNoWindow;
  Hwnd owner = kNoWindow;
  WindowProc proc;
  std::shared_ptr<DialogData> dialog;  // set for dialogs
};

struct Timer {
  uint32_t interval_ms = 0;
  uint64_t due = 0;
  uint64_t order = 0;  // timers due together fire in the order they were set
};

// A message box waiting for its answer; shared with the asking thread.
struct BoxRequest {
  MessageBoxInfo info;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int answer = IDCANCEL;
};

struct State {
  UiConfig config;
  std::atomic<std::thread::id> ui_thread{};

  // Guarded by m: the queue and the set of live handles (PostMessage checks it
  // from any thread).
  std::mutex m;
  std::condition_variable cv;
  std::deque<Queued> queue;
  std::unordered_set<Hwnd> live;

  // UI thread only.
  std::unordered_map<Hwnd, std::shared_ptr<Window>> windows;
  std::map<std::pair<Hwnd, uintptr_t>, Timer> timers;
  uint64_t timer_order = 0;
  std::vector<std::shared_ptr<BoxRequest>> boxes;  // top last
  bool quit = false;
  int quit_code = 0;
  int loop_depth = 0;
};

State& S();
std::atomic<uint64_t>& VirtualNow();
std::atomic<int>& WaitCursorCount();

// Pushes onto the queue and wakes the UI thread.
void Enqueue(Queued item);
// Handles one queued message or one due timer; false when there was none.
bool DispatchOne();
// Delivers a message to a window's procedure; 0 when the window is gone.
intptr_t CallProc(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam);
// Answers a box on the stack and removes it.
void FinishBox(const std::shared_ptr<BoxRequest>& box, int answer);

// Hooks filled in by the other toolkit units (dialogs, keys, driver).
struct Hooks {
  void (*on_key)(int key) = nullptr;
  void (*on_char)(char16_t ch) = nullptr;
  void (*on_destroy)(Hwnd window) = nullptr;
  // Called when the loop is idle; may park the UI thread for a driver.
  void (*on_idle)() = nullptr;
};
Hooks& GetHooks();

}  // namespace ui_internal
