// The lockstep driver: the program runs on its own UI thread and the driver
// thread hands it turns. Only one of the two runs at a time, so between turns
// the driver reads toolkit state without locks.
#include <limits>

#include "platform/ui/screen.h"
#include "platform/ui/ui_internal.h"

namespace ui_internal {

std::atomic<bool> g_driven{false};

namespace {

struct Drive {
  std::mutex m;
  std::condition_variable cv;
  bool ui_turn = false;
  bool has_request = false;
  std::function<bool()> condition;
  uint64_t deadline = 0;
  bool result = false;
  std::function<void()> task;
  bool stopping = false;
  bool ended = false;
  int program_result = 0;
  std::thread thread;
};

Drive& D() {
  static Drive drive;
  return drive;
}

// UI thread: gives the turn to the driver and waits for the next one.
void HandBack(std::unique_lock<std::mutex>& lock) {
  Drive& d = D();
  d.ui_turn = false;
  d.cv.notify_all();
  d.cv.wait(lock, [&] { return d.ui_turn; });
}

// Driver thread: gives the UI thread a turn and waits until it hands back.
void TakeTurn(std::unique_lock<std::mutex>& lock) {
  Drive& d = D();
  if (d.ended) return;
  d.ui_turn = true;
  d.cv.notify_all();
  d.cv.wait(lock, [&] { return !d.ui_turn || d.ended; });
}

}  // namespace

// Every return after a hand-back is true: what the driver did in its turn
// (queued keys, a task that answered a box or ended a dialog) may end the
// loop that parked here, so the loop looks at its condition again first.
bool DriveIdle() {
  Drive& d = D();
  std::unique_lock lock(d.m);
  if (d.stopping) {
    lock.unlock();
    PostQuit(0);
    return true;
  }
  if (d.task) {
    auto task = std::move(d.task);
    d.task = nullptr;
    lock.unlock();
    task();
    lock.lock();
    HandBack(lock);
    return true;
  }
  if (d.has_request) {
    lock.unlock();
    const bool held = d.condition && d.condition();
    lock.lock();
    if (!held && NowMs() < d.deadline) return false;  // keep running the program
    d.result = held;
    d.has_request = false;
    d.condition = nullptr;
  }
  HandBack(lock);
  return true;
}

bool DriveLimits(uint64_t* deadline, bool* has_condition) {
  Drive& d = D();
  std::lock_guard lock(d.m);
  if (!d.has_request) return false;
  *deadline = std::min(*deadline, d.deadline);
  *has_condition = d.condition != nullptr;
  return true;
}

}  // namespace ui_internal

using namespace ui_internal;

void StartDriven(const UiConfig& config, std::function<int()> program) {
  Drive& d = D();
  if (d.thread.joinable()) StopDriven();
  {
    std::lock_guard lock(d.m);
    d.ui_turn = true;
    d.has_request = false;
    d.stopping = false;
    d.ended = false;
    d.task = nullptr;
    d.program_result = 0;
  }
  g_driven = true;
  d.thread = std::thread([config, program = std::move(program)] {
    UiInit(config);
    const int result = program ? program() : 0;
    UiShutdown();
    Drive& d = D();
    std::lock_guard lock(d.m);
    d.program_result = result;
    d.ended = true;
    d.ui_turn = false;
    d.cv.notify_all();
  });
  std::unique_lock lock(d.m);
  d.cv.wait(lock, [&] { return !d.ui_turn || d.ended; });
}

bool DriveUntil(const std::function<bool()>& condition, int timeout_ms) {
  Drive& d = D();
  std::unique_lock lock(d.m);
  if (d.ended) {
    lock.unlock();
    return condition && condition();
  }
  d.condition = condition;
  d.deadline = timeout_ms < 0 ? std::numeric_limits<uint64_t>::max() : NowMs() + timeout_ms;
  d.has_request = true;
  d.result = false;
  TakeTurn(lock);
  if (d.ended) {
    d.has_request = false;
    lock.unlock();
    return condition && condition();
  }
  return d.result;
}

void DriveFor(int ms) {
  DriveUntil(nullptr, ms);
}

void DriveOnUi(const std::function<void()>& task) {
  Drive& d = D();
  std::unique_lock lock(d.m);
  if (d.ended || !d.thread.joinable()) {
    lock.unlock();
    task();
    return;
  }
  d.task = task;
  TakeTurn(lock);
}

bool DrivenProgramEnded() {
  std::lock_guard lock(D().m);
  return D().ended;
}

int DrivenProgramResult() {
  std::lock_guard lock(D().m);
  return D().program_result;
}

int StopDriven() {
  Drive& d = D();
  {
    std::unique_lock lock(d.m);
    if (!d.ended) {
      d.stopping = true;
      d.ui_turn = true;
      d.cv.notify_all();
    }
  }
  PostQuit(0);  // wakes a UI thread waiting in the loop
  if (d.thread.joinable()) d.thread.join();
  g_driven = false;
  std::lock_guard lock(d.m);
  return d.program_result;
}
