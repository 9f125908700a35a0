#include "platform/sys/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/sys/folders.h"

struct SingleInstance {
  int lock_fd = -1;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::string socket_path;
  ForwardRequest on_forward = nullptr;
  InstanceMessage on_message = nullptr;
  void* context = nullptr;
  std::thread listener;
};

namespace {

constexpr char kRequest = 'F';
constexpr char kRequestWithMessage = 'M';  // then 4 bytes of length (LE) and the message
constexpr char kAnswer = 'K';
constexpr int kAnswerTimeoutMs = 1000;

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The folder must be ours and not reachable by others, or another user could
// plant the lock or the socket.
bool FolderIsPrivate(const std::string& folder) {
  if (MakeFolders(folder) != 0) return false;
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == getuid() && (info.st_mode & 022) == 0;
}

// Reads exactly n bytes, each wait at most kAnswerTimeoutMs.
bool ReadFull(int fd, char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kAnswerTimeoutMs) != 1) return false;
    ssize_t got = read(fd, data + done, n - done);
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// The message after a kRequestWithMessage; false when it is cut or too long.
bool ReadMessage(int fd, std::string* message) {
  unsigned char size[4];
  if (!ReadFull(fd, reinterpret_cast<char*>(size), 4)) return false;
  const uint32_t n = size[0] | size[1] << 8 | size[2] << 16 | uint32_t(size[3]) << 24;
  if (n > kMaxInstanceMessage) return false;
  message->assign(n, '\0');
  return ReadFull(fd, message->data(), n);
}

void Listen(SingleInstance* instance) {
  pollfd fds[2] = {{instance->listen_fd, POLLIN, 0}, {instance->stop_pipe[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int peer = accept4(instance->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    pollfd wait_request = {peer, POLLIN, 0};
    char request = 0;
    std::string message;
    if (poll(&wait_request, 1, kAnswerTimeoutMs) == 1 && read(peer, &request, 1) == 1 &&
        (request == kRequest || (request == kRequestWithMessage && ReadMessage(peer, &message)))) {
      if (!message.empty() && instance->on_message)
        instance->on_message(instance->context, message);
      if (instance->on_forward) instance->on_forward(instance->context);
      (void)!send(peer, &kAnswer, 1, MSG_NOSIGNAL);
    }
    close(peer);
  }
}

bool StartListening(SingleInstance* instance) {
  sockaddr_un address;
  if (!FillAddress(instance->socket_path, &address)) return false;
  // We hold the lock, so a socket file left here belongs to a copy that died.
  unlink(instance->socket_path.c_str());
  instance->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (instance->listen_fd < 0) return false;
  if (bind(instance->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(instance->listen_fd, 4) != 0 || pipe2(instance->stop_pipe, O_CLOEXEC) != 0) {
    CloseFd(&instance->listen_fd);
    return false;
  }
  instance->listener = std::thread(Listen, instance);
  return true;
}

// Asks the running copy to come forward; true when it answered.
bool AskRunningCopy(const std::string& socket_path, const std::string& message) {
  sockaddr_un address;
  if (!FillAddress(socket_path, &address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string request(1, kRequest);
  if (!message.empty()) {
    const uint32_t n = uint32_t(std::min(message.size(), kMaxInstanceMessage));
    request = std::string(1, kRequestWithMessage);
    for (int i = 0; i < 4; ++i) request += char((n >> (8 * i)) & 0xFF);
    request.append(message, 0, n);
  }
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    pollfd wait_answer = {fd, POLLIN, 0};
    char answer = 0;
    answered = poll(&wait_answer, 1, kAnswerTimeoutMs) == 1 && read(fd, &answer, 1) == 1 &&
               answer == kAnswer;
  }
  close(fd);
  return answered;
}

SingleInstanceResult Answered(const SingleInstanceOptions& options) {
  if (options.on_answered) options.on_answered(options.message);
  return kOtherCopyForward;
}

void Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

SingleInstanceResult AcquireSingleInstance(const std::string& name,
                                           const SingleInstanceOptions& options,
                                           SingleInstance** instance) {
  *instance = nullptr;
  std::string folder = options.folder.empty() ? RuntimeFolder() : options.folder;
  if (!FolderIsPrivate(folder)) {
    // Another user may have made the shared folder first: a folder in our
    // own home takes its place, the same for every copy of this user.
    std::string fallback = options.folder.empty() ? FallbackRuntimeFolder() : std::string();
    if (fallback.empty() || !FolderIsPrivate(fallback)) {
      std::string problem = "korvathene: cannot use the runtime folder " + folder;
      if (!fallback.empty()) problem += " nor " + fallback;
      problem += ": not a folder of this user's alone";
      if (options.problem) {
        *options.problem = problem;
      } else {
        std::fprintf(stderr, "%s\n", problem.c_str());
      }
      return kNoPrivateFolder;
    }
    folder = fallback;
  }
  const std::string lock_path = folder + "/" + name + ".lock";
  const std::string socket_path = folder + "/" + name + ".sock";
  for (int round = 0; round < options.rounds; ++round) {
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return kNoInstance;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto* made = new SingleInstance;
      made->lock_fd = lock_fd;
      made->socket_path = socket_path;
      made->on_forward = options.on_forward;
      made->on_message = options.on_message;
      made->context = options.context;
      // Without a socket this copy still runs; later copies just cannot reach it.
      if (!StartListening(made)) {
        std::fprintf(stderr, "korvathene: cannot listen on %s\n", socket_path.c_str());
      }
      *instance = made;
      return kFirstCopy;
    }
    close(lock_fd);
    if (AskRunningCopy(socket_path, options.message)) return Answered(options);
    Sleep(options.retry_ms);
    if (AskRunningCopy(socket_path, options.message)) return Answered(options);
  }
  return kNoInstance;
}

void ReleaseSingleInstance(SingleInstance* instance) {
  if (!instance) return;
  if (instance->listener.joinable()) {
    (void)!write(instance->stop_pipe[1], "x", 1);
    instance->listener.join();
  }
  if (instance->listen_fd >= 0) unlink(instance->socket_path.c_str());
  CloseFd(&instance->listen_fd);
  CloseFd(&instance->stop_pipe[0]);
  CloseFd(&instance->stop_pipe[1]);
  CloseFd(&instance->lock_fd);
  delete instance;
}
