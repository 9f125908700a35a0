/*
 * Runs a throwaway D-Bus daemon and a mocked BlueZ service for tests, each as a child process
 * leading its own process group. The constructor makes a temporary folder and remembers the
 * current bus address. StartBus must come before StartBluez, because it changes the address
 * variable that the second child inherits. Both starts wait for a first line on the child's
 * standard output as proof of life. The destructor undoes it all in reverse: mock, daemon,
 * address, folder.
 */
#include "mock_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/io/bluez_dbus.h"

namespace {

// Applies to each start separately, so a bus followed by a mock can take up to 30 seconds.
constexpr int kStartTimeoutMs = 15000;
constexpr char kAddressVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

// Starts `argv` in a process group of its own, its standard output on a pipe
// (*out, the read end). The process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, int* out) {
  // Made before the fork: the child only calls what is safe there.
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the exec call; execv wants them non-const and
  // ended by a null.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of the started program; the copy that dup2 makes on standard
  // output does not carry the flag and survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], STDOUT_FILENO);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execv(args[0], args.data());
    // Reached only if execv fails. Unlike exit, this runs none of the exit handlers and flushes
    // none of the buffers copied from the test process.
    _exit(127);
  }
  // While the parent held the write end, a child that died early would never show as end of file,
  // and ReadLine would wait out its limit.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  // Set on both sides of the fork, so the group exists whichever process runs first and EndGroup
  // can signal it by negative id.
  setpgid(pid, pid);
  *out = pipe_fds[0];
  return pid;
}

// The first line the process writes, within the time limit; empty if none.
std::string ReadLine(int fd, int timeout_ms) {
  std::string line;
  // One deadline for the whole line: output arriving in pieces does not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return {};
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof(buffer));
    // Zero means the child closed its output, as when the exec failed; a partial line is dropped.
    if (got <= 0) return {};
    line.append(buffer, static_cast<size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

// Ends the process group: asks, then forces after a short while.
void EndGroup(pid_t* pid, int* out) {
  if (*out >= 0) close(*out);
  *out = -1;
  // Guards the negation below: an id of -1 would turn into a signal to process 1, and 0 would hit
  // the caller's own group.
  if (*pid <= 0) return;
  kill(-*pid, SIGTERM);
  // 40 polls of 50 ms give the leader about 2 seconds to leave by itself.
  for (int i = 0; i < 40; ++i) {
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      kill(-*pid, SIGKILL);  // what it started
      *pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(-*pid, SIGKILL);
  // Blocks until the killed leader is reaped, so no zombie stays behind.
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

MockBus::MockBus() {
  std::string pattern = testing::TempDir() + "kvt-bus-XXXXXX";
  // mkdtemp fills in the X's in place; on failure folder_ stays empty and StartBus reports it.
  if (mkdtemp(pattern.data())) folder_ = pattern;
  const char* address = std::getenv(kAddressVariable);
  // Kept apart from the text, so that a variable set to nothing is restored as such and not
  // removed.
  had_address_ = address != nullptr;
  if (address) saved_address_ = address;
}

MockBus::~MockBus() {
  BluezCloseBus();
  EndGroup(&bluez_, &bluez_out_);
  // StartBus has already closed the daemon's pipe, so there is no descriptor to hand over.
  int none = -1;
  EndGroup(&bus_, &none);
  if (had_address_) {
    setenv(kAddressVariable, saved_address_.c_str(), 1);
  } else {
    unsetenv(kAddressVariable);
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool MockBus::StartBus(std::string* why) {
  if (folder_.empty()) {
    *why = "no temporary folder";
    return false;
  }
  const std::string config = folder_ + "/bus.conf";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // daemon reads the file.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
         "busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <listen>unix:path="
      << folder_
      << "/bus</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  int out = -1;
  // Without --nofork the daemon would detach, and bus_ would no longer name the process to end.
  bus_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                "--print-address"},
               &out);
  if (bus_ < 0) {
    *why = "dbus-daemon cannot be started";
    return false;
  }
  const std::string address = ReadLine(out, kStartTimeoutMs);
  close(out);
  // The daemon's id stays in bus_ on this path, and the destructor ends it.
  if (address.empty()) {
    *why = "dbus-daemon gave no address";
    return false;
  }
  setenv(kAddressVariable, address.c_str(), 1);
  BluezCloseBus();  // the next call opens this bus
  return true;
}

bool MockBus::StartBluez(const std::string& scenario, std::string* why) {
  bluez_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                  KVT_SOURCE_DIR "/tests/bluetooth/mock_bluez.py", "-l", folder_ + "/calls.log",
                  "-p", scenario},
                 &bluez_out_);
  if (bluez_ < 0) {
    *why = "python3 cannot be started";
    return false;
  }
  // A timeout or an early exit yields an empty string and fails here too. The pipe stays open on
  // success, since the mock may write more later.
  if (ReadLine(bluez_out_, kStartTimeoutMs) != "ready") {
    *why = "the stand-in bluetoothd did not start (python3-dbusmock installed?)";
    return false;
  }
  return true;
}

void MockBus::StopBluez() {
  BluezCloseBus();
  // Resets the id and descriptor to -1, so StartBluez can be called again and the destructor's own
  // call does nothing.
  EndGroup(&bluez_, &bluez_out_);
}

std::string MockBus::CallLog() const {
  return ReadWholeFile(folder_ + "/calls.log");
}
