#include "platform/io/bus_thread.h"

#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Job = std::function<void(sd_bus*)>;

// The thread and its queue. Never destroyed: a job may still be posted while
// the process exits.
struct BusThread {
  std::mutex m;
  std::deque<Job> jobs;            // guarded by m
  std::thread* thread = nullptr;   // guarded by m; set while the thread runs
  bool stopping = false;           // guarded by m
  int wake_fd = -1;                // guarded by m; an eventfd the thread polls
  std::vector<BusDropHook> hooks;  // guarded by m
  std::atomic<std::thread::id> id{};
  // The bus thread's own.
  sd_event* event = nullptr;
  sd_bus* bus = nullptr;
};

BusThread& T() {
  static BusThread& t = *new BusThread;
  return t;
}

// The lifecycle (start and stop) is serialised apart from the queue, so that
// a stop waiting for the thread never holds the queue's lock.
std::mutex g_lifecycle;
std::atomic<uint64_t> g_peak_queued{0};

void Wake(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void DropBus() {
  BusThread& t = T();
  if (!t.bus) return;
  std::vector<BusDropHook> hooks;
  {
    std::lock_guard lock(t.m);
    hooks = t.hooks;
  }
  for (BusDropHook hook : hooks) hook();
  sd_bus_detach_event(t.bus);
  t.bus = sd_bus_close_unref(t.bus);
}

// The bus for the next job: the one open, else a new connection.
sd_bus* EnsureBus() {
  BusThread& t = T();
  if (t.bus && sd_bus_is_open(t.bus) > 0) return t.bus;
  DropBus();
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  if (sd_bus_attach_event(bus, t.event, SD_EVENT_PRIORITY_NORMAL) < 0) {
    sd_bus_close_unref(bus);
    return nullptr;
  }
  t.bus = bus;
  return bus;
}

// Runs what is queued. True when the thread is to end.
bool RunJobs(bool have_loop) {
  BusThread& t = T();
  for (;;) {
    Job job;
    bool stopping = false;
    {
      std::lock_guard lock(t.m);
      stopping = t.stopping;
      if (t.jobs.empty()) return stopping;
      job = std::move(t.jobs.front());
      t.jobs.pop_front();
    }
    job(stopping || !have_loop ? nullptr : EnsureBus());
  }
}

int OnWake(sd_event_source*, int fd, uint32_t, void*) {
  uint64_t count = 0;
  while (read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
  if (RunJobs(true)) sd_event_exit(T().event, 0);
  return 0;
}

void Main(int wake_fd) {
  BusThread& t = T();
  t.id = std::this_thread::get_id();
  sd_event_source* wake = nullptr;
  bool ready = sd_event_new(&t.event) >= 0 &&
               sd_event_add_io(t.event, &wake, wake_fd, EPOLLIN, OnWake, nullptr) >= 0;
  if (ready) {
    // Jobs (a cancel among them) go before whatever floods in from the bus.
    sd_event_source_set_priority(wake, SD_EVENT_PRIORITY_IMPORTANT);
    sd_event_loop(t.event);
  } else {
    // Without an event loop there is no bus: every job is told so.
    for (;;) {
      uint64_t count = 0;
      if (read(wake_fd, &count, sizeof(count)) < 0 && errno != EINTR) break;
      if (RunJobs(false)) break;
    }
  }
  DropBus();
  sd_event_source_disable_unref(wake);
  t.event = sd_event_unref(t.event);
  t.id = std::thread::id();
}

}  // namespace

bool PostBusJob(std::function<void(sd_bus* bus)> job) {
  BusThread& t = T();
  std::lock_guard life(g_lifecycle);
  int fd = -1;
  {
    std::lock_guard lock(t.m);
    if (!t.thread) {
      t.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (t.wake_fd < 0) return false;
      try {
        t.thread = new std::thread(Main, t.wake_fd);
      } catch (...) {
        close(t.wake_fd);
        t.wake_fd = -1;
        return false;
      }
    }
    t.jobs.push_back(std::move(job));
    fd = t.wake_fd;
  }
  Wake(fd);
  return true;
}

bool OnBusThread() {
  return T().id.load() == std::this_thread::get_id();
}

void StopBusThread() {
  BusThread& t = T();
  std::lock_guard life(g_lifecycle);
  std::thread* thread = nullptr;
  int fd = -1;
  {
    std::lock_guard lock(t.m);
    if (!t.thread) return;
    t.stopping = true;
    thread = t.thread;
    fd = t.wake_fd;
  }
  Wake(fd);
  thread->join();
  delete thread;
  std::lock_guard lock(t.m);
  t.thread = nullptr;
  t.stopping = false;
  close(t.wake_fd);
  t.wake_fd = -1;
}

void AddBusDropHook(BusDropHook hook) {
  BusThread& t = T();
  std::lock_guard lock(t.m);
  if (std::find(t.hooks.begin(), t.hooks.end(), hook) == t.hooks.end()) t.hooks.push_back(hook);
}

// --- Calls, timers, matches -------------------------------------------------

int BusCall::Start(sd_bus* bus, sd_bus_message* call, uint64_t timeout_us, Answer answer) {
  Drop();
  answer_ = std::move(answer);
  int r = sd_bus_call_async(bus, &slot_, call, OnAnswer, this, timeout_us);
  if (r < 0) {
    slot_ = nullptr;
    answer_ = nullptr;
  }
  return r < 0 ? r : 0;
}

void BusCall::Drop() {
  slot_ = sd_bus_slot_unref(slot_);
  answer_ = nullptr;
}

int BusCall::OnAnswer(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* call = static_cast<BusCall*>(self);
  // Cleared before the answer runs: it may start the next call on this one.
  Answer answer = std::move(call->answer_);
  call->Drop();
  if (answer) answer(reply);
  return 0;
}

int BusTimer::Start(uint64_t after_us, std::function<void()> fire) {
  Stop();
  sd_event* event = sd_event_ref(T().event);
  if (!event) return -ENOTCONN;
  fire_ = std::move(fire);
  int r = sd_event_add_time_relative(event, &source_, CLOCK_MONOTONIC, after_us, 0, OnTime, this);
  sd_event_unref(event);
  if (r < 0) {
    source_ = nullptr;
    fire_ = nullptr;
  }
  return r < 0 ? r : 0;
}

void BusTimer::Stop() {
  source_ = sd_event_source_disable_unref(source_);
  fire_ = nullptr;
}

int BusTimer::OnTime(sd_event_source*, uint64_t, void* self) {
  auto* timer = static_cast<BusTimer*>(self);
  std::function<void()> fire = std::move(timer->fire_);
  timer->Stop();
  if (fire) fire();
  return 0;
}

int BusMatch::Add(sd_bus* bus, const char* rule, Signal signal) {
  Drop();
  signal_ = std::move(signal);
  int r = sd_bus_add_match_async(bus, &slot_, rule, OnSignal, nullptr, this);
  if (r < 0) {
    slot_ = nullptr;
    signal_ = nullptr;
  }
  return r < 0 ? r : 0;
}

void BusMatch::Drop() {
  slot_ = sd_bus_slot_unref(slot_);
  signal_ = nullptr;
}

int BusMatch::OnSignal(sd_bus_message* signal, void* self, sd_bus_error*) {
  auto* match = static_cast<BusMatch*>(self);
  NoteQueuedBusMessages(sd_bus_message_get_bus(signal));
  // A copy: the handler may drop this match.
  Signal handler = match->signal_;
  if (handler) handler(signal);
  return 0;
}

int NewBusCall(sd_bus* bus, sd_bus_message** call, const char* destination, const char* path,
               const char* interface, const char* member) {
  return sd_bus_message_new_method_call(bus, call, destination, path, interface, member);
}

int SendBusCall(sd_bus* bus, sd_bus_message* call) {
  int r = sd_bus_message_set_expect_reply(call, 0);
  return r < 0 ? r : sd_bus_send(bus, call, nullptr);
}

uint64_t PeakQueuedBusMessages() {
  return g_peak_queued.load();
}

void ResetPeakQueuedBusMessages() {
  g_peak_queued = 0;
}

void NoteQueuedBusMessages(sd_bus* bus) {
  uint64_t queued = 0;
  if (!bus || sd_bus_get_n_queued_read(bus, &queued) < 0) return;
  uint64_t peak = g_peak_queued.load();
  while (queued > peak && !g_peak_queued.compare_exchange_weak(peak, queued)) {
  }
}
