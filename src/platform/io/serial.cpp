#include "platform/io/serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Speed {
  int baud;
  speed_t code;
};

constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

const Speed* FindSpeed(int baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return &s;
  }
  return nullptr;
}

}  // namespace

bool IsSerialSpeed(int baud) {
  return FindSpeed(baud) != nullptr;
}

int SerialOpen(const std::string& path, int baud, int* fd) {
  *fd = -1;
  const Speed* speed = FindSpeed(baud);
  if (!speed) return EINVAL;
  int line;
  while ((line = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (line < 0) return errno;
  termios mode = {};
  if (tcgetattr(line, &mode) != 0) {
    int error = errno;
    close(line);
    return error;
  }
  cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (cfsetispeed(&mode, speed->code) != 0 || cfsetospeed(&mode, speed->code) != 0 ||
      tcsetattr(line, TCSANOW, &mode) != 0) {
    int error = errno;
    close(line);
    return error;
  }
  tcflush(line, TCIOFLUSH);
  *fd = line;
  return 0;
}
