#include "platform/io/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Non-blocking connect bounded by the time-out, then back to blocking mode.
int ConnectOne(const addrinfo* address, int timeout_ms, int* fd) {
  int s = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 address->ai_protocol);
  if (s < 0) return errno;
  int error = 0;
  if (connect(s, address->ai_addr, address->ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd wait = {s, POLLOUT, 0};
      int ready;
      while ((ready = poll(&wait, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      socklen_t size = sizeof(error);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    close(s);
    return error;
  }
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  *fd = s;
  return 0;
}

}  // namespace

int TcpConnect(const std::string& host, uint16_t port, int timeout_ms, int* fd) {
  *fd = -1;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) {
    return EHOSTUNREACH;
  }
  int error = EHOSTUNREACH;
  for (const addrinfo* a = addresses; a; a = a->ai_next) {
    error = ConnectOne(a, timeout_ms, fd);
    if (error == 0) break;
  }
  freeaddrinfo(addresses);
  return error;
}

int OpenSocketPair(int* client_fd, int* device_fd) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno;
  *client_fd = fds[0];
  *device_fd = fds[1];
  return 0;
}

int StartSocketsLayer() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0 ? 0 : errno;
}

void StopSocketsLayer() {}
