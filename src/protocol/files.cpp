// MsgFiles: files from the remote device, streamed into the receive folder.
#include <algorithm>
#include <mutex>

#include "platform/sys/files.h"
#include "platform/sys/folders.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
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

// Receives one file of `size` bytes into `folder` under `name`.
int ReceiveFile(WireSource& source, const FileHandle& folder, const std::string& name,
                uint32_t size) {
  if (name.empty() || name == "." || name == "..") return kFileNotCreated;
  FileHandle file;
  if (!CreateFileInFolder(folder, name, &file)) return kFileNotCreated;
  uint8_t piece[kFilePieceSize];
  while (size > 0) {
    uint32_t n = std::min<uint32_t>(size, kFilePieceSize);
    int rc = ReadFrom(source, piece, n);
    if (rc != kOk) return rc;
    // The system's error code is no result code of ours: it could read as one.
    if (WriteAll(file, piece, n) != 0) return kFileNotWritten;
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

// The control the files are for, looked up by id under the control lock each
// time: the file contents stream without the lock, so that a device that
// stalls in the middle of a file cannot freeze the user-interface thread (nor
// its keep-alive, which then ends the session). A run of an ended session
// touches no record.
namespace {
ControlRecord* FilesControl(uint32_t id) {
  return IsRunCurrent() ? FindControl(id) : nullptr;
}
}  // namespace

int DecodeFilesFrom(WireSource& source) {
  uint32_t id = 0;
  int rc = ReadU32(source, &id);
  if (rc != kOk) return rc;
  uint32_t flags = 0;
  {
    ControlLockHold hold;
    if (ControlRecord* control = FilesControl(id)) {
      control->value_received = 1;
      flags = control->flags;
    }
  }
  uint32_t raw_count = 0;
  if ((rc = ReadU32(source, &raw_count)) != kOk) return rc;
  int32_t count = static_cast<int32_t>(raw_count);
  if (count <= 0) return kOk;
  if (count > kMaxFiles) return kBadInput;

  std::string folder = GetReceiveFolder();
  FileHandle folder_handle;
  if (MakeFolders(folder) == 0) OpenFolder(folder, &folder_handle);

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
    rc = ReceiveFile(source, folder_handle, local, size);
    if (rc != kOk) return rc;
    if (i == 0) {
      ControlLockHold hold;
      if (ControlRecord* control = FilesControl(id)) {
        control->received_file = Utf8ToUtf16(folder + "/" + local);
        control->has_received_file = true;
      }
    }
  }
  return kOk;
}
