// Files written into a folder that outside input names entries of: a folder
// handle, and files created inside it that never follow a link and are always
// regular files; a file takes its name only once it is whole, and never
// replaces anything unasked.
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

// Creates a new regular file inside `folder` under a name no entry there has
// yet: `hint` (one path component) + ".part", else `hint` + ".N.part"; a
// long hint is cut to fit. *name is the name it got. False on failure, with
// errno set.
bool CreateTemporaryFileInFolder(const FileHandle& folder, const std::string& hint,
                                 FileHandle* file, std::string* name);

// Writes all n bytes; 0 or the system's error code.
[[nodiscard]] int WriteAll(const FileHandle& file, const uint8_t* data, size_t n);

// Flushes what was written to the file to the disk; 0 or the system's error.
[[nodiscard]] int SyncFile(const FileHandle& file);

// Closes the file; 0 or the system's error (a write the disk refused late).
[[nodiscard]] int CloseFile(FileHandle* file);

// Gives the file `from` of `folder` the name `to`. Nothing of that name is
// replaced (EEXIST then), except, with `replace`, a regular file. 0 or the
// system's error code.
[[nodiscard]] int RenameInFolder(const FileHandle& folder, const std::string& from,
                                 const std::string& to, bool replace);

// Removes the file `name` of `folder` (a link is removed, never followed).
void RemoveFromFolder(const FileHandle& folder, const std::string& name);

// Moves the file at `path` to `base`, or to the first of `base`-2, `base`-3,
// ... that is free, never replacing anything. The path it went to, or "" with
// errno set.
std::string MoveToFreeName(const std::string& path, const std::string& base);

// The longest start of a UTF-8 text of at most `bytes` bytes that does not
// cut a character.
std::string CutUtf8(const std::string& text, size_t bytes);
