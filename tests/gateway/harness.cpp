#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace gwtest {

namespace {

constexpr int kPollMs = 5;

int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::string& log, const std::vector<std::string>& env,
            int stdin_fd, int stdout_fd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  for (const std::string& e : env) environment.push_back(e);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // A signal mask and dispositions of this program are not handed down.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

bool WaitExit(pid_t pid, int timeout_ms, int* status) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int s = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == pid) {
      if (status) *status = s;
      return true;
    }
    if (r < 0 || Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

void Stop(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  if (!WaitExit(pid, 10000)) {
    ::kill(pid, SIGKILL);
    WaitExit(pid, 10000);
  }
}

int FreePort() {
  int fd = Listen(0);
  int port = BoundPort(fd);
  ::close(fd);
  return port;
}

bool WaitPortOpen(int port, int timeout_ms) {
  return WaitUntil(
      [port] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
      },
      timeout_ms);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string TestFolder() {
  std::string folder = testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

// ---- the broker ----

bool Broker::Start(int port, const std::string& extra, bool anonymous) {
  Stop();
  extra_ = extra;
  anonymous_ = anonymous;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = port ? port : FreePort();
    const std::string config = folder_ + "/" + name_ + ".conf";
    // As root, mosquitto would read its files as the user mosquitto.
    std::ofstream(config) << (::geteuid() == 0 ? "user root\n" : "") << "listener " << port_ << " 127.0.0.1\n"
                          << "allow_anonymous " << (anonymous ? "true" : "false")
                          << "\npersistence false\nlog_type error\nlog_type warning\n"
                          << "log_type notice\nlog_dest stderr\n"
                          << extra;
    pid_ = Spawn({"/usr/sbin/mosquitto", "-c", config}, folder_ + "/" + name_ + ".log");
    if (pid_ > 0 && WaitPortOpen(port_, 10000)) return true;
    Stop();
    if (port) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the old one lingers
  }
  return false;
}

void Broker::Stop() {
  gwtest::Stop(pid_);
  pid_ = -1;
}

// ---- the Home Assistant stand-in ----

bool HomeAssistant::Start(int port, const std::vector<std::string>& subscribe, const std::string& log) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {"/usr/bin/python3", KVT_HA_STANDIN, "--port", std::to_string(port)};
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

std::optional<Seen> HomeAssistant::WaitFor(const std::function<bool(const Seen&)>& match, size_t from,
                                           int timeout_ms) {
  std::unique_lock lock(mutex_);
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t next = from;
  for (;;) {
    for (; next < seen_.size(); ++next) {
      if (match(seen_[next])) return seen_[next];
    }
    if (changed_.wait_until(lock, until) == std::cv_status::timeout && next == seen_.size()) return std::nullopt;
  }
}

std::optional<Seen> HomeAssistant::WaitForMessage(const std::string& topic, const std::string& payload,
                                                  size_t from, int timeout_ms) {
  return WaitFor([&](const Seen& s) { return s.ev == "msg" && s.topic == topic && s.payload == payload; }, from,
                 timeout_ms);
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

// ---- devices ----

FarmDevice::FarmDevice(std::string panel) : panel_(std::move(panel)) {
  listen_fd_ = Listen(0);
  port_ = BoundPort(listen_fd_);
  acceptor_ = std::thread([this] { Accept(); });
}

FarmDevice::~FarmDevice() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Close();
  if (acceptor_.joinable()) acceptor_.join();
  for (kvtdev::Device* d : devices_) kvtdev::StopDevice(d);
}

void FarmDevice::Accept() {
  for (;;) {
    int fd;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || listen_fd_ >= 0; });
      if (stopping_) return;
      fd = listen_fd_;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string error;
    kvtdev::Device* d = kvtdev::StartDeviceFromText(client, panel_, kvtdev::DeviceOptions{}, &error);
    EXPECT_NE(d, nullptr) << error;
    std::lock_guard lock(mutex_);
    if (d) devices_.push_back(d);
    changed_.notify_all();
  }
}

int FarmDevice::connections() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(devices_.size());
}

kvtdev::Device* FarmDevice::Wait(int n, int timeout_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return static_cast<int>(devices_.size()) >= n; });
  return static_cast<int>(devices_.size()) >= n ? devices_.back() : nullptr;
}

void FarmDevice::Drop() {
  std::lock_guard lock(mutex_);
  if (devices_.empty()) return;
  kvtdev::StopDevice(devices_.back());
  devices_.back() = nullptr;
}

void FarmDevice::Close() {
  std::lock_guard lock(mutex_);
  // Shut down first: the acceptor's poll holds the socket open until it wakes.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR), ::close(listen_fd_);
  listen_fd_ = -1;
  changed_.notify_all();
}

bool FarmDevice::Reopen() {
  int fd = -1;
  WaitUntil([&] { return (fd = Listen(port_)) >= 0; }, 5000);
  std::lock_guard lock(mutex_);
  listen_fd_ = fd;
  changed_.notify_all();
  return listen_fd_ >= 0;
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
                     "device_keep_alive = 1\nreconnect_first = 1\nreconnect_last = 2\n" + extra_gateway +
                     "[devices]\n";
  for (const std::string& d : devices) text += d + "\n";
  return text;
}

}  // namespace gwtest
