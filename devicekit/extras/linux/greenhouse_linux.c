/* The greenhouse panel on Linux, for trying the library without a board: it serves one
 * client at a time over TCP, or talks on a tty (a USB serial adapter, a paired rfcomm
 * device, a pseudo-terminal). The sensors are simulated: the temperature drifts between
 * 17 and 25 degrees, the humidity between 45 and 65 %.
 *
 *   devicekit-greenhouse [--listen [tcp:][HOST:]PORT | --serial /dev/ttyX[@BAUD]]
 *
 * Default --listen 127.0.0.1:5578 (port 0 picks a free port). A listen that fails says why
 * on standard error. It prints "listening on
 * HOST:PORT" or "serial DEVICE" on standard output when it is ready. */
#define _DEFAULT_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "greenhouse_panel.h"

static volatile sig_atomic_t stop;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static int write_all(void* ctx, const uint8_t* data, uint16_t n) {
  int fd = *(int*)ctx;
  while (n > 0) {
    ssize_t k = write(fd, data, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return -1;
    data += k;
    n = (uint16_t)(n - k);
  }
  return 0;
}

static uint64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* A triangle wave between lo and hi over `period` seconds. */
static int16_t drift(uint64_t seconds, int lo, int hi, unsigned period) {
  unsigned phase = (unsigned)(seconds % period), half = period / 2;
  unsigned up = phase < half ? phase : period - phase;
  return (int16_t)(lo + (int)((hi - lo) * up / half));
}

/* What the client sent, read ahead from fd without waiting; the library takes it a byte at
 * a time (dk_set_receiver), also while it writes a long reply. */
struct reader {
  int fd;
  int ended; /* the stream ended or failed */
  uint8_t buf[512];
  size_t pos, len;
};

static int read_byte(void* ctx) {
  struct reader* r = (struct reader*)ctx;
  if (r->pos == r->len) {
    struct pollfd p;
    ssize_t n;
    p.fd = r->fd;
    p.events = POLLIN;
    p.revents = 0;
    if (r->ended || poll(&p, 1, 0) <= 0) return -1;
    n = read(r->fd, r->buf, sizeof r->buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
    if (n <= 0) {
      r->ended = 1;
      return -1;
    }
    r->pos = 0;
    r->len = (size_t)n;
  }
  return r->buf[r->pos++];
}

/* Runs the device on fd until the stream ends; the seconds go on meanwhile. */
static void serve(int* fd, uint64_t* next_tick, uint64_t start) {
  struct reader reader;
  memset(&reader, 0, sizeof reader);
  reader.fd = *fd;
  gh_device.write_ctx = fd;
  dk_set_receiver(&gh_device, read_byte, &reader);
  while (!stop && !reader.ended) {
    uint64_t now = now_ms();
    struct pollfd p;
    int r;
    while (now >= *next_tick) {
      uint64_t s = (*next_tick - start) / 1000;
      gh_second(drift(s, 170, 250, 600), drift(s, 45, 65, 900));
      *next_tick += 1000;
    }
    p.fd = *fd;
    p.events = POLLIN;
    p.revents = 0;
    r = reader.pos < reader.len ? 1 : poll(&p, 1, (int)(*next_tick - now));
    if (r < 0 && errno != EINTR) return;
    if (r > 0) dk_poll(&gh_device);
  }
}

static int open_serial(const char* address) {
  char path[256];
  const char* at = strrchr(address, '@');
  long baud = 9600;
  speed_t speed = B9600;
  struct termios t;
  int fd;
  size_t n = at ? (size_t)(at - address) : strlen(address);
  if (n >= sizeof path) return -1;
  memcpy(path, address, n);
  path[n] = 0;
  if (at) baud = strtol(at + 1, NULL, 10);
  switch (baud) {
    case 9600:
      speed = B9600;
      break;
    case 19200:
      speed = B19200;
      break;
    case 38400:
      speed = B38400;
      break;
    case 57600:
      speed = B57600;
      break;
    case 115200:
      speed = B115200;
      break;
    default:
      return -1;
  }
  fd = open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

/* "[tcp:][HOST:]PORT", the spellings korvathene-device takes: HOST a name or an address
 * ("[...]" around an IPv6 one), 127.0.0.1 when left out; PORT 0 to 65535, 0 for any free
 * one. Fills host and port; 0 when the address is malformed. */
static int split_address(const char* address, char* host, size_t host_room, char* port) {
  const char* rest = strncmp(address, "tcp:", 4) == 0 ? address + 4 : address;
  const char* colon = strrchr(rest, ':');
  const char* digits = colon ? colon + 1 : rest;
  size_t n = colon ? (size_t)(colon - rest) : 0;
  size_t k = strlen(digits);
  if (k == 0 || k > 5 || strspn(digits, "0123456789") != k || strtol(digits, NULL, 10) > 65535)
    return 0;
  memcpy(port, digits, k + 1);
  if (!colon) {
    snprintf(host, host_room, "127.0.0.1");
    return 1;
  }
  if (n > 2 && rest[0] == '[' && rest[n - 1] == ']') {
    rest += 1;
    n -= 2;
  }
  if (n == 0 || n >= host_room) return 0;
  memcpy(host, rest, n);
  host[n] = 0;
  return 1;
}

/* The listening socket and its address as "HOST:PORT" in shown; -1 with the reason in why
 * (and 2 in *status for a malformed address, 1 when it cannot be used). */
static int open_listener(const char* address, char* shown, size_t room, char* why, size_t why_room,
                         int* status) {
  char host[256], port[6], name[64], serv[8];
  struct addrinfo hints, *res = NULL;
  struct sockaddr_storage a;
  socklen_t len = sizeof a;
  int fd, one = 1, rc, err;
  *status = 2;
  if (!split_address(address, host, sizeof host, port)) {
    snprintf(why, why_room, "expected [tcp:][HOST:]PORT with a port from 0 to 65535");
    return -1;
  }
  *status = 1;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  rc = getaddrinfo(host, port, &hints, &res);
  if (rc != 0 || !res) {
    snprintf(why, why_room, "%s: %s", host, gai_strerror(rc));
    return -1;
  }
  fd = socket(res->ai_family, SOCK_STREAM, 0);
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
    err = errno;
    freeaddrinfo(res);
    if (fd >= 0) close(fd);
    snprintf(why, why_room, "%s%s%s%s", strerror(err),
             err == EADDRINUSE ? " (another program listens on port " : "",
             err == EADDRINUSE ? port : "", err == EADDRINUSE ? ")" : "");
    if (err == EADDRNOTAVAIL) {
      size_t used = strlen(why);
      snprintf(why + used, why_room - used, " (%s is not an address of this machine)", host);
    }
    return -1;
  }
  freeaddrinfo(res);
  if (getnameinfo((struct sockaddr*)&a, len, name, sizeof name, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    snprintf(name, sizeof name, "?");
    snprintf(serv, sizeof serv, "?");
  }
  snprintf(shown, room, a.ss_family == AF_INET6 ? "[%s]:%s" : "%s:%s", name, serv);
  return fd;
}

static void usage(FILE* to) {
  fprintf(to,
          "usage: devicekit-greenhouse [--listen [tcp:][HOST:]PORT | --serial /dev/ttyX[@BAUD]]\n"
          "Serves the greenhouse example panel to one client at a time.\n"
          "Default: --listen 127.0.0.1:5578 (binds only the address given; port 0: any free "
          "one).\n");
}

int main(int argc, char** argv) {
  const char* listen_at = "127.0.0.1:5578";
  const char* serial = NULL;
  uint64_t start = now_ms(), next_tick = start;
  int fd = -1;
  struct sigaction sa;

  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  } else if (argc == 3 && strcmp(argv[1], "--listen") == 0) {
    listen_at = argv[2];
  } else if (argc == 3 && strcmp(argv[1], "--serial") == 0) {
    serial = argv[2];
  } else if (argc != 1) {
    usage(stderr);
    return 2;
  }
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  signal(SIGPIPE, SIG_IGN);
  gh_begin(write_all, &fd);

  if (serial) {
    errno = 0; /* stays 0 when the spelling, not the line, is at fault */
    fd = open_serial(serial);
    if (fd < 0) {
      fprintf(stderr, "devicekit-greenhouse: cannot open %s: %s\n", serial,
              errno ? strerror(errno) : "expected DEVICE[@BAUD] with BAUD 9600 to 115200");
      return errno ? 1 : 2;
    }
    printf("serial %s\n", serial);
    fflush(stdout);
    serve(&fd, &next_tick, start);
    close(fd);
    return 0;
  } else {
    char shown[96], why[512];
    int status = 1;
    int listener = open_listener(listen_at, shown, sizeof shown, why, sizeof why, &status);
    if (listener < 0) {
      fprintf(stderr, "devicekit-greenhouse: cannot listen on %s: %s\n", listen_at, why);
      return status;
    }
    printf("listening on %s\n", shown);
    fflush(stdout);
    while (!stop) {
      fd = accept(listener, NULL, NULL);
      if (fd < 0) {
        if (errno == EINTR) continue;
        break;
      }
      serve(&fd, &next_tick, start);
      close(fd);
      fd = -1;
      /* The next client starts with a hello; until then nothing is sent. */
      dk_disconnected(&gh_device);
    }
    close(listener);
  }
  return 0;
}
