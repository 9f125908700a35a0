#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace gwtest {

std::string TestFolder() {
  std::string folder =
      testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// ---- the Home Assistant stand-in ----

bool HomeAssistant::Start(int port, const std::vector<std::string>& subscribe,
                          const std::string& log) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {"/usr/bin/python3", KVT_HA_STANDIN, "--port",
                                   std::to_string(port)};
  for (const std::string& s : subscribe) {
    args.push_back("--subscribe");
    args.push_back(s);
  }
  pid_ = Spawn(args, log, {}, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
  reader_ = std::thread([this] { Read(); });
  return pid_ > 0 && WaitFor([](const Seen& s) { return s.ev == "connected"; }).has_value();
}

void HomeAssistant::Stop() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
  if (pid_ > 0) gwtest::Stop(pid_);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  if (from_ >= 0) ::close(from_);
  from_ = -1;
}

void HomeAssistant::Read() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from_, buffer, sizeof buffer);
    if (n <= 0) return;
    Clock::time_point at = Clock::now();
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      nlohmann::json j = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (j.is_discarded()) continue;
      Seen s;
      s.ev = j.value("ev", "");
      s.topic = j.value("t", "");
      s.payload = j.value("p", "");
      s.retain = j.value("r", false);
      s.raw = j;
      s.at = at;
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(s));
      changed_.notify_all();
    }
  }
}

void HomeAssistant::Send(const nlohmann::json& command) {
  std::string line = command.dump() + "\n";
  ASSERT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

void HomeAssistant::Publish(const std::string& topic, const std::string& payload, bool retain) {
  Send({{"op", "pub"}, {"t", topic}, {"p", payload}, {"r", retain}});
}

void HomeAssistant::PublishHex(const std::string& topic, const std::string& hex) {
  Send({{"op", "pub"}, {"t", topic}, {"hex", hex}});
}

std::optional<Seen> HomeAssistant::WaitFor(const std::function<bool(const Seen&)>& match,
                                           size_t from, int timeout_ms) {
  std::unique_lock lock(mutex_);
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t next = from;
  for (;;) {
    for (; next < seen_.size(); ++next) {
      if (match(seen_[next])) return seen_[next];
    }
    if (changed_.wait_until(lock, until) == std::cv_status::timeout && next == seen_.size())
      return std::nullopt;
  }
}

std::optional<Seen> HomeAssistant::WaitForMessage(const std::string& topic,
                                                  const std::string& payload, size_t from,
                                                  int timeout_ms) {
  return WaitFor(
      [&](const Seen& s) { return s.ev == "msg" && s.topic == topic && s.payload == payload; },
      from, timeout_ms);
}

std::optional<std::string> HomeAssistant::Last(const std::string& topic) {
  std::lock_guard lock(mutex_);
  for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
    if (it->ev == "msg" && it->topic == topic) return it->payload;
  }
  return std::nullopt;
}

std::vector<Seen> HomeAssistant::All() {
  std::lock_guard lock(mutex_);
  return seen_;
}

size_t HomeAssistant::Count() {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

// ---- the gateway ----

Gateway::~Gateway() {
  Kill();
  const std::string log = Log();
  for (const char* report : {"Sanitizer", "runtime error:"}) {
    if (log.find(report) != std::string::npos) ADD_FAILURE() << "the gateway's log:\n" << log;
  }
}

void Gateway::WriteConfig(const std::string& config) {
  std::ofstream(config_path()) << config;
  ::chmod(config_path().c_str(), 0600);
}

bool Gateway::Start(const std::string& config, const std::vector<std::string>& env) {
  WriteConfig(config);
  pid_ = Spawn({KVT_GATEWAY_PROGRAM, "--config", config_path()}, folder_ + "/gateway.log", env);
  return pid_ > 0;
}

void Gateway::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool Gateway::WaitExit(int timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  bool ended = gwtest::WaitExit(pid_, timeout_ms, status);
  if (ended) pid_ = -1;
  return ended;
}

void Gateway::Kill() {
  gwtest::Stop(pid_, SIGKILL);
  pid_ = -1;
}

bool Gateway::WaitForLog(const std::string& text, int timeout_ms) {
  return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeout_ms);
}

std::string GatewayConfigText(int broker_port, const std::vector<std::string>& devices,
                              const std::string& extra_gateway, const std::string& extra_broker) {
  const bool own_id = extra_broker.find("client_id") != std::string::npos;
  std::string text = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker_port) + "\n" +
                     (own_id ? "" : "client_id = gw-test\n") + "keep_alive = 5\n" + extra_broker +
                     "[gateway]\nstate_dir = " + testing::TempDir() + "gateway-state\n" +
                     "device_keep_alive = 1\nreconnect_first = 1\nreconnect_last = 2\n" +
                     extra_gateway + "[devices]\n";
  for (const std::string& d : devices) text += d + "\n";
  return text;
}

}  // namespace gwtest
