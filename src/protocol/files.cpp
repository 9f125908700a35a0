// MsgFiles: files from the remote device, streamed into the receive folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/sys/folders.h"
#include "platform/sys/utf8.h"
#include "protocol/kvtbthppcvcomclt.h"
#include "protocol/wire.h"

namespace {

std::mutex g_folder_mutex;
std::string g_folder;  // empty: the default

// The final component of a transmitted name, cut at a zero character.
std::u16string FinalComponent(const std::u16string& name) {
  std::u16string text = name.substr(0, name.find(u'\0'));
  size_t slash = text.find_last_of(u"/\\");
  return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

// Writes all bytes; 0 or the system's error code.
int WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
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

struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Receives one file of `size` bytes into `folder_fd` under `name`.
int ReceiveFile(WireSource& source, int folder_fd, const std::string& name, uint32_t size) {
  if (folder_fd < 0 || name.empty() || name == "." || name == "..") return kFileNotCreated;
  FileCloser file;
  // O_NOFOLLOW: an existing link in the folder is never followed;
  // O_NONBLOCK: a FIFO planted there cannot hold the receiver (it is then
  // refused as not a regular file).
  file.fd =
      ::openat(folder_fd, name.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (file.fd < 0) return kFileNotCreated;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return kFileNotCreated;
  uint8_t piece[kFilePieceSize];
  while (size > 0) {
    uint32_t n = std::min<uint32_t>(size, kFilePieceSize);
    int rc = ReadFrom(source, piece, n);
    if (rc != kOk) return rc;
    rc = WriteAll(file.fd, piece, n);
    if (rc != 0) return rc;
    size -= n;
  }
  return kOk;
}

}  // namespace

void SetReceiveFolder(const std::string& path) {
  std::lock_guard lock(g_folder_mutex);
  g_folder = path;
}

std::string GetReceiveFolder() {
  std::lock_guard lock(g_folder_mutex);
  return g_folder.empty() ? DefaultReceiveFolder() : g_folder;
}

int DecodeFilesFrom(WireSource& source) {
  ControlLockHold hold;
  uint32_t id = 0;
  int rc = ReadU32(source, &id);
  if (rc != kOk) return rc;
  ControlRecord* control = FindControl(id);
  uint32_t flags = 0;
  if (control) {
    control->value_received = 1;
    flags = control->flags;
  }
  uint32_t raw_count = 0;
  if ((rc = ReadU32(source, &raw_count)) != kOk) return rc;
  int32_t count = static_cast<int32_t>(raw_count);
  if (count <= 0) return kOk;
  if (count > kMaxFiles) return kBadInput;

  std::string folder = GetReceiveFolder();
  FileCloser folder_fd;
  if (MakeFolders(folder) == 0)
    folder_fd.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  std::vector<uint8_t> name_bytes;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if ((rc = ReadU32(source, &length)) != kOk) return rc;
    if (length > kMaxFileNameLength) return kBadInput;
    name_bytes.resize(length);
    if ((rc = ReadFrom(source, name_bytes.data(), length)) != kOk) return rc;
    std::u16string name = WireText(name_bytes.data(), length, flags & CF_WIDE);
    uint32_t size = 0;
    if ((rc = ReadU32(source, &size)) != kOk) return rc;
    std::string local = Utf16ToUtf8(FinalComponent(name));
    rc = ReceiveFile(source, folder_fd.fd, local, size);
    if (rc != kOk) return rc;
    // The control may only be one found before; the list cannot change while
    // the lock is held.
    if (i == 0 && control) {
      control->received_file = Utf8ToUtf16(folder + "/" + local);
      control->has_received_file = true;
    }
  }
  return kOk;
}
