// The simulated device reading an arbitrary byte stream as what the client
// sends: it must neither crash nor hang, whatever arrives. The device plays
// the demo panel (every kind of control) on the manual clock; the input is
// written to the client end, which is then shut for writing, and the device
// must see the end of the stream.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device.h"

namespace {

// Reads whatever the device sent so that its writes never block.
void Drain(int fd) {
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  kvtdev::DeviceOptions options;
  options.manual_clock = true;
  std::string error;
  kvtdev::Device* device =
      kvtdev::StartDeviceFromFile(pair[1], kvtdev::DemoPanelPath(), options, &error);
  if (device == nullptr) {
    std::fprintf(stderr, "demo panel did not start: %s\n", error.c_str());
    std::abort();
  }
  int client = pair[0];
  size_t done = 0;
  for (int round = 0; round < 100000 && done < size; ++round) {
    ssize_t n = send(client, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) done += static_cast<size_t>(n);
    Drain(client);
    if (n <= 0) {
      if (kvtdev::DeviceEnded(device)) break;
      pollfd p{client, POLLIN | POLLOUT, 0};
      poll(&p, 1, 1);
    }
  }
  shutdown(client, SHUT_WR);
  // Ten seconds of real time without the device seeing the end is a hang.
  for (int waited = 0; !kvtdev::DeviceEnded(device); ++waited) {
    if (waited > 10000) {
      std::fprintf(stderr, "the device did not see the end of the stream\n");
      std::abort();
    }
    Drain(client);
    pollfd p{client, POLLIN, 0};
    poll(&p, 1, 1);
  }
  kvtdev::StopDevice(device);
  close(client);
  return 0;
}
