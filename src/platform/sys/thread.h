// Threads: short-lived detached threads (message pop-ups) and a persistent
// worker that runs one job each time it is woken (the receiver).
#pragma once

#include <functional>

// Starts a detached thread running `body`. False when it cannot be started.
bool StartDetachedThread(std::function<void()> body);

// A persistent thread running jobs one after the other, in order.
struct Worker;
Worker* StartWorker();
// Queues a job. False when the worker is stopping.
bool PostWork(Worker* worker, std::function<void()> job);
// True while a job runs or waits.
bool IsWorkerBusy(Worker* worker);
// Asks the worker to end after its current job. When it is idle it is
// joined and freed; when a job is still running (a read blocked on a stream
// nobody closed) the thread is left to end on its own and frees itself.
void StopWorker(Worker* worker);
