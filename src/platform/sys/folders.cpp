#include "platform/sys/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
  return "/tmp";
}

std::string XdgConfigHome() {
  std::string folder = EnvOrEmpty("XDG_CONFIG_HOME");
  return folder.empty() ? HomeFolder() + "/.config" : folder;
}

// Reads XDG_DOWNLOAD_DIR="$HOME/..." from user-dirs.dirs.
std::string UserDirsDownload() {
  std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0) value = HomeFolder() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

}  // namespace

std::string ConfigFolder() {
  return XdgConfigHome() + "/korvathene";
}

std::string RuntimeFolder() {
  std::string folder = EnvOrEmpty("XDG_RUNTIME_DIR");
  if (!folder.empty()) return folder;
  std::string temporary = EnvOrEmpty("TMPDIR");
  if (temporary.empty()) temporary = "/tmp";
  return temporary + "/korvathene-" + std::to_string(getuid());
}

std::string FallbackRuntimeFolder() {
  std::string cache = EnvOrEmpty("XDG_CACHE_HOME");
  if (cache.empty()) cache = HomeFolder() + "/.cache";
  return cache + "/korvathene";
}

std::string DefaultReceiveFolder() {
  std::string folder = EnvOrEmpty("XDG_DOWNLOAD_DIR");
  if (folder.empty()) folder = UserDirsDownload();
  if (folder.empty()) folder = HomeFolder() + "/Downloads";
  return folder + "/Korvathene";
}

std::string DeviceFilePath() {
  return ConfigFolder() + "/devices";
}

int MakeFolders(const std::string& path) {
  if (path.empty()) return EINVAL;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}
