#include "platform/sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

bool OpenFolder(const std::string& path, FileHandle* folder) {
  folder->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder->IsOpen();
}

bool CreateFileInFolder(const FileHandle& folder, const std::string& name, FileHandle* file) {
  if (!folder.IsOpen()) return false;
  // O_NOFOLLOW: an existing link is never followed; O_NONBLOCK: a FIFO
  // planted there cannot block the caller (it is then refused below).
  file->fd =
      ::openat(folder.fd, name.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (!file->IsOpen()) return false;
  struct stat info {};
  return ::fstat(file->fd, &info) == 0 && S_ISREG(info.st_mode);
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
