// Reads the write-ahead log as SQLite's recovery does (header, then frames
// while their salts and running checksums hold, up to the last commit) and
// compares the database header images in it with the database file's own.
#include "platform/store/wal_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr size_t kDatabaseHeaderSize = 100;
constexpr size_t kWalHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;
constexpr uint32_t kWalMagic = 0x377f0682;  // the low bit: checksums of big-endian words
constexpr uint32_t kWalVersion = 3007000;
// Offsets in a database header.
constexpr size_t kPageSizeAt = 16;
constexpr size_t kChangeCounterAt = 24;
constexpr size_t kUserVersionAt = 60;

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The log's running checksum over 32-bit words, in pairs.
struct Checksum {
  uint32_t s0 = 0;
  uint32_t s1 = 0;
  bool operator==(const Checksum&) const = default;
};

void AddToChecksum(Checksum* sum, const uint8_t* data, size_t n, bool big_endian) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint32_t x0 = big_endian ? Be32(data + i) : Le32(data + i);
    uint32_t x1 = big_endian ? Be32(data + i + 4) : Le32(data + i + 4);
    sum->s0 += x0 + sum->s1;
    sum->s1 += x1 + sum->s0;
  }
}

// Reads exactly n bytes; false at the end of the file or on an error.
bool ReadFully(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What the committed part of a log says about the database header.
struct HeaderImages {
  bool any = false;
  uint32_t first_counter = 0;
  bool same_number = true;  // every image carries the number `number`
  uint32_t number = 0;
  bool holds_counter = false;  // an image has the file's counter
};

void NoteImage(HeaderImages* images, const DatabaseHeader& image, uint32_t file_counter) {
  if (!images->any) {
    images->any = true;
    images->first_counter = image.change_counter;
    images->number = image.user_version;
  }
  if (image.user_version != images->number) images->same_number = false;
  if (image.change_counter == file_counter) images->holds_counter = true;
}

void Merge(HeaderImages* into, const HeaderImages& from) {
  if (!from.any) return;
  if (!into->any) {
    *into = from;
    return;
  }
  into->same_number = into->same_number && from.same_number && from.number == into->number;
  into->holds_counter = into->holds_counter || from.holds_counter;
}

bool IsPageSize(uint32_t size) {
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The header images of the log's committed frames; false when the log holds
// no commit SQLite would replay.
bool ReadCommitted(int fd, uint32_t file_counter, uint32_t* page_size, HeaderImages* images) {
  uint8_t header[kWalHeaderSize];
  if (!ReadFully(fd, header, sizeof header)) return false;
  uint32_t magic = Be32(header);
  if ((magic & ~1u) != kWalMagic || Be32(header + 4) != kWalVersion) return false;
  bool big_endian = (magic & 1) != 0;
  *page_size = Be32(header + 8);
  if (!IsPageSize(*page_size)) return false;
  Checksum sum;
  AddToChecksum(&sum, header, 24, big_endian);
  if (!(sum == Checksum{Be32(header + 24), Be32(header + 28)})) return false;

  std::vector<uint8_t> frame(kFrameHeaderSize + *page_size);
  HeaderImages since_commit;
  bool committed = false;
  while (ReadFully(fd, frame.data(), frame.size())) {
    uint32_t page = Be32(frame.data());
    if (page == 0 || !std::equal(header + 16, header + 24, frame.data() + 8)) break;
    AddToChecksum(&sum, frame.data(), 8, big_endian);
    AddToChecksum(&sum, frame.data() + kFrameHeaderSize, *page_size, big_endian);
    if (!(sum == Checksum{Be32(frame.data() + 16), Be32(frame.data() + 20)})) break;
    if (page == 1) {
      NoteImage(&since_commit,
                ParseDatabaseHeader(frame.data() + kFrameHeaderSize, kDatabaseHeaderSize),
                file_counter);
    }
    if (Be32(frame.data() + 4) != 0) {  // a commit: the frames so far are replayed
      committed = true;
      Merge(images, since_commit);
      since_commit = HeaderImages();
    }
  }
  return committed;
}

bool NotOlder(const struct stat& wal, const struct stat& database) {
  if (wal.st_mtim.tv_sec != database.st_mtim.tv_sec)
    return wal.st_mtim.tv_sec > database.st_mtim.tv_sec;
  return wal.st_mtim.tv_nsec >= database.st_mtim.tv_nsec;
}

}  // namespace

DatabaseHeader ParseDatabaseHeader(const uint8_t* bytes, size_t n) {
  DatabaseHeader header;
  if (n < kDatabaseHeaderSize) return header;
  header.present = true;
  uint32_t size = uint32_t(bytes[kPageSizeAt]) << 8 | bytes[kPageSizeAt + 1];
  header.page_size = size == 1 ? 65536 : size;
  header.change_counter = Be32(bytes + kChangeCounterAt);
  header.user_version = Be32(bytes + kUserVersionAt);
  return header;
}

WalVerdict CheckWal(const std::string& database_path) {
  Fd wal;
  wal.fd = ::open((database_path + "-wal").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (wal.fd < 0) return errno == ENOENT ? WalVerdict::kNothing : WalVerdict::kStale;
  struct stat wal_info {};
  if (::fstat(wal.fd, &wal_info) != 0 || !S_ISREG(wal_info.st_mode)) return WalVerdict::kStale;

  DatabaseHeader file;
  struct stat file_info {};
  {
    Fd database;
    database.fd = ::open(database_path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t bytes[kDatabaseHeaderSize];
    if (database.fd >= 0 && ::fstat(database.fd, &file_info) == 0 &&
        ReadFully(database.fd, bytes, sizeof bytes)) {
      file = ParseDatabaseHeader(bytes, sizeof bytes);
    }
  }

  uint32_t page_size = 0;
  HeaderImages images;
  if (!ReadCommitted(wal.fd, file.change_counter, &page_size, &images)) {
    return WalVerdict::kNothing;
  }
  if (!file.present) {
    // A file made and not yet checkpointed: its first commit made the header.
    return images.any && images.first_counter == 1 ? WalVerdict::kBelongs : WalVerdict::kStale;
  }
  if (page_size != file.page_size) return WalVerdict::kStale;
  if (!images.any) {
    return file.user_version == 0 && NotOlder(wal_info, file_info) ? WalVerdict::kBelongs
                                                                   : WalVerdict::kStale;
  }
  bool same_file =
      images.same_number && (file.user_version == 0 || images.number == file.user_version);
  bool follows = images.first_counter == file.change_counter + 1 || images.holds_counter;
  return same_file && follows ? WalVerdict::kBelongs : WalVerdict::kStale;
}
