// Processes, ports and simulated devices for the gateway's tests and its
// benchmark: Debian's mosquitto on a free port with a configuration written
// for it, and simulated devices, each on a TCP port of its own, served in this
// process so that the caller can push values and see what a device received.
// Nothing here needs the test framework.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace gwtest {

using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded two-core machine.
constexpr int kLongWaitMs = 20000;

// A child process; its standard output and error go to `log` (a file).
pid_t Spawn(const std::vector<std::string>& args, const std::string& log,
            const std::vector<std::string>& env = {}, int stdin_fd = -1, int stdout_fd = -1);
// Waits for the child to end; false after timeout_ms. *status: its wait status.
bool WaitExit(pid_t pid, int timeout_ms, int* status = nullptr);
// Signals the child and reaps it (SIGKILL when it does not end in time).
void Stop(pid_t pid, int signal = SIGTERM);
int FreePort();
bool WaitPortOpen(int port, int timeout_ms);
std::string ReadFile(const std::string& path);
// Waits until `done` holds, looking every few milliseconds.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kLongWaitMs);

class Broker {
 public:
  Broker(std::string folder, std::string name = "broker")
      : folder_(std::move(folder)), name_(std::move(name)) {}
  ~Broker() { Stop(); }
  // Starts on `port` (0: a free one) with these extra configuration lines;
  // anonymous clients are let in unless told otherwise.
  bool Start(int port = 0, const std::string& extra = "", bool anonymous = true);
  bool Restart() { return Start(port_, extra_, anonymous_); }
  void Stop();
  // Stops and continues the broker's process (a broker that falls behind).
  void Signal(int signal);
  int port() const { return port_; }
  std::string Log() const { return ReadFile(folder_ + "/" + name_ + ".log"); }

 private:
  std::string folder_, name_, extra_;
  bool anonymous_ = true;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A simulated device listening on a port of its own; every connection gets
// a fresh device from the panel text (kept until the farm ends, so that the
// test can look at what each one received).
class FarmDevice {
 public:
  explicit FarmDevice(std::string panel);
  ~FarmDevice();
  int port() const { return port_; }
  std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  int connections();
  // The device of the newest connection; waits for connection number `n`.
  kvtdev::Device* Wait(int n = 1, int timeout_ms = kLongWaitMs);
  // Ends the newest connection (the device's end closes).
  void Drop();
  // Stops listening (connects are refused) and listens again.
  void Close();
  bool Reopen();

 private:
  void Accept();
  std::string panel_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kvtdev::Device*> devices_;
  bool stopping_ = false;
};

}  // namespace gwtest
