#include "platform/sys/browser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex browser_mutex;
std::string browser_program = "xdg-open";

}  // namespace

void SetBrowserCommand(const std::string& program) {
  std::lock_guard<std::mutex> hold(browser_mutex);
  browser_program = program.empty() ? "xdg-open" : program;
}

const std::string& BrowserCommand() {
  return browser_program;
}

int StartBrowser(const std::string& target) {
  if (target.empty() || target[0] == '-') return EINVAL;
  std::string program;
  {
    std::lock_guard<std::mutex> hold(browser_mutex);
    program = browser_program;
  }
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it. The middle child exits at once so that nothing is left to reap.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    if (fork() == 0) {
      setsid();
      execvp(argv[0], argv);
      int error = errno;
      (void)!write(report[1], &error, sizeof(error));
      _exit(127);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return got == sizeof(error) ? error : 0;
}
