// The system bus on a thread of its own. Every D-Bus exchange of the client
// runs on this one thread, the bus thread: the jobs other threads hand it,
// the answers to its calls, the signals it watches, the objects it exports
// and its timers. No other thread ever waits on the bus, and a call always
// has a bound: what does not answer in time gets an error answer.
//
// Everything below except PostBusJob, StopBusThread and OnBusThread is for
// the bus thread only (a job, an answer, a signal or a timer).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>

// Runs `job` on the bus thread after the jobs queued before it; the thread
// starts with the first job. The job gets the system bus, opened on first
// use and again after it went away, or null when it cannot be opened. False
// (and the job is not run) when the thread cannot be started.
bool PostBusJob(std::function<void(sd_bus* bus)> job);
bool OnBusThread();
// Ends the bus thread once the job it runs is done, and drops the bus with
// everything on it; jobs still queued are run with a null bus first. The
// next job starts anew. Never from the bus thread. A process that forks and
// uses the bus in the child stops the thread before it forks.
void StopBusThread();

// Called on the bus thread when the bus it handed out is dropped (it went
// away, or the thread ends), before the bus is freed: whoever keeps slots,
// calls or state tied to that bus lets go of them. A hook is added once;
// adding it again does nothing.
using BusDropHook = void (*)();
void AddBusDropHook(BusDropHook hook);

// One method call in flight at a time. Dropping it, or destroying it, drops
// the call: its answer is never handled.
class BusCall {
 public:
  // The answer: a method return, an error from the peer, or an error the
  // bus makes up for a call without answer in time (SD_BUS_ERROR_NO_REPLY)
  // or a connection that ended.
  using Answer = std::function<void(sd_bus_message* reply)>;

  BusCall() = default;
  ~BusCall() { Drop(); }
  BusCall(const BusCall&) = delete;
  BusCall& operator=(const BusCall&) = delete;

  // Sends `call` (the caller keeps its reference) with a bound of
  // `timeout_us`; `answer` runs on the bus thread. A call still in flight is
  // dropped first. 0, or a negative errno when it cannot be sent (then
  // `answer` never runs).
  int Start(sd_bus* bus, sd_bus_message* call, uint64_t timeout_us, Answer answer);
  void Drop();
  bool active() const { return slot_ != nullptr; }

 private:
  static int OnAnswer(sd_bus_message* reply, void* self, sd_bus_error* error);
  sd_bus_slot* slot_ = nullptr;
  Answer answer_;
};

// A one-shot timer on the bus thread's clock (monotonic).
class BusTimer {
 public:
  BusTimer() = default;
  ~BusTimer() { Stop(); }
  BusTimer(const BusTimer&) = delete;
  BusTimer& operator=(const BusTimer&) = delete;

  // Runs `fire` once `after_us` have passed; a timer already set is
  // replaced. 0 or a negative errno.
  int Start(uint64_t after_us, std::function<void()> fire);
  void Stop();
  bool active() const { return source_ != nullptr; }

 private:
  static int OnTime(struct sd_event_source* source, uint64_t usec, void* self);
  struct sd_event_source* source_ = nullptr;
  std::function<void()> fire_;
};

// A signal match. The bus daemon is asked without waiting for its answer.
class BusMatch {
 public:
  using Signal = std::function<void(sd_bus_message* signal)>;

  BusMatch() = default;
  ~BusMatch() { Drop(); }
  BusMatch(const BusMatch&) = delete;
  BusMatch& operator=(const BusMatch&) = delete;

  // `rule` in the bus's match syntax. 0 or a negative errno.
  int Add(sd_bus* bus, const char* rule, Signal signal);
  void Drop();
  bool active() const { return slot_ != nullptr; }

 private:
  static int OnSignal(sd_bus_message* signal, void* self, sd_bus_error* error);
  sd_bus_slot* slot_ = nullptr;
  Signal signal_;
};

// A new method call message; 0 or a negative errno.
int NewBusCall(sd_bus* bus, sd_bus_message** call, const char* destination, const char* path,
               const char* interface, const char* member);
// Sends a call that asks for no answer; 0 or a negative errno.
int SendBusCall(sd_bus* bus, sd_bus_message* call);

// Messages read from the bus and not yet handled, at most, since the last
// reset: how far the bus thread fell behind what the bus sends it.
uint64_t PeakQueuedBusMessages();
void ResetPeakQueuedBusMessages();
// Notes the bus's queue now (called by signal handlers).
void NoteQueuedBusMessages(sd_bus* bus);
