#include "platform/sys/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

bool StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool running_job = false;
  bool stopping = false;
  bool abandoned = false;  // StopWorker left; the thread frees the worker
  std::thread thread;
};

namespace {

void WorkerLoop(Worker* worker) {
  std::unique_lock lock(worker->mutex);
  for (;;) {
    worker->wake.wait(lock, [&] { return worker->stopping || !worker->jobs.empty(); });
    if (worker->jobs.empty()) break;  // stopping and nothing left
    std::function<void()> job = std::move(worker->jobs.front());
    worker->jobs.pop_front();
    worker->running_job = true;
    lock.unlock();
    job();
    lock.lock();
    worker->running_job = false;
    if (worker->stopping) break;
  }
  if (worker->abandoned) {
    lock.unlock();
    delete worker;
  }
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
    std::lock_guard lock(worker->mutex);
    if (worker->stopping) return false;
    worker->jobs.push_back(std::move(job));
  }
  // Woken after the unlock, the worker does not wait for the mutex again.
  worker->wake.notify_one();
  return true;
}

bool IsWorkerBusy(Worker* worker) {
  if (!worker) return false;
  std::lock_guard lock(worker->mutex);
  return worker->running_job || !worker->jobs.empty();
}

void StopWorker(Worker* worker) {
  if (!worker) return;
  std::unique_lock lock(worker->mutex);
  worker->stopping = true;
  worker->jobs.clear();
  worker->wake.notify_one();
  if (worker->running_job) {
    worker->abandoned = true;
    worker->thread.detach();
    return;
  }
  lock.unlock();
  worker->thread.join();
  delete worker;
}
