// Serving a panel file to clients that connect over TCP or a serial line: the part of
// korvathene-device that is not the command line.
#pragma once

#include <functional>
#include <string>

#include "device.h"

namespace kvtdev {

// Opens a listening socket for "[tcp:][HOST:]PORT" (HOST defaults to 127.0.0.1, "[...]"
// around an IPv6 address; port 0 takes any free one) bound to that address only. 0 with
// *fd and *bound ("HOST:PORT"), else kDevBadArgument (a malformed address) or
// kDevSendFailed (the host is unknown, or binding failed) with *error saying why.
int OpenTcpListener(const std::string& spec, int* fd, std::string* bound, std::string* error);

// Accepts one client at a time and runs the panel for it, until stop() returns true
// (asked a few times a second). Closes listen_fd at the end.
void ServeTcp(int listen_fd, const std::string& panel_path, const DeviceOptions& options,
              const std::function<bool()>& stop);

// Opens "DEV[@BAUD]" as a raw serial line. 0 with *fd, else an error with *error.
int OpenSerialLine(const std::string& spec, int* fd, std::string* error);

// Runs the panel on an open descriptor until the connection ends or stop() returns true.
void ServeOne(int fd, const std::string& panel_path, const DeviceOptions& options,
              const std::function<bool()>& stop);

}  // namespace kvtdev
