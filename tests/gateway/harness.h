// What the gateway's end-to-end tests run beside processes.h: the
// korvathene-gateway program and the Home Assistant stand-in
// (python3-paho-mqtt).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "processes.h"

namespace gwtest {

// A fresh folder for the running test.
std::string TestFolder();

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
  std::optional<Seen> WaitForMessage(const std::string& topic, const std::string& payload,
                                     size_t from = 0, int timeout_ms = kLongWaitMs);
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
                              const std::string& extra_gateway = "",
                              const std::string& extra_broker = "");

}  // namespace gwtest
