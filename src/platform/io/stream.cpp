#include "platform/io/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

struct ByteStream {
  int fd = -1;
  bool socket = false;
  std::atomic<bool> closed{false};
  ~ByteStream() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// A tty write to a hung-up line raises SIGPIPE; ignore it once for the
// process. Sockets use MSG_NOSIGNAL instead.
void IgnoreSigpipeOnce() {
  static const bool done = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

std::shared_ptr<ByteStream> MakeFdStream(int fd) {
  if (fd < 0) return nullptr;
  auto stream = std::make_shared<ByteStream>();
  stream->fd = fd;
  struct stat info {};
  stream->socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  if (!stream->socket) IgnoreSigpipeOnce();
  return stream;
}

bool IsConnectedSocket(int fd, int type) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  int value = 0;
  socklen_t size = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != type) return false;
  size = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size) != 0 || value != 0) return false;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof(peer);
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

bool MakeStreamPair(std::shared_ptr<ByteStream>* a, std::shared_ptr<ByteStream>* b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  *a = MakeFdStream(fds[0]);
  *b = MakeFdStream(fds[1]);
  return true;
}

long StreamRead(ByteStream& stream, void* buffer, size_t n) {
  for (;;) {
    if (stream.closed) return -1;
    ssize_t got = ::read(stream.fd, buffer, n);
    if (got >= 0) return stream.closed && got == 0 ? -1 : static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

int StreamWrite(ByteStream& stream, const void* buffer, size_t n) {
  const char* p = static_cast<const char*>(buffer);
  while (n > 0) {
    if (stream.closed) return -1;
    ssize_t put = stream.socket ? ::send(stream.fd, p, n, MSG_NOSIGNAL) : ::write(stream.fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return 0;
}

void CloseStream(ByteStream& stream) {
  if (stream.closed.exchange(true)) return;
  if (stream.socket) ::shutdown(stream.fd, SHUT_RDWR);
}

bool IsStreamClosed(const ByteStream& stream) {
  return stream.closed;
}

int StreamFd(const ByteStream& stream) {
  return stream.closed ? -1 : stream.fd;
}

long StreamWriteSome(ByteStream& stream, const void* buffer, size_t n) {
  for (;;) {
    if (stream.closed) return -1;
    ssize_t put;
    if (stream.socket) {
      put = ::send(stream.fd, buffer, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      // A tty has no per-call non-blocking write: write only once it is ready.
      pollfd ready{stream.fd, POLLOUT, 0};
      int polled = ::poll(&ready, 1, 0);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0 || (ready.revents & (POLLERR | POLLNVAL))) return -1;
      if (polled == 0) return 0;
      put = ::write(stream.fd, buffer, n);
    }
    if (put >= 0) return static_cast<long>(put);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int StreamWaitWritable(ByteStream& stream, int timeout_ms) {
  for (;;) {
    if (stream.closed) return -1;
    pollfd ready{stream.fd, POLLOUT, 0};
    int polled = ::poll(&ready, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0 || (ready.revents & (POLLERR | POLLNVAL))) return -1;
    if (stream.closed) return -1;
    return polled > 0 ? 1 : 0;
  }
}
