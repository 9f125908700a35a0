// korvathene-device: a simulated remote device on a TCP port or a serial line.
//
//   korvathene-device PANEL.json [--listen [tcp:][HOST:]PORT | --serial DEV[@BAUD] | --fd N]
//                     [--quiet]
//   korvathene-device PANEL.json --check
//
// TCP serves one client at a time, each connection with the panel as the file gives it.
// --fd serves one client on an inherited connected descriptor (a socket pair end handed
// over by whoever started the device, such as a test's Bluetooth stand-in).
#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device.h"
#include "serve.h"

namespace {

constexpr const char* kDefaultListen = "tcp:127.0.0.1:5577";

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

void Usage(FILE* to) {
  std::fprintf(
      to,
      "usage: korvathene-device PANEL.json [--listen [tcp:][HOST:]PORT | --serial "
      "DEV[@BAUD] | --fd N] [--quiet]\n"
      "       korvathene-device PANEL.json --check\n"
      "Play the remote device that a panel file describes, for the korvathene client.\n"
      "\n"
      "  --listen [tcp:][HOST:]PORT  serve TCP clients one at a time on that address only\n"
      "                              (default %s; HOST 127.0.0.1, PORT 0: any free port)\n"
      "  --serial DEV[@BAUD]         serve a serial line, raw 8N1 (default 115200 baud)\n"
      "  --fd N                      serve one client on the inherited connected descriptor N\n"
      "  --quiet                     do not print a line per event on standard error\n"
      "  --check                     check the panel file and exit\n"
      "  -h, --help                  show this help and exit\n",
      kDefaultListen);
}

}  // namespace

int main(int argc, char** argv) {
  std::string panel, listen, serial, inherited;
  bool check = false;
  kvtdev::DeviceOptions options;
  options.log = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--listen" || a == "--serial") && i + 1 < argc) {
      (a == "--listen" ? listen : serial) = argv[++i];
    } else if (a == "--fd" && i + 1 < argc) {
      inherited = argv[++i];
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
  if (panel.empty() || (!listen.empty() + !serial.empty() + !inherited.empty()) > 1) {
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
  auto stop = [] { return g_stop != 0; };
  int fd = -1;
  if (!inherited.empty()) {
    char* end = nullptr;
    long number = std::strtol(inherited.c_str(), &end, 10);
    if (end == inherited.c_str() || *end != '\0' || number < 0 || number > 1 << 20 ||
        ::fcntl(static_cast<int>(number), F_GETFD) < 0) {
      std::fprintf(stderr, "korvathene-device: --fd %s: not an open descriptor\n",
                   inherited.c_str());
      return 2;
    }
    kvtdev::ServeOne(static_cast<int>(number), panel, options, stop);
    return 0;
  }
  if (!serial.empty()) {
    int rc = kvtdev::OpenSerialLine(serial, &fd, &error);
    if (rc != kvtdev::kDevOk) {
      std::fprintf(stderr, "korvathene-device: %s\n", error.c_str());
      return rc == kvtdev::kDevBadArgument ? 2 : 1;
    }
    std::printf("korvathene-device: serving on %s\n", serial.c_str());
    std::fflush(stdout);
    kvtdev::ServeOne(fd, panel, options, stop);
    return 0;
  }
  std::string bound;
  int rc = kvtdev::OpenTcpListener(listen.empty() ? kDefaultListen : listen, &fd, &bound, &error);
  if (rc != kvtdev::kDevOk) {
    std::fprintf(stderr, "korvathene-device: %s\n", error.c_str());
    return rc == kvtdev::kDevBadArgument ? 2 : 1;
  }
  std::printf("korvathene-device: listening on tcp:%s\n", bound.c_str());
  std::fflush(stdout);
  kvtdev::ServeTcp(fd, panel, options, stop);
  return 0;
}
