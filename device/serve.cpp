#include "serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvtdev {
namespace {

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

std::string BoundName(int s) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return "?";
  char name[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (bound.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    inet_ntop(AF_INET, &a->sin_addr, name, sizeof name);
    port = ntohs(a->sin_port);
    return std::string(name) + ":" + std::to_string(port);
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
  inet_ntop(AF_INET6, &a->sin6_addr, name, sizeof name);
  port = ntohs(a->sin6_port);
  return "[" + std::string(name) + "]:" + std::to_string(port);
}

// "[tcp:][HOST:]PORT" into the host (127.0.0.1 when left out, without the brackets of an
// IPv6 address) and the port; false when the port is not a number from 0 to 65535.
bool SplitListenAddress(const std::string& spec, std::string* host, std::string* port) {
  std::string rest = spec.rfind("tcp:", 0) == 0 ? spec.substr(4) : spec;
  *host = "127.0.0.1";
  *port = rest;
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    *host = rest.substr(0, colon);
    *port = rest.substr(colon + 1);
  }
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  if (host->empty() || port->empty() || port->size() > 5 ||
      port->find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return std::stol(*port) <= 65535;
}

// Why bind or listen failed, with what to do for the common causes.
std::string ListenErrorText(int err, const std::string& host, const std::string& port) {
  std::string text = std::strerror(err);
  if (err == EADDRINUSE) text += " (another program listens on port " + port + ")";
  if (err == EADDRNOTAVAIL) text += " (" + host + " is not an address of this machine)";
  if (err == EACCES && port != "0" && std::stol(port) < 1024) {
    text += " (ports below 1024 need root)";
  }
  return text;
}

}  // namespace

int OpenTcpListener(const std::string& spec, int* fd, std::string* bound, std::string* error) {
  std::string host, port;
  if (!SplitListenAddress(spec, &host, &port)) {
    *error =
        "cannot listen on " + spec + ": expected [tcp:][HOST:]PORT with a port from 0 to 65535";
    return kDevBadArgument;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0 || !res) {
    *error = "cannot listen on " + spec + ": " + host + ": " + gai_strerror(rc);
    return kDevSendFailed;
  }
  int s = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (s >= 0) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = s >= 0 && ::bind(s, res->ai_addr, res->ai_addrlen) == 0 && ::listen(s, 1) == 0;
  int err = errno;
  freeaddrinfo(res);
  if (!ok) {
    *error = "cannot listen on " + spec + ": " + ListenErrorText(err, host, port);
    if (s >= 0) ::close(s);
    return kDevSendFailed;
  }
  *fd = s;
  *bound = BoundName(s);
  return kDevOk;
}

void ServeOne(int fd, const std::string& panel_path, const DeviceOptions& options,
              const std::function<bool()>& stop) {
  std::string error;
  Device* d = StartDeviceFromFile(fd, panel_path, options, &error);
  if (!d) {
    std::fprintf(stderr, "korvathene-device: %s\n", error.c_str());
    return;
  }
  while (!stop() && WaitForEnd(d, 200) != kDevOk) {
  }
  StopDevice(d);
}

void ServeTcp(int listen_fd, const std::string& panel_path, const DeviceOptions& options,
              const std::function<bool()>& stop) {
  while (!stop()) {
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (options.log) std::fprintf(stderr, "korvathene-device: client connected\n");
    ServeOne(c, panel_path, options, stop);
    if (options.log) std::fprintf(stderr, "korvathene-device: client gone\n");
  }
  ::close(listen_fd);
}

int OpenSerialLine(const std::string& spec, int* fd, std::string* error) {
  std::string path = spec;
  long baud = 115200;
  size_t at = spec.rfind('@');
  if (at != std::string::npos) {
    path = spec.substr(0, at);
    baud = std::strtol(spec.c_str() + at + 1, nullptr, 10);
  }
  speed_t speed = BaudOf(baud);
  if (path.empty() || speed == 0) {
    *error = "bad serial line \"" + spec + "\"";
    return kDevBadArgument;
  }
  int f = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (f < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return kDevSendFailed;
  }
  termios t{};
  if (::tcgetattr(f, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(f, TCSANOW, &t);
  }
  *fd = f;
  return kDevOk;
}

}  // namespace kvtdev
