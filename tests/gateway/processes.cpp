#include "processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

pid_t Spawn(const std::vector<std::string>& args, const std::string& log,
            const std::vector<std::string>& env, int stdin_fd, int stdout_fd) {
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
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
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
    std::ofstream(config)
        << (::geteuid() == 0 ? "user root\n" : "") << "listener " << port_ << " 127.0.0.1\n"
        << "allow_anonymous " << (anonymous ? "true" : "false")
        << "\npersistence false\nmax_queued_messages 0\nlog_type error\nlog_type warning\n"
        << "log_type notice\nlog_dest stderr\n"
        << extra;
    pid_ = Spawn({"/usr/sbin/mosquitto", "-c", config}, folder_ + "/" + name_ + ".log");
    if (pid_ > 0 && WaitPortOpen(port_, 10000)) return true;
    Stop();
    if (port) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the old one lingers
  }
  return false;
}

void Broker::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

void Broker::Stop() {
  gwtest::Stop(pid_);
  pid_ = -1;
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
    kvtdev::Device* d =
        kvtdev::StartDeviceFromText(client, panel_, kvtdev::DeviceOptions{}, &error);
    if (!d) std::fprintf(stderr, "simulated device: %s\n", error.c_str());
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
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return static_cast<int>(devices_.size()) >= n; });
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

}  // namespace gwtest
