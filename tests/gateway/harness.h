// What the gateway's end-to-end tests run: Debian's mosquitto on a free port
// with a configuration the test writes, the korvathene-gateway program, the
// Home Assistant stand-in (python3-paho-mqtt) and simulated devices, each on
// a TCP port of its own, served in this process so that a test can push
// values and see what the device received.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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
// A fresh folder for the running test.
std::string TestFolder();
// Waits until `done` holds, looking every few milliseconds.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kLongWaitMs);

class Broker {
 public:
  Broker(std::string folder, std::string name = "broker") : folder_(std::move(folder)), name_(std::move(name)) {}
  ~Broker() { Stop(); }
  // Starts on `port` (0: a free one) with these extra configuration lines;
  // anonymous clients are let in unless told otherwise.
  bool Start(int port = 0, const std::string& extra = "", bool anonymous = true);
  bool Restart() { return Start(port_, extra_, anonymous_); }
  void Stop();
  int port() const { return port_; }
  std::string Log() const { return ReadFile(folder_ + "/" + name_ + ".log"); }

 private:
  std::string folder_, name_, extra_;
  bool anonymous_ = true;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One message (or event) the stand-in saw.
struct Seen {
  std::string ev;  // "msg", "discovery", "connected"
  std::string topic;
  std::string payload;
  bool retain = false;
  nlohmann::json raw;
  Clock::time_point at;
};

class HomeAssistant {
 public:
  ~HomeAssistant() { Stop(); }
  bool Start(int port, const std::vector<std::string>& subscribe, const std::string& log);
  void Stop();
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);
  void PublishHex(const std::string& topic, const std::string& hex);
  // The first event at or after index `from` that `match` takes.
  std::optional<Seen> WaitFor(const std::function<bool(const Seen&)>& match, size_t from = 0,
                              int timeout_ms = kLongWaitMs);
  std::optional<Seen> WaitForMessage(const std::string& topic, const std::string& payload, size_t from = 0,
                                     int timeout_ms = kLongWaitMs);
  // The newest payload seen on the topic, if any.
  std::optional<std::string> Last(const std::string& topic);
  std::vector<Seen> All();
  size_t Count();

 private:
  void Read();
  void Send(const nlohmann::json& command);
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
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

class Gateway {
 public:
  explicit Gateway(std::string folder) : folder_(std::move(folder)) {}
  // Fails the test when a sanitizer reported on the gateway.
  ~Gateway();
  // Writes the configuration (mode 0600) and starts the program on it.
  bool Start(const std::string& config, const std::vector<std::string>& env = {});
  void WriteConfig(const std::string& config);
  void Signal(int signal);
  bool WaitExit(int timeout_ms, int* status);
  void Kill();
  std::string Log() const { return ReadFile(folder_ + "/gateway.log"); }
  bool WaitForLog(const std::string& text, int timeout_ms = kLongWaitMs);
  std::string config_path() const { return folder_ + "/gateway.conf"; }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

// A configuration for one broker and these devices ("NAME = ADDRESS" lines).
std::string GatewayConfigText(int broker_port, const std::vector<std::string>& devices,
                              const std::string& extra_gateway = "", const std::string& extra_broker = "");

}  // namespace gwtest
