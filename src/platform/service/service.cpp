#include "platform/service/service.h"

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/sys/locks.h"

namespace {

struct LogState {
  Mutex mutex{LockRank::kLeaf};
  std::string name GUARDED_BY(mutex) = "korvathene";
};
LogState& TheLog() {
  static LogState state;
  return state;
}
std::atomic<bool> g_debug{false};

// Standard error is the journal when it is the stream the service manager
// named in JOURNAL_STREAM ("device:inode").
bool StderrIsJournal() {
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return false;
    return st.st_dev == device && st.st_ino == inode;
  }();
  return journal;
}

}  // namespace

void SetLogName(const std::string& name) {
  LogState& log = TheLog();
  MutexHold hold(log.mutex);
  log.name = name;
}

void SetLogDebug(bool on) {
  g_debug = on;
}

bool LogDebugOn() {
  return g_debug;
}

void Log(LogLevel level, const std::string& text) {
  if (level == LogLevel::kDebug && !g_debug) return;
  std::string line;
  line.reserve(text.size() + 32);
  LogState& log = TheLog();
  MutexHold hold(log.mutex);
  if (StderrIsJournal()) {
    line = "<" + std::to_string(static_cast<int>(level)) + ">";
  } else {
    line = log.name + ": ";
  }
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ServiceNotify(const std::string& state) {
  sd_notify(0, state.c_str());
}

int WatchdogPingMs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
  uint64_t half = usec / 2000;
  return half == 0 ? 1 : half > 3600000 ? 3600000 : static_cast<int>(half);
}

bool StartSignalThread(std::initializer_list<int> signals, std::function<void(int)> handler) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread([set, handler = std::move(handler)] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) handler(signal);
      }
    }).detach();
  } catch (...) {
    return false;
  }
  return true;
}
