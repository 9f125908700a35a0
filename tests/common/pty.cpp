#include "common/pty.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/present/present.h"
#include "platform/ui/ui.h"

namespace pty {

bool ReadUntil(int fd, const std::function<void(const char* bytes, size_t size)>& take,
               const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    take(buf, static_cast<size_t>(n));
  }
  return true;
}

pid_t StartInTerminal(unsigned short rows, unsigned short cols, const char* term, int (*program)(),
                      int* fd) {
  winsize size = {rows, cols, 0, 0};
  pid_t child = forkpty(fd, nullptr, nullptr, &size);
  if (child != 0) return child;
  if (term) setenv("TERM", term, 1);
  UiInit({});
  if (!InstallTerminalPresenter({})) _exit(3);
  int result = program();
  RemoveTerminalPresenter();
  UiShutdown();
  _exit(result);
}

}  // namespace pty
