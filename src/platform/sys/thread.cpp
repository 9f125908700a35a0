#include "platform/sys/thread.h"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/sys/locks.h"

bool StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A job's captures are destroyed with the mutex released: what they own may
// stop this very worker on its way out.
struct Worker {
  Mutex mutex{LockRank::kWorker};
  std::condition_variable_any wake;
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  bool running_job GUARDED_BY(mutex) = false;
  bool stopping GUARDED_BY(mutex) = false;
  bool abandoned GUARDED_BY(mutex) = false;  // StopWorker left; the thread frees the worker
  std::thread thread;
};

namespace {

void WorkerLoop(Worker* worker) {
  worker->mutex.Lock();
  for (;;) {
    WaitFor(worker->wake, worker->mutex,
            [&]() NO_THREAD_SAFETY_ANALYSIS { return worker->stopping || !worker->jobs.empty(); });
    if (worker->jobs.empty()) break;  // stopping and nothing left
    std::function<void()> job = std::move(worker->jobs.front());
    worker->jobs.pop_front();
    worker->running_job = true;
    worker->mutex.Unlock();
    job();
    job = nullptr;
    worker->mutex.Lock();
    worker->running_job = false;
    if (worker->stopping) break;
  }
  bool abandoned = worker->abandoned;
  worker->mutex.Unlock();
  if (abandoned) delete worker;
}

}  // namespace

Worker* StartWorker() {
  auto* worker = new Worker;
  try {
    worker->thread = std::thread(WorkerLoop, worker);
  } catch (const std::system_error&) {
    delete worker;
    return nullptr;
  }
  return worker;
}

bool PostWork(Worker* worker, std::function<void()> job) {
  if (!worker) return false;
  {
    MutexHold hold(worker->mutex);
    if (worker->stopping) return false;
    worker->jobs.push_back(std::move(job));
  }
  // Woken after the unlock, the worker does not wait for the mutex again.
  worker->wake.notify_one();
  return true;
}

bool IsWorkerBusy(Worker* worker) {
  if (!worker) return false;
  MutexHold hold(worker->mutex);
  return worker->running_job || !worker->jobs.empty();
}

void StopWorker(Worker* worker) {
  if (!worker) return;
  std::deque<std::function<void()>> dropped;
  bool running;
  {
    MutexHold hold(worker->mutex);
    worker->stopping = true;
    dropped.swap(worker->jobs);
    running = worker->running_job;
    if (running) {
      worker->abandoned = true;
      worker->thread.detach();
    }
    // Under the mutex: an abandoned worker frees itself once it is released.
    worker->wake.notify_one();
  }
  if (!running) {
    worker->thread.join();
    delete worker;
  }
}
