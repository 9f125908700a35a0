// Serial links: a tty (a USB adapter, or an `rfcomm bind` device) set to raw
// 8N1 at the given speed.
#pragma once

#include <string>

constexpr int kDefaultBaud = 115200;

// Opens and configures the tty. The descriptor in *fd, or an errno value
// (EINVAL for a speed the line cannot take, ENOTTY for a file that is no tty).
[[nodiscard]] int SerialOpen(const std::string& path, int baud, int* fd);

// True for the speeds SerialOpen accepts.
bool IsSerialSpeed(int baud);
