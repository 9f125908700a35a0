// Whether the write-ahead log beside a settings database belongs to it. It is
// read from the headers of both files before SQLite opens the database, which
// would replay any log it finds there into it, however foreign.
//
// The store's writer makes a log tell where it belongs: the first commit of
// every log it starts rewrites the database header (page 1), which carries
// the file's change counter and a number drawn when the file was made (its
// user version). A log belongs to the file when its first header image
// follows the file's header (the same number, the counter one on), or when the
// file already holds one of the log's header images (a checkpoint that ended
// half-way). A log without any header image (one written by another program)
// belongs only to a file that never had a number drawn, and only when it is
// not older than the file.
#pragma once

#include <cstdint>
#include <string>

enum class WalVerdict {
  kNothing,  // no log, or none that SQLite would replay (no valid commit in it)
  kBelongs,  // a log of this file: SQLite replays it
  kStale,    // a log of another file, or of an earlier state of this one
};

WalVerdict CheckWal(const std::string& database_path);

// The parts of a database header the check compares (big-endian on disk).
struct DatabaseHeader {
  bool present = false;  // the file holds a whole header
  uint32_t page_size = 0;
  uint32_t change_counter = 0;
  uint32_t user_version = 0;
};
DatabaseHeader ParseDatabaseHeader(const uint8_t* bytes, size_t n);
