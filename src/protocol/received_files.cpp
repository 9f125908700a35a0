// MsgFiles: files from the remote device, streamed into the receive folder.
#include <algorithm>
#include <cerrno>

#include "platform/sys/files.h"
#include "platform/sys/folders.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"

namespace {

// The receive folder of the process, set from the command line.
struct ReceiveFolder {
  Mutex mutex{LockRank::kLeaf};
  std::string path GUARDED_BY(mutex);  // empty: the default
};
ReceiveFolder& TheReceiveFolder() {
  static ReceiveFolder folder;
  return folder;
}

// The final component of a transmitted name, cut at a zero character.
std::u16string FinalComponent(const std::u16string& name) {
  std::u16string text = name.substr(0, name.find(u'\0'));
  size_t slash = text.find_last_of(u"/\\");
  return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

void BeginProgress(Session& s, const std::string& name, uint32_t size) {
  {
    MutexHold hold(s.files_mutex);
    FileProgress& progress = s.file_progress;
    progress.active = true;
    ++progress.serial;
    progress.name = Utf8ToUtf16(name);
    progress.received = 0;
    progress.size = size;
  }
  PostToPanel(s, kMsgFileArriving);
}

void SetProgress(Session& s, uint64_t received) {
  MutexHold hold(s.files_mutex);
  s.file_progress.received = received;
}

void EndProgress(Session& s) {
  MutexHold hold(s.files_mutex);
  s.file_progress.active = false;
}

void SetOutcome(Session& s, const FilesOutcome& outcome) {
  MutexHold hold(s.files_mutex);
  s.files_outcome = outcome;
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
int ReceiveFile(Session& s, WireSource& source, const FileHandle& folder, int folder_error,
                const std::string& name, uint32_t size, int* error) {
  FileHandle file;
  *error = CreateReceivedFile(folder, folder_error, name, &file);
  BeginProgress(s, name, size);
  uint8_t piece[kFilePieceSize];
  uint64_t received = 0;
  while (received < size) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - received, kFilePieceSize));
    int rc = ReadFrom(source, piece, n);
    if (rc != kOk) {
      EndProgress(s);
      return rc;
    }
    if (*error == 0) *error = WriteAll(file, piece, n);
    received += n;
    SetProgress(s, received);
  }
  EndProgress(s);
  return kOk;
}

}  // namespace

void SetReceiveFolder(const std::string& path) {
  ReceiveFolder& folder = TheReceiveFolder();
  MutexHold hold(folder.mutex);
  folder.path = path;
}

std::string GetReceiveFolder() {
  ReceiveFolder& folder = TheReceiveFolder();
  MutexHold hold(folder.mutex);
  return folder.path.empty() ? DefaultReceiveFolder() : folder.path;
}

void SetSessionReceiveFolder(Session& s, const std::string& path) {
  MutexHold hold(s.files_mutex);
  s.receive_folder = path;
}

std::string GetSessionReceiveFolder(Session& s) {
  {
    MutexHold hold(s.files_mutex);
    if (!s.receive_folder.empty()) return s.receive_folder;
  }
  return GetReceiveFolder();
}

FileProgress GetFileProgress(Session& s) {
  MutexHold hold(s.files_mutex);
  return s.file_progress;
}

FilesOutcome GetLastFilesOutcome(Session& s) {
  MutexHold hold(s.files_mutex);
  return s.files_outcome;
}

bool LastFilesSaved(Session& s) {
  MutexHold hold(s.files_mutex);
  return !s.files_outcome.failed;
}

// The control the files are for, looked up by id under the control lock each
// time: the file contents stream without the lock, so that a device that
// stalls in the middle of a file cannot freeze the user-interface thread (nor
// its keep-alive, which then ends the session). A run of an ended session
// touches no record.
namespace {
ControlRecord* FilesControl(Session& s, const WireSource& source, uint32_t id)
    REQUIRES(s.controls.lock) {
  return IsRunCurrent(s, source) ? FindControl(s.controls, id) : nullptr;
}
}  // namespace

int DecodeFilesFrom(Session& s, WireSource& source) {
  uint32_t id = 0;
  int rc = ReadU32(source, &id);
  if (rc != kOk) return rc;
  uint32_t flags = 0;
  {
    ControlLockHold hold(s.controls);
    if (ControlRecord* control = FilesControl(s, source, id)) {
      MarkValueReceived(s.controls, control);
      flags = control->flags;
    }
  }
  uint32_t raw_count = 0;
  if ((rc = ReadU32(source, &raw_count)) != kOk) return rc;
  int32_t count = static_cast<int32_t>(raw_count);
  std::string folder = GetSessionReceiveFolder(s);
  FilesOutcome outcome;
  outcome.control = id;
  outcome.folder = Utf8ToUtf16(folder);
  {
    MutexHold hold(s.files_mutex);
    outcome.serial = s.files_outcome.serial + 1;
    s.files_outcome = outcome;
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
    rc = ReceiveFile(s, source, folder_handle, folder_error, local, size, &error);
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
      if (i == 0) {
        ControlLockHold hold(s.controls);
        if (ControlRecord* control = FilesControl(s, source, id)) {
          control->received_file = path;
          control->has_received_file = true;
        }
      }
    }
    SetOutcome(s, outcome);
  }
  return kOk;
}
