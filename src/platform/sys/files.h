// Files written into a folder that outside input names entries of: a folder
// handle, and files created inside it that never follow a link and are always
// regular files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An open folder or file; closes itself.
struct FileHandle {
  int fd = -1;
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  bool IsOpen() const { return fd >= 0; }
};

// Opens an existing folder; false when it cannot be opened.
bool OpenFolder(const std::string& path, FileHandle* folder);

// Creates or replaces the regular file `name` (one path component) inside
// `folder`. An existing link is never followed, and anything that is not a
// regular file (a FIFO, a device, a folder) is refused. False on failure.
bool CreateFileInFolder(const FileHandle& folder, const std::string& name, FileHandle* file);

// Writes all n bytes; 0 or the system's error code.
[[nodiscard]] int WriteAll(const FileHandle& file, const uint8_t* data, size_t n);
