// TCP links: a stream connected to HOST:PORT, as given in the device file or
// on the command line.
#pragma once

#include <cstdint>
#include <string>

// Resolves `host` and connects to the first address that answers within
// `timeout_ms`. The connected descriptor (TCP_NODELAY, close-on-exec) in *fd,
// or an errno value (ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH for a name that
// does not resolve, ...).
[[nodiscard]] int TcpConnect(const std::string& host, uint16_t port, int timeout_ms, int* fd);

// Two connected local stream sockets (close-on-exec), for a device that runs
// in this process: 0 or an errno value.
[[nodiscard]] int OpenSocketPair(int* client_fd, int* device_fd);

// The sockets layer: started once before any link is made (a write to a
// closed peer must fail with an error, never end the program) and stopped at
// exit. Start returns 0 or an errno value.
[[nodiscard]] int StartSocketsLayer();
void StopSocketsLayer();
