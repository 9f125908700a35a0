// MsgFiles: files from the remote device, streamed into the receive folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "protocol/kvtbthppcvcomclt.h"
#include "protocol/wire.h"

namespace {

std::mutex g_folder_mutex;
std::string g_folder;  // empty: the default

std::string DefaultReceiveFolder() {
  const char* downloads = std::getenv("XDG_DOWNLOAD_DIR");
  if (downloads && *downloads) return std::string(downloads) + "/Korvathene";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/Downloads/Korvathene";
}

// Creates the folder and its parents when missing.
bool MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(&out, c);
  }
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t extra = b < 0x80             ? 0
                   : (b & 0xE0) == 0xC0 ? 1
                   : (b & 0xF0) == 0xE0 ? 2
                   : (b & 0xF8) == 0xF0 ? 3
                                        : 4;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool valid = extra < 4 && i + extra < text.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      c = 0xFFFD;
      extra = 0;
    }
    i += extra + 1;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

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
  // O_NOFOLLOW: an existing link in the folder is never followed.
  file.fd = ::openat(folder_fd, name.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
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
  if (MakeFolders(folder))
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
    std::string local = ToUtf8(FinalComponent(name));
    rc = ReceiveFile(source, folder_fd.fd, local, size);
    if (rc != kOk) return rc;
    // The control may only be one found before; the list cannot change while
    // the lock is held.
    if (i == 0 && control) {
      control->received_file = FromUtf8(folder + "/" + local);
      control->has_received_file = true;
    }
  }
  return kOk;
}
