// MsgFiles: files from the remote device, streamed into the receive folder.
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/sys/files.h"
#include "platform/sys/folders.h"
#include "platform/sys/kept_files.h"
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

// The file arriving now and the outcome of the last message.
std::mutex g_progress_mutex;
FileProgress g_progress;
FilesOutcome g_outcome;

void BeginProgress(const std::string& name, uint32_t size) {
  {
    std::lock_guard lock(g_progress_mutex);
    g_progress.active = true;
    ++g_progress.serial;
    g_progress.name = Utf8ToUtf16(name);
    g_progress.received = 0;
    g_progress.size = size;
  }
  PostToPanel(kMsgFileArriving);
}

void SetProgress(uint64_t received) {
  std::lock_guard lock(g_progress_mutex);
  g_progress.received = received;
}

void EndProgress() {
  std::lock_guard lock(g_progress_mutex);
  g_progress.active = false;
}

// Creates the file; 0 or why it cannot be, as an errno value (EINVAL for a
// name that cannot be a file of the folder, or a non-regular file in the way).
int CreateReceivedFile(const FileHandle& folder, int folder_error, const std::string& name,
                       FileHandle* file) {
  if (name.empty() || name == "." || name == "..") return EINVAL;
  if (!folder.IsOpen()) return folder_error != 0 ? folder_error : ENOENT;
  errno = 0;
  if (CreateFileInFolder(folder, name, file)) return 0;
  return errno != 0 ? errno : EINVAL;
}

// Receives one file of `size` bytes into `folder` under `name`. Content that
// cannot be written is still read, so that the frame stays whole; *error
// holds why the file is not saved (0 when it is). 0 or the read code.
int ReceiveFile(WireSource& source, const FileHandle& folder, int folder_error,
                const std::string& name, uint32_t size, int* error) {
  FileHandle file;
  *error = CreateReceivedFile(folder, folder_error, name, &file);
  BeginProgress(name, size);
  uint8_t piece[kFilePieceSize];
  uint64_t received = 0;
  while (received < size) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - received, kFilePieceSize));
    int rc = ReadFrom(source, piece, n);
    if (rc != kOk) {
      EndProgress();
      return rc;
    }
    if (*error == 0) *error = WriteAll(file, piece, n);
    received += n;
    SetProgress(received);
  }
  EndProgress();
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

FileProgress GetFileProgress() {
  std::lock_guard lock(g_progress_mutex);
  return g_progress;
}

FilesOutcome GetLastFilesOutcome() {
  std::lock_guard lock(g_progress_mutex);
  return g_outcome;
}

bool LastFilesSaved() {
  std::lock_guard lock(g_progress_mutex);
  return !g_outcome.failed;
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
      MarkValueReceived(control);
      flags = control->flags;
    }
  }
  uint32_t raw_count = 0;
  if ((rc = ReadU32(source, &raw_count)) != kOk) return rc;
  int32_t count = static_cast<int32_t>(raw_count);
  std::string folder = GetReceiveFolder();
  FilesOutcome outcome;
  outcome.folder = Utf8ToUtf16(folder);
  {
    std::lock_guard lock(g_progress_mutex);
    outcome.serial = g_outcome.serial + 1;
    g_outcome = outcome;
  }
  if (count <= 0) return kOk;
  if (count > kMaxFiles) return kBadInput;

  FileHandle folder_handle;
  int folder_error = MakeFolders(folder);
  if (folder_error == 0 && !OpenFolder(folder, &folder_handle)) folder_error = errno;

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
    int error = 0;
    rc = ReceiveFile(source, folder_handle, folder_error, local, size, &error);
    if (rc != kOk) return rc;
    std::u16string path = Utf8ToUtf16(folder + "/" + local);
    if (error != 0) {
      if (!outcome.failed) {
        outcome.failed = true;
        outcome.failed_name = Utf8ToUtf16(local);
        outcome.error = error;
      }
    } else {
      if (outcome.saved++ == 0) outcome.first_path = path;
      NoteKeptFile(folder + "/" + local);
      if (i == 0) {
        ControlLockHold hold;
        if (ControlRecord* control = FilesControl(id)) {
          control->received_file = path;
          control->has_received_file = true;
        }
      }
    }
    std::lock_guard lock(g_progress_mutex);
    g_outcome = outcome;
  }
  return kOk;
}
