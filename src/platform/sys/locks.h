// Locks the compiler can check: clang's thread-safety annotations (fields
// say which lock guards them, functions which lock they need), a mutex and
// its scoped hold that carry them, and the lock order, checked at run time
// in debug builds. docs/threads.md lists the threads and the order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#if defined(__clang__)
#define KVT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KVT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KVT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KVT_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KVT_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KVT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KVT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KVT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KVT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KVT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KVT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KVT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KVT_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KVT_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KVT_THREAD_ANNOTATION(no_thread_safety_analysis)

// The lock order, outermost first: a thread that holds a lock takes only
// locks of a later rank (a re-entrant lock may be taken again). Debug builds
// check every acquisition and abort, naming both locks, on one out of order.
enum class LockRank : int {
  kReceiverRun = 0,  // a link's turn for receiver runs (held while one frame is applied)
  kControl,          // a session's control lock (one per thread at a time)
  kPopups,           // the panel's set of message pop-ups
  kSettings,         // a session's settings copy
  kStore,            // the settings database
  kSendQueue,        // a link's queue of outbound bytes
  kFileProgress,     // a session's file progress and outcome
  kWorker,           // a worker thread's job queue
  kUiQueue,          // the toolkit's posted messages and cross-thread calls
  kLeaf,             // locks under which nothing else is taken
  kCount,
};
const char* LockRankName(LockRank rank);
// Notes that the calling thread takes or releases a lock of `rank`; checks the
// order in debug builds (a no-op otherwise).
void NoteLockAcquired(LockRank rank);
void NoteLockReleased(LockRank rank);

// A mutex the analysis knows, of one rank.
class CAPABILITY("mutex") Mutex {
 public:
  explicit Mutex(LockRank rank) : rank_(rank) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() {
    NoteLockAcquired(rank_);
    mutex_.lock();
  }
  // Reads nothing of the mutex once it is released: its owner may free it
  // then (a worker that frees itself).
  void Unlock() RELEASE() {
    const LockRank rank = rank_;
    mutex_.unlock();
    NoteLockReleased(rank);
  }
  // For condition variables (std::condition_variable_any waits on it).
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  std::mutex mutex_;
  LockRank rank_;
};

// Holds a Mutex for a scope.
class SCOPED_CAPABILITY MutexHold {
 public:
  explicit MutexHold(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexHold() RELEASE() { mutex_.Unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a Mutex for a scope or until Release.
class SCOPED_CAPABILITY MutexUniqueHold {
 public:
  explicit MutexUniqueHold(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexUniqueHold() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  void Release() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  MutexUniqueHold(const MutexUniqueHold&) = delete;
  MutexUniqueHold& operator=(const MutexUniqueHold&) = delete;

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Waits on a condition variable with `mutex` held (it is released while
// waiting, as std::condition_variable_any does) until `done` holds; the
// predicate runs with the mutex held (annotate it REQUIRES(mutex)).
template <typename Predicate>
void WaitFor(std::condition_variable_any& condition, Mutex& mutex, Predicate done)
    REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
  condition.wait(mutex, done);
}
// The same for at most `ms` milliseconds; true when `done` holds.
template <typename Predicate>
bool WaitForMs(std::condition_variable_any& condition, Mutex& mutex, uint64_t ms, Predicate done)
    REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
  return condition.wait_for(mutex, std::chrono::milliseconds(ms), done);
}
