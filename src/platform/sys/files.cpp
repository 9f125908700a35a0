#include "platform/sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

bool OpenFolder(const std::string& path, FileHandle* folder) {
  folder->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder->IsOpen();
}

namespace {

constexpr size_t kNameMax = 255;  // bytes of one path component
constexpr int kMaxNameTries = 1000;

// Renames without replacing: the kernel's own check where the file system
// has it, else a hard link and the old name's removal, else (no hard links
// either) a look before the rename.
int RenameNoReplace(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(from_folder, from, to_folder, to, 0) == 0) {
    ::unlinkat(from_folder, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat info {};
  if (::fstatat(to_folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from_folder, from, to_folder, to) == 0 ? 0 : errno;
}

}  // namespace

bool CreateTemporaryFileInFolder(const FileHandle& folder, const std::string& hint,
                                 FileHandle* file, std::string* name) {
  if (!folder.IsOpen()) {
    errno = EBADF;
    return false;
  }
  const std::string stem = CutUtf8(hint, kNameMax - 16);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    *name = stem + (n == 1 ? "" : "." + std::to_string(n)) + ".part";
    // O_EXCL: nothing there is ever opened, neither a file nor a link;
    // O_NONBLOCK: nothing planted can block the caller.
    file->fd = ::openat(folder.fd, name->c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (file->IsOpen()) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

int WriteAll(const FileHandle& file, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(file.fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (put == 0) return ENOSPC;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return 0;
}

int SyncFile(const FileHandle& file) {
  return ::fdatasync(file.fd) == 0 ? 0 : errno;
}

int CloseFile(FileHandle* file) {
  int fd = file->fd;
  file->fd = -1;
  return fd < 0 || ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int RenameInFolder(const FileHandle& folder, const std::string& from, const std::string& to,
                   bool replace) {
  if (replace) {
    struct stat info {};
    bool absent = ::fstatat(folder.fd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0;
    if (absent && errno != ENOENT) return errno;
    if (!absent && S_ISREG(info.st_mode)) {
      return ::renameat(folder.fd, from.c_str(), folder.fd, to.c_str()) == 0 ? 0 : errno;
    }
  }
  return RenameNoReplace(folder.fd, from.c_str(), folder.fd, to.c_str());
}

void RemoveFromFolder(const FileHandle& folder, const std::string& name) {
  ::unlinkat(folder.fd, name.c_str(), 0);
}

std::string MoveToFreeName(const std::string& path, const std::string& base) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    int error = RenameNoReplace(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str());
    if (error == 0) return target;
    if (error != EEXIST) {
      errno = error;
      return "";
    }
  }
  errno = EEXIST;
  return "";
}

std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}
