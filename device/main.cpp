// korvathene-device: a simulated remote device on a TCP port or a serial line.
//
//   korvathene-device PANEL.json [--listen tcp:[HOST:]PORT | --serial DEV[@BAUD]] [--quiet]
//   korvathene-device PANEL.json --check
//
// TCP serves one client at a time, each connection with the panel as the file gives it.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device.h"

namespace {

constexpr const char* kDefaultListen = "tcp:127.0.0.1:5577";

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: korvathene-device PANEL.json [--listen tcp:[HOST:]PORT | --serial "
               "DEV[@BAUD]] [--quiet]\n"
               "       korvathene-device PANEL.json --check\n"
               "Default: --listen %s (binds only the address given).\n",
               kDefaultListen);
}

// Runs one device on fd until the connection ends or a signal asks to stop.
void Serve(int fd, const std::string& panel, const kvtdev::DeviceOptions& options) {
  std::string error;
  kvtdev::Device* d = kvtdev::StartDeviceFromFile(fd, panel, options, &error);
  if (!d) {
    std::fprintf(stderr, "korvathene-device: %s\n", error.c_str());
    return;
  }
  while (!g_stop && kvtdev::WaitForEnd(d, 200) != kvtdev::kDevOk) {
  }
  kvtdev::StopDevice(d);
}

int ListenTcp(const std::string& spec, const std::string& panel,
              const kvtdev::DeviceOptions& options) {
  std::string rest = spec.substr(4);
  std::string host = "127.0.0.1", port = rest;
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (port.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    std::fprintf(stderr, "korvathene-device: bad --listen address \"%s\"\n", spec.c_str());
    return 2;
  }
  int s = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (s >= 0) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (s < 0 || ::bind(s, res->ai_addr, res->ai_addrlen) != 0 || ::listen(s, 1) != 0) {
    std::fprintf(stderr, "korvathene-device: cannot listen on %s: %s\n", spec.c_str(),
                 std::strerror(errno));
    freeaddrinfo(res);
    if (s >= 0) ::close(s);
    return 1;
  }
  freeaddrinfo(res);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  char name[INET6_ADDRSTRLEN] = "?";
  unsigned bound_port = 0;
  if (bound.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    inet_ntop(AF_INET, &a->sin_addr, name, sizeof name);
    bound_port = ntohs(a->sin_port);
  } else if (bound.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    inet_ntop(AF_INET6, &a->sin6_addr, name, sizeof name);
    bound_port = ntohs(a->sin6_port);
  }
  std::printf("korvathene-device: listening on tcp:%s:%u\n", name, bound_port);
  std::fflush(stdout);
  while (!g_stop) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (options.log) std::fprintf(stderr, "korvathene-device: client connected\n");
    Serve(c, panel, options);
    if (options.log) std::fprintf(stderr, "korvathene-device: client gone\n");
  }
  ::close(s);
  return 0;
}

speed_t BaudOf(long baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return 0;
  }
}

int RunSerial(const std::string& spec, const std::string& panel,
              const kvtdev::DeviceOptions& options) {
  std::string path = spec;
  long baud = 115200;
  size_t at = spec.rfind('@');
  if (at != std::string::npos) {
    path = spec.substr(0, at);
    baud = std::strtol(spec.c_str() + at + 1, nullptr, 10);
  }
  speed_t speed = BaudOf(baud);
  if (path.empty() || speed == 0) {
    std::fprintf(stderr, "korvathene-device: bad --serial \"%s\"\n", spec.c_str());
    return 2;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "korvathene-device: cannot open %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  std::printf("korvathene-device: serving on %s at %ld baud\n", path.c_str(), baud);
  std::fflush(stdout);
  Serve(fd, panel, options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string panel, listen, serial;
  bool check = false;
  kvtdev::DeviceOptions options;
  options.log = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--listen" || a == "--serial") && i + 1 < argc) {
      (a == "--listen" ? listen : serial) = argv[++i];
    } else if (a == "--quiet") {
      options.log = false;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (!a.empty() && a[0] != '-' && panel.empty()) {
      panel = a;
    } else {
      std::fprintf(stderr, "korvathene-device: unexpected argument \"%s\"\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (panel.empty() || (!listen.empty() && !serial.empty())) {
    Usage(stderr);
    return 2;
  }
  std::string error;
  if (kvtdev::CheckPanelFile(panel, &error) != kvtdev::kDevOk) {
    std::fprintf(stderr, "korvathene-device: %s\n", error.c_str());
    return 2;
  }
  if (check) {
    std::printf("%s: ok\n", panel.c_str());
    return 0;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  if (!serial.empty()) return RunSerial(serial, panel, options);
  if (listen.empty()) listen = kDefaultListen;
  if (listen.rfind("tcp:", 0) != 0) {
    std::fprintf(stderr, "korvathene-device: --listen needs tcp:[HOST:]PORT\n");
    return 2;
  }
  return ListenTcp(listen, panel, options);
}
