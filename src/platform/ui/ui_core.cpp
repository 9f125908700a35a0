// The UI thread's queue, windows, the loop, the clock, timers, message boxes
// and the wait cursor.
#include <time.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/ui/screen.h"
#include "platform/ui/ui_internal.h"

namespace ui_internal {

// The state and the host hooks are never destroyed: a thread that was left
// running (a detached worker, a message box asked from another thread) may
// still post while the process exits.
State& S() {
  static State& state = *new State;
  return state;
}

std::atomic<uint64_t>& VirtualNow() {
  static std::atomic<uint64_t> now{0};
  return now;
}

std::atomic<int>& WaitCursorCount() {
  static std::atomic<int> count{0};
  return count;
}

UiHost& Host() {
  static UiHost& host = *new UiHost;
  return host;
}

namespace {

// Handles keep counting across UiInit so that none is ever reused.
std::atomic<Hwnd> g_next_handle{1};
std::atomic<bool> g_virtual{false};

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kShortJumpMs = 10;
// The longest real-time wait before a loop waiting for a condition looks at
// it again.
constexpr uint64_t kConditionSliceMs = 5;
// While messages keep coming without a pause, the presenter still gets a
// turn this often (real time), to show the screen and read the keys.
constexpr uint64_t kHostTurnMs = 16;
uint64_t g_host_turn_at = 0;

uint64_t RealNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The monotonic clock at a few milliseconds' resolution, read without
// leaving user space: cheap enough to look at after every message.
uint64_t CoarseNowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// The earliest due time of any timer, kNever when there is none.
uint64_t NextTimerDue() {
  uint64_t next = kNever;
  for (auto& [key, timer] : S().timers) next = std::min(next, timer.due);
  return next;
}

bool FireDueTimer() {
  State& s = S();
  const uint64_t now = NowMs();
  auto best = s.timers.end();
  for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
    if (it->second.due > now) continue;
    if (best == s.timers.end() || it->second.due < best->second.due ||
        (it->second.due == best->second.due && it->second.order < best->second.order))
      best = it;
  }
  if (best == s.timers.end()) return false;
  const Hwnd window = best->first.first;
  const uintptr_t id = best->first.second;
  best->second.due = now + std::max<uint32_t>(best->second.interval_ms, 1);
  CallProc(window, kMsgTimer, static_cast<intptr_t>(id), 0);
  return true;
}

void Deliver(Queued& item) {
  switch (item.kind) {
    case Queued::kWindowMessage:
      CallProc(item.window, item.message, item.wparam, item.lparam);
      break;
    case Queued::kTask:
      if (item.task) item.task();
      break;
    case Queued::kKey:
      HandleKey(static_cast<int>(item.wparam));
      break;
    case Queued::kChar:
      HandleChar(static_cast<char16_t>(item.wparam));
      break;
    case Queued::kPointer:
      HandlePointer(static_cast<int>(item.wparam), static_cast<int>(item.lparam),
                    static_cast<int>(item.message >> 16), static_cast<int>(item.message & 0xFFFF));
      break;
    case Queued::kWheel:
      HandleWheel(static_cast<int>(item.wparam), static_cast<int>(item.lparam),
                  static_cast<int>(static_cast<int32_t>(item.message)));
      break;
  }
}

// Waits while nothing is queued, at most until `deadline` on the toolkit's
// clock. With the virtual clock the clock jumps to the next timer (or the
// deadline) once other threads have been quiet for a moment; only a loop that
// waits for a condition with no timer before its deadline waits in real time,
// since then only another thread can make the condition hold.
void Idle(uint64_t deadline, bool has_condition) {
  State& s = S();
  if (g_driven) DriveLimits(&deadline, &has_condition);
  const uint64_t due = std::min(NextTimerDue(), deadline);
  auto woken = [&s]() REQUIRES(s.m) { return !s.queue.empty() || s.quit; };
  MutexUniqueHold lock(s.m);
  if (!s.queue.empty() || s.quit) return;
  if (Host().wait && !g_virtual) {
    const uint64_t now = RealNowMs();
    const int wait_ms = due == kNever ? -1 : static_cast<int>(due > now ? due - now : 0);
    lock.Release();
    g_host_turn_at = CoarseNowMs() + kHostTurnMs;
    Host().wait(wait_ms);
    return;
  }
  if (!g_virtual) {
    if (due == kNever) {
      WaitFor(s.cv, s.m, woken);
    } else {
      const uint64_t now = RealNowMs();
      uint64_t wait = due > now ? due - now : 0;
      if (g_driven && has_condition) wait = std::min(wait, kConditionSliceMs);
      if (wait > 0) WaitForMs(s.cv, s.m, wait, woken);
    }
    return;
  }
  const uint64_t now = VirtualNow();
  if (due == kNever) {
    WaitFor(s.cv, s.m, woken);
    return;
  }
  if (due <= now) return;
  const bool timer_first = NextTimerDue() <= deadline;
  // Short jumps (focus timers, repaint delays) need no pause for other threads.
  if ((timer_first || !has_condition) && due - now <= kShortJumpMs) {
    VirtualNow() = due;
    return;
  }
  if (timer_first || !has_condition) {
    if (WaitForMs(s.cv, s.m, s.config.quiet_ms, woken)) return;
    VirtualNow() = due;
    return;
  }
  // Only the deadline is ahead: wait in real time, the clock following it.
  // Another thread may make the condition hold without posting anything, so
  // the wait is cut into slices after each of which the loop looks again.
  const uint64_t slice = std::min<uint64_t>(due - now, kConditionSliceMs);
  const uint64_t start = RealNowMs();
  WaitForMs(s.cv, s.m, slice, woken);
  const uint64_t elapsed = RealNowMs() - start;
  VirtualNow() = std::min(due, now + elapsed);
  if (s.queue.empty() && !s.quit && slice == due - now) VirtualNow() = due;
}

// A presenter's turn between messages when the queue has not run dry for a
// while: the windows that wait for painting are painted, then the presenter
// shows the screen and reads input without waiting.
void GiveHostATurn() {
  if (!Host().wait || g_virtual) return;
  const uint64_t now = CoarseNowMs();
  if (now < g_host_turn_at) return;
  g_host_turn_at = now + kHostTurnMs;
  while (PaintOne()) {
  }
  Host().wait(0);
}

}  // namespace

void Wake() {
  S().cv.notify_all();
  if (Host().wake) Host().wake();
}

void Enqueue(Queued item) {
  State& s = S();
  {
    MutexHold hold(s.m);
    s.queue.push_back(std::move(item));
  }
  Wake();
}

bool DispatchOne() {
  State& s = S();
  Queued item;
  {
    MutexHold hold(s.m);
    if (!s.queue.empty()) {
      item = std::move(s.queue.front());
      s.queue.pop_front();
    } else {
      item.kind = Queued::kTask;
    }
  }
  if (item.kind != Queued::kTask || item.task) {
    Deliver(item);
    return true;
  }
  if (PaintOne()) return true;
  return FireDueTimer();
}

Window* FindWindow(Hwnd window) {
  auto it = S().windows.find(window);
  return it == S().windows.end() ? nullptr : it->second.get();
}

intptr_t CallProc(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
  auto it = S().windows.find(window);
  if (it == S().windows.end()) return 0;
  std::shared_ptr<Window> keep = it->second;  // the procedure may destroy it
  if (!keep->proc) return 0;
  return keep->proc(window, message, wparam, lparam);
}

void FinishBox(std::shared_ptr<BoxRequest> box, int answer) {
  auto& boxes = S().boxes;
  for (auto it = boxes.begin(); it != boxes.end(); ++it) {
    if (*it == box) {
      boxes.erase(it);
      break;
    }
  }
  {
    std::lock_guard lock(box->m);
    box->answer = answer;
    box->done = true;
  }
  box->cv.notify_all();
}

}  // namespace ui_internal

using namespace ui_internal;

void UiInit(const UiConfig& config) {
  UiShutdown();
  State& s = S();
  s.config = config;
  s.ui_thread = std::this_thread::get_id();
  s.quit = false;
  s.quit_code = 0;
  s.loop_depth = 0;
  g_virtual = config.virtual_clock;
  VirtualNow() = 0;
}

void UiShutdown() {
  State& s = S();
  std::vector<Hwnd> all;
  for (auto& [id, window] : s.windows)
    if (window->owner == kNoWindow) all.push_back(id);
  for (Hwnd id : all) DestroyWindow(id);
  while (!s.boxes.empty()) FinishBox(s.boxes.back(), IDCANCEL);
  s.windows.clear();
  s.timers.clear();
  s.dialogs.clear();
  s.main_window = kNoWindow;
  s.popup_open = false;
  s.faults = 0;
  std::deque<Queued> dropped;
  {
    MutexHold hold(s.m);
    dropped.swap(s.queue);
    s.live.clear();
  }
  // Queued box requests from other threads still wait: run them so they answer.
  for (Queued& item : dropped)
    if (item.kind == Queued::kTask && item.task) item.task();
  while (!s.boxes.empty()) FinishBox(s.boxes.back(), IDCANCEL);
  s.ui_thread = std::thread::id();
}

bool IsUiThread() {
  return S().ui_thread.load() == std::this_thread::get_id();
}

const UiConfig& GetUiConfig() {
  return S().config;
}

bool PostMessage(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
  State& s = S();
  {
    MutexHold hold(s.m);
    if (!s.live.count(window)) return false;
    Queued item;
    item.window = window;
    item.message = message;
    item.wparam = wparam;
    item.lparam = lparam;
    s.queue.push_back(std::move(item));
  }
  Wake();
  return true;
}

intptr_t SendMessage(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
  if (!IsUiThread()) return 0;
  return CallProc(window, message, wparam, lparam);
}

Hwnd CreateWindow(WindowProc proc, Hwnd owner) {
  State& s = S();
  auto window = std::make_shared<Window>();
  window->id = g_next_handle++;
  window->owner = owner;
  window->proc = std::move(proc);
  s.windows[window->id] = window;
  if (owner == kNoWindow && s.main_window == kNoWindow) s.main_window = window->id;
  {
    MutexHold hold(s.m);
    s.live.insert(window->id);
  }
  return window->id;
}

void DestroyWindow(Hwnd window) {
  State& s = S();
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  std::vector<Hwnd> owned;
  for (auto& [id, w] : s.windows)
    if (w->owner == window) owned.push_back(id);
  for (Hwnd id : owned) DestroyWindow(id);
  CallProc(window, kMsgDestroy, 0, 0);
  for (auto t = s.timers.begin(); t != s.timers.end();)
    t = t->first.first == window ? s.timers.erase(t) : std::next(t);
  {
    MutexHold hold(s.m);
    s.live.erase(window);
  }
  s.windows.erase(window);
  std::erase(s.dialogs, window);
  if (s.main_window == window) s.main_window = kNoWindow;
}

bool IsWindow(Hwnd window) {
  return window != kNoWindow && S().windows.count(window) > 0;
}

Hwnd GetOwner(Hwnd window) {
  auto it = S().windows.find(window);
  return it == S().windows.end() ? kNoWindow : it->second->owner;
}

bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms) {
  State& s = S();
  const uint64_t deadline = timeout_ms < 0 ? kNever : NowMs() + timeout_ms;
  ++s.loop_depth;
  bool held = false;
  for (;;) {
    if (done && done()) {
      held = true;
      break;
    }
    if (s.quit) break;
    if (DispatchOne()) {
      GiveHostATurn();
      continue;
    }
    if (NowMs() >= deadline) {
      held = done && done();
      break;
    }
    if (g_driven && DriveIdle()) continue;
    Idle(deadline, done != nullptr);
  }
  --s.loop_depth;
  return held;
}

void ProcessPending() {
  while (DispatchOne()) {
  }
}

int RunMessageLoop() {
  State& s = S();
  RunLoopUntil(nullptr, -1);
  const int code = s.quit_code;
  s.quit = false;
  return code;
}

void PostQuit(int code) {
  State& s = S();
  {
    MutexHold hold(s.m);
    s.quit = true;
    s.quit_code = code;
  }
  Wake();
}

void SetUiHost(UiHost host) {
  Host() = std::move(host);
}

uint64_t NowMs() {
  return g_virtual ? VirtualNow().load() : RealNowMs();
}

void AdvanceClock(uint64_t ms) {
  if (g_virtual) VirtualNow() += ms;
}

bool SetTimer(Hwnd window, uintptr_t id, uint32_t interval_ms) {
  State& s = S();
  if (!IsWindow(window)) return false;
  Timer& timer = s.timers[{window, id}];
  timer.interval_ms = interval_ms;
  timer.due = NowMs() + interval_ms;
  timer.order = ++s.timer_order;
  return true;
}

bool KillTimer(Hwnd window, uintptr_t id) {
  return S().timers.erase({window, id}) > 0;
}

namespace {

std::shared_ptr<BoxRequest> OpenBox(Hwnd owner, const std::u16string& text,
                                    const std::u16string& caption, uint32_t flags) {
  auto box = std::make_shared<BoxRequest>();
  box->info.owner = owner;
  box->info.text = text;
  box->info.caption = caption;
  box->info.flags = flags;
  return box;
}

}  // namespace

namespace {
std::atomic<bool (*)()> g_modal_lock_guard{nullptr};
}  // namespace

void SetModalLockGuard(bool (*held)()) {
  g_modal_lock_guard = held;
}

void CheckNoModalUnderLock([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  bool (*held)() = g_modal_lock_guard.load();
  if (held && held()) {
    std::fprintf(stderr, "%s opened while a lock forbidding modal boxes is held\n", what);
    std::abort();
  }
#endif
}

int MessageBox(Hwnd owner, const std::u16string& text, const std::u16string& caption,
               uint32_t flags) {
  CheckNoModalUnderLock("message box");
  if (IsUiThread()) {
    auto box = OpenBox(owner, text, caption, flags);
    S().boxes.push_back(box);
    RunLoopUntil([&] { return box->done; }, -1);
    if (!box->done) FinishBox(box, IDCANCEL);  // the loop ended by quitting
    return box->answer;
  }
  // Another thread: the UI thread opens the box, this one waits for it.
  if (S().ui_thread.load() == std::thread::id()) return IDCANCEL;
  auto box = OpenBox(owner, text, caption, flags);
  Queued item;
  item.kind = Queued::kTask;
  item.task = [box] {
    if (S().ui_thread.load() == std::thread::id()) {
      FinishBox(box, IDCANCEL);
      return;
    }
    S().boxes.push_back(box);
  };
  Enqueue(std::move(item));
  std::unique_lock lock(box->m);
  box->cv.wait(lock, [&] { return box->done; });
  return box->answer;
}

std::vector<MessageBoxInfo> GetMessageBoxes() {
  std::vector<MessageBoxInfo> out;
  for (auto& box : S().boxes) out.push_back(box->info);
  return out;
}

bool AnswerMessageBox(int answer) {
  auto& boxes = S().boxes;
  if (boxes.empty()) return false;
  FinishBox(boxes.back(), answer);
  return true;
}

bool IsWaitCursorShown() {
  return WaitCursorCount() > 0;
}

WaitCursor::WaitCursor() {
  ++WaitCursorCount();
}
WaitCursor::~WaitCursor() {
  --WaitCursorCount();
}
