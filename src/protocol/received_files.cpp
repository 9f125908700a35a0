// MsgFiles: files from the remote device, streamed into the receive folder.
#include <algorithm>
#include <cerrno>

#include "platform/sys/files.h"
#include "platform/sys/folders.h"
#include "platform/sys/kept_files.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"

namespace {

// Where received files go and whether they replace files of their name: the
// command line's choice, one for the process.
struct ReceiveFolder {
  Mutex mutex{LockRank::kLeaf};
  std::string path GUARDED_BY(mutex);  // empty: the default
  bool replace_files GUARDED_BY(mutex) = false;
};
ReceiveFolder& TheReceiveFolder() {
  static ReceiveFolder folder;
  return folder;
}

constexpr size_t kNameMax = 255;          // bytes of one file name
constexpr int kMaxNumberedCopies = 9999;  // "name (2).ext" up to "name (9999).ext"

// The final component of a transmitted name, cut at a zero character.
std::u16string FinalComponent(const std::u16string& name) {
  std::u16string text = name.substr(0, name.find(u'\0'));
  size_t slash = text.find_last_of(u"/\\");
  return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

void BeginProgress(Session& s, const std::string& name, uint32_t size, int index, int count) {
  {
    MutexHold hold(s.files_mutex);
    FileProgress& progress = s.file_progress;
    progress.active = true;
    ++progress.serial;
    progress.name = Utf8ToUtf16(name);
    progress.received = 0;
    progress.size = size;
    progress.index = index;
    progress.count = count;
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

// 0 when `name` can be a file of the folder, else why not as an errno value.
int CheckName(const FileHandle& folder, int folder_error, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return EINVAL;
  if (name.size() > kNameMax) return ENAMETOOLONG;
  if (!folder.IsOpen()) return folder_error != 0 ? folder_error : ENOENT;
  return 0;
}

// The n-th name a file called `name` may take: the name itself, then
// "stem (n).ext" as browsers do (the stem cut to keep the name short enough).
std::string NumberedName(const std::string& name, int n) {
  if (n == 1) return name;
  const std::string number = " (" + std::to_string(n) + ")";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot + number.size() >= kNameMax) {
    dot = name.size();
  }
  return CutUtf8(name.substr(0, dot), kNameMax - number.size() - (name.size() - dot)) + number +
         name.substr(dot);
}

// Gives the whole file `temporary` its name: `name`, replacing a file of
// that name only when the user chose so, else the first numbered name that
// is free. *placed is the name it got; 0 or the system's error.
int PlaceFile(const FileHandle& folder, const std::string& temporary, const std::string& name,
              std::string* placed) {
  bool replace = ReplacesReceivedFiles();
  for (int n = 1; n <= kMaxNumberedCopies; ++n) {
    *placed = NumberedName(name, n);
    int error = RenameInFolder(folder, temporary, *placed, replace && n == 1);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// How one file went.
struct Received {
  int error = 0;         // why it is not saved; 0 when it is
  std::string placed;    // the name it got
  uint64_t arrived = 0;  // bytes that arrived before the stream ended
};

// Receives one file of `size` bytes into `folder`: under a temporary name
// until its last byte is in, then under its own (PlaceFile). A file that is
// not whole leaves nothing behind. Content that cannot be written is still
// read, so that the frame stays whole. 0 or the read code.
int ReceiveFile(Session& s, WireSource& source, const FileHandle& folder, int folder_error,
                const std::string& name, uint32_t size, int index, int count, Received* result) {
  FileHandle file;
  std::string temporary;
  int& error = result->error;
  error = CheckName(folder, folder_error, name);
  if (error == 0 && !CreateTemporaryFileInFolder(folder, name, &file, &temporary)) {
    error = errno != 0 ? errno : EINVAL;
  }
  auto discard = [&] {
    if (temporary.empty()) return;
    (void)CloseFile(&file);
    RemoveFromFolder(folder, temporary);
    temporary.clear();
  };
  BeginProgress(s, name, size, index, count);
  uint8_t piece[kFilePieceSize];
  uint64_t& received = result->arrived;
  while (received < size) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - received, kFilePieceSize));
    int rc = ReadFrom(source, piece, n);
    if (rc != kOk) {
      discard();
      EndProgress(s);
      return rc;
    }
    if (error == 0 && (error = WriteAll(file, piece, n)) != 0) discard();
    received += n;
    SetProgress(s, received);
  }
  if (error == 0) error = SyncFile(file);
  if (error == 0) error = CloseFile(&file);
  if (error == 0) error = PlaceFile(folder, temporary, name, &result->placed);
  if (error != 0) discard();
  EndProgress(s);
  return kOk;
}

}  // namespace

void SetReceiveFolder(const std::string& path) {
  ReceiveFolder& folder = TheReceiveFolder();
  MutexHold hold(folder.mutex);
  folder.path = path;
}

void SetReplaceReceivedFiles(bool replace) {
  ReceiveFolder& folder = TheReceiveFolder();
  MutexHold hold(folder.mutex);
  folder.replace_files = replace;
}

bool ReplacesReceivedFiles() {
  ReceiveFolder& folder = TheReceiveFolder();
  MutexHold hold(folder.mutex);
  return folder.replace_files;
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
    Received received;
    rc = ReceiveFile(s, source, folder_handle, folder_error, local, size, i + 1, count, &received);
    if (rc != kOk) {
      MutexHold hold(s.files_mutex);
      s.files_outcome.cut = true;
      s.files_outcome.cut_name = Utf8ToUtf16(local);
      s.files_outcome.cut_arrived = received.arrived;
      s.files_outcome.cut_size = size;
      return rc;
    }
    if (received.error != 0) {
      if (!outcome.failed) {
        outcome.failed = true;
        outcome.failed_name = Utf8ToUtf16(local);
        outcome.error = received.error;
      }
    } else {
      std::u16string path = Utf8ToUtf16(folder + "/" + received.placed);
      if (outcome.saved++ == 0) outcome.first_path = path;
      NoteKeptFile(folder + "/" + local);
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
