// The files the program wrote for the user to keep (files received from a
// device, CSV exports), newest last, for views that offer them for download.
// Only files named here can be offered: a view names them by number, never
// by a path it was given. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KeptFile {
  uint64_t number = 0;  // 1, 2, ... in the order they were written
  std::string path;
  std::string name;  // the last part of the path
};

// At most this many of the newest files are remembered.
constexpr size_t kMaxKeptFiles = 32;

// Notes a file that was written whole; a file noted before under the same
// path moves to the end with a new number.
void NoteKeptFile(const std::string& path);
std::vector<KeptFile> KeptFiles();
// Changes whenever a file is noted.
uint64_t KeptFilesVersion();
