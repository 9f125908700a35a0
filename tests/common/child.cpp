#include "common/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

Child::Child() {
  char path[] = "/tmp/kvt_child_errors_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd >= 0) {
    ::close(fd);
    errors_path_ = path;
  }
}

Child::~Child() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    if (Exit(2000) < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (!errors_path_.empty()) ::unlink(errors_path_.c_str());
}

bool Child::Start(const std::vector<std::string>& argv, int timeout_ms) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Standard error goes to a file, so that a child that says much never
  // blocks on a pipe nobody reads.
  if (!errors_path_.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_path_.c_str(),
                                     O_WRONLY | O_TRUNC, 0);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (r != 0) {
    pid = -1;
    ::close(out[0]);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::read(out[0], &c, 1) != 1 || c == '\n') break;
    first_line += c;
  }
  ::close(out[0]);
  return !first_line.empty();
}

int Child::Exit(int timeout_ms) {
  if (pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Child::Errors() const {
  std::ifstream in(errors_path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
