#include "platform/sys/browser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

namespace {

std::mutex browser_mutex;
std::string browser_program = "xdg-open";

constexpr char kHex[] = "0123456789ABCDEF";

// ASCII only, whatever the locale says.
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  text.remove_prefix(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i) {
    if (AsciiLower(text[i]) != end[i]) return false;
  }
  return true;
}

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

std::string FileUri(std::string_view absolute_path) {
  if (absolute_path.empty() || absolute_path[0] != '/') return {};
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    if (IsUnreserved(c) || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::string FileUriOfPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string() : FileUri(absolute.string());
}

bool IsWebDocumentName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return EndsWithNoCase(name, ".htm") || EndsWithNoCase(name, ".html") ||
         EndsWithNoCase(name, ".xhtml");
}
