// The lock order check.
#include "platform/sys/locks.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRanks = static_cast<int>(LockRank::kCount);

#ifndef NDEBUG
// How many locks of each rank the calling thread holds.
thread_local int t_held[kRanks] = {};
#endif

}  // namespace

const char* LockRankName(LockRank rank) {
  static const char* const kNames[kRanks] = {
      "receiver run", "control lock",  "pop-ups",      "settings copy", "settings store",
      "send queue",   "file progress", "worker queue", "toolkit queue", "leaf"};
  int index = static_cast<int>(rank);
  return index >= 0 && index < kRanks ? kNames[index] : "?";
}

void NoteLockAcquired(LockRank rank) {
#ifndef NDEBUG
  int taken = static_cast<int>(rank);
  for (int later = taken + 1; later < kRanks; ++later) {
    if (t_held[later] == 0) continue;
    std::fprintf(stderr, "lock order: %s taken while holding %s\n", LockRankName(rank),
                 LockRankName(static_cast<LockRank>(later)));
    std::abort();
  }
  ++t_held[taken];
#else
  (void)rank;
#endif
}

void NoteLockReleased(LockRank rank) {
#ifndef NDEBUG
  --t_held[static_cast<int>(rank)];
#else
  (void)rank;
#endif
}
