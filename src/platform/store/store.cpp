// The settings database on SQLite: one connection, opened on first use, with
// prepared statements that stay ready, so a read costs a lookup and no more.
#include "platform/store/store.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/store/wal_check.h"
#include "platform/sys/files.h"
#include "platform/sys/folders.h"
#include "platform/sys/locks.h"

namespace {

// Said on standard error; followed by " (file: reason)" and the consequence.
constexpr const char* kTextStoreUnusable = "korvathene: the settings store could not be used";
constexpr const char* kTextStoreDefaults = "settings read as defaults and changes are not kept";
constexpr const char* kTextStoreReadOnly = "korvathene: the settings store is read-only";
constexpr const char* kTextStoreNotKept = "changes are not kept";
constexpr const char* kTextStoreForeign = "it holds objects this program did not make";
constexpr const char* kTextStoreFull = "korvathene: the settings store is full";
constexpr const char* kTextStoreFullRest = "new settings are not kept";
constexpr const char* kTextStoreMakesRoom =
    "the settings of the panels opened least recently make room for new ones";
constexpr const char* kTextStoreStaleLog =
    "korvathene: the settings store's write-ahead log belongs to another file or to an "
    "earlier state of this one";
constexpr const char* kTextStoreStaleMoved = "it was not replayed and is kept as";
constexpr const char* kTextStoreStaleKept =
    "it could not be moved aside, so the file is read as it is and changes are not kept";
constexpr const char* kTextStoreDamaged =
    "it is damaged, so the earlier layout in it is not migrated";
constexpr const char* kTextStoreNotMigrated =
    "the earlier layout in it could not be migrated with every setting";
constexpr const char* kTextStoreBackupKept =
    "korvathene: the migrated settings store did not read back every setting; the original "
    "is kept as";

// Each panel title is stored once, in `titles`, under a small id that keys
// its settings; a title is kept as its UTF-16 code units (little-endian) in a
// blob, so that any title, even one with unpaired surrogates, is its own key,
// and found through a hash of those bytes. Setting names keep the
// "%08X%08X" form of (control id, tag). The texts are as the database
// keeps them, so that what a file holds can be compared with them.
constexpr const char* kTitlesTable =
    "CREATE TABLE titles (id INTEGER PRIMARY KEY, hash INTEGER NOT NULL, title BLOB NOT NULL)";
constexpr const char* kTitlesIndex = "CREATE INDEX titles_by_hash ON titles (hash)";
constexpr const char* kSettingsTable =
    "CREATE TABLE title_settings ("
    " title INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " value INTEGER NOT NULL,"
    " PRIMARY KEY (title, name)) WITHOUT ROWID";
// When each title's panel was last opened: `opened` grows with each opening.
// When the store is full, the title opened least recently makes room.
constexpr const char* kOpenedTable =
    "CREATE TABLE title_opened (opened INTEGER PRIMARY KEY, title INTEGER NOT NULL)";
constexpr const char* kOpenedIndex = "CREATE INDEX title_opened_by_title ON title_opened (title)";
// The earlier layout, with the whole title in every setting; migrated on open.
constexpr const char* kLegacyTable =
    "CREATE TABLE settings ("
    " panel BLOB NOT NULL,"
    " name TEXT NOT NULL,"
    " value INTEGER NOT NULL,"
    " PRIMARY KEY (panel, name)) WITHOUT ROWID";

constexpr const char* kSelectTitle = "SELECT id FROM titles WHERE hash = ?1 AND title = ?2";
constexpr const char* kInsertTitle = "INSERT INTO titles (hash, title) VALUES (?1, ?2)";
constexpr const char* kSelect = "SELECT value FROM title_settings WHERE title = ?1 AND name = ?2";
constexpr const char* kUpdate =
    "UPDATE title_settings SET value = ?3 WHERE title = ?1 AND name = ?2";
constexpr const char* kInsert =
    "INSERT INTO title_settings (title, name, value) VALUES (?1, ?2, ?3)";
constexpr const char* kCountTitle = "SELECT count(*) FROM title_settings WHERE title = ?1";
constexpr const char* kLegacySelect = "SELECT value FROM settings WHERE panel = ?1 AND name = ?2";
constexpr const char* kSelectAll = "SELECT name, value FROM title_settings WHERE title = ?1";
constexpr const char* kLegacySelectAll = "SELECT name, value FROM settings WHERE panel = ?1";
constexpr const char* kStamp = "UPDATE title_opened SET opened = ?1 WHERE title = ?2";
constexpr const char* kInsertStamp = "INSERT INTO title_opened (opened, title) VALUES (?1, ?2)";
constexpr const char* kOldest =
    "SELECT title FROM title_opened WHERE title <> ?1 AND title <> ?2 ORDER BY opened LIMIT 1";

// What the store may hold, so that a device cannot fill the disk: settings
// of one title, settings in all, and bytes of all titles together.
constexpr int64_t kMaxSettingsPerTitle = 65536;
constexpr int64_t kMaxSettings = 1 << 20;
constexpr int64_t kMaxTitleBytes = 16 << 20;
// No string, blob or row the database hands back may be longer.
constexpr int kMaxRowBytes = 1 << 20;
// The write-ahead log is checkpointed into the file once it holds this many
// pages (SQLite's own default).
constexpr int kCheckpointFrames = 1000;

constexpr int kNameLength = 16;
constexpr char kHex[] = "0123456789ABCDEF";
// The connection holds the database's lock while it is open, so a read needs
// no file locking. Another program holding the lock when the database opens
// delays that call at most kBusyTimeoutMs; the next try comes after
// kRetryDelay, and the calls in between read defaults at once.
using Clock = std::chrono::steady_clock;
constexpr int kBusyTimeoutMs = 100;
constexpr Clock::duration kRetryDelay = std::chrono::seconds(2);

// The title of the last call, looked up once. While the connection is open
// it holds the database's lock, so what is noted here stays true.
struct TitleCache {
  bool valid = false;
  std::u16string title;
  std::string key;  // the title's bytes as stored
  int64_t hash = 0;
  int64_t id = 0;      // 0: the title has no settings yet
  int64_t count = -1;  // its settings; -1 until counted
};

struct Store {
  Mutex mutex{LockRank::kStore};
  std::string path;       // empty: the default path
  std::string open_path;  // the file of the connection
  sqlite3* db = nullptr;
  sqlite3_stmt* select_title = nullptr;
  sqlite3_stmt* insert_title = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* count_title = nullptr;
  // Every setting of a title.
  sqlite3_stmt* select_all = nullptr;
  sqlite3_stmt* stamp = nullptr;
  sqlite3_stmt* insert_stamp = nullptr;
  sqlite3_stmt* oldest = nullptr;
  bool legacy = false;  // read-only on the earlier layout
  TitleCache title;
  int64_t settings = 0;     // settings in all
  int64_t title_bytes = 0;  // bytes of all titles
  char name_key[kNameLength];
  // The panel open now: its settings never make room for others.
  std::u16string in_use;
  bool in_use_set = false;
  bool stamp_due = false;    // its opening is not yet noted in the file
  int64_t last_opened = 0;   // the largest `opened` in the file
  int64_t last_stamped = 0;  // the title noted last
  // Write-ahead logging (see wal_check.h): the number in the file's header,
  // whether the next write must rewrite the header first (a new log), and
  // whether the log has grown long enough to be checkpointed.
  std::string touch_header;  // the statement that rewrites it
  bool header_due = true;
  bool checkpoint_due = false;
  bool wal_existed = false;    // a log was there before this connection opened the file
  bool accepted = false;       // the file is ours: closing checkpoints the log into it
  bool unusable = false;       // opening failed for good: defaults until the path changes
  Clock::time_point retry_at;  // a locked database is tried again from then on
  bool reported = false;
  bool full_reported = false;
  bool room_reported = false;
};

Store g_store;
std::atomic<uint64_t> g_generation{0};

void Report(const std::string& path, const std::string& reason) {
  if (g_store.reported) return;
  g_store.reported = true;
  std::fprintf(stderr, "%s (%s: %s); %s\n", kTextStoreUnusable, path.c_str(), reason.c_str(),
               kTextStoreDefaults);
}

void ReportReadOnly(const std::string& path) {
  if (g_store.reported) return;
  g_store.reported = true;
  std::fprintf(stderr, "%s (%s); %s\n", kTextStoreReadOnly, path.c_str(), kTextStoreNotKept);
}

void ReportFull(const char* consequence) {
  bool* reported =
      consequence == kTextStoreFullRest ? &g_store.full_reported : &g_store.room_reported;
  if (*reported) return;
  *reported = true;
  std::fprintf(stderr, "%s (%lld settings for one panel, %lld in all, %lld MiB of titles); %s\n",
               kTextStoreFull, static_cast<long long>(kMaxSettingsPerTitle),
               static_cast<long long>(kMaxSettings), static_cast<long long>(kMaxTitleBytes >> 20),
               consequence);
}

// The chosen path, or the config folder's settings.db.
std::string StorePath() {
  return g_store.path.empty() ? ConfigFolder() + "/settings.db" : g_store.path;
}

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void CloseLocked() {
  for (sqlite3_stmt** statement :
       {&g_store.select_title, &g_store.insert_title, &g_store.select, &g_store.update,
        &g_store.insert, &g_store.count_title, &g_store.select_all, &g_store.stamp,
        &g_store.insert_stamp, &g_store.oldest}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  if (g_store.db != nullptr) {
    // An accepted file gets its log checkpointed and removed; a refused one
    // is left as it was, and so is a log that was there before. The empty
    // log SQLite made for a refused file goes again.
    sqlite3_close(g_store.db);
    std::string wal = g_store.open_path + "-wal";
    std::error_code error;
    if (!g_store.accepted && !g_store.wal_existed && std::filesystem::is_regular_file(wal, error) &&
        std::filesystem::file_size(wal, error) == 0) {
      std::filesystem::remove(wal, error);
    }
  }
  g_store.db = nullptr;
  g_store.legacy = false;
  g_store.title = TitleCache();
  g_store.settings = 0;
  g_store.title_bytes = 0;
  g_store.last_opened = 0;
  g_store.last_stamped = 0;
  g_store.stamp_due = g_store.in_use_set;
  g_store.header_due = true;
  g_store.checkpoint_due = false;
  g_store.wal_existed = false;
  g_store.accepted = false;
}

bool IsTransient(int code) {
  code &= 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// A file URI for path that SQLite reads without locks or journal files.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri + "?immutable=1";
}

int Prepare(const char* sql, sqlite3_stmt** statement) {
  return sqlite3_prepare_v3(g_store.db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
}

int Exec(const char* sql) {
  return sqlite3_exec(g_store.db, sql, nullptr, nullptr, nullptr);
}

// A file that is not ours to trust: no trigger, view or schema change it
// holds can run, and no value it holds is taken in beyond kMaxRowBytes.
void Harden() {
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_limit(g_store.db, SQLITE_LIMIT_LENGTH, kMaxRowBytes);
  sqlite3_limit(g_store.db, SQLITE_LIMIT_SQL_LENGTH, kMaxRowBytes);
  Exec("PRAGMA cell_size_check = ON");
}

// What a file holds, by the objects of its schema.
enum class Layout { kEmpty, kCurrent, kLegacy, kForeign };

// Reads the schema: only the objects this program makes, each exactly as it
// makes them, and only in the sets it makes them in, are accepted. The
// current layout may lack the table of openings (files of earlier versions).
int ReadLayout(Layout* layout, bool* has_opened) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(g_store.db, "SELECT type, name, sql FROM sqlite_schema", -1,
                                &statement, nullptr);
  if (code != SQLITE_OK) return code;
  struct Known {
    const char* type;
    const char* name;
    const char* sql;
    bool seen;
  } known[] = {{"table", "titles", kTitlesTable, false},
               {"index", "titles_by_hash", kTitlesIndex, false},
               {"table", "title_settings", kSettingsTable, false},
               {"table", "title_opened", kOpenedTable, false},
               {"index", "title_opened_by_title", kOpenedIndex, false},
               {"table", "settings", kLegacyTable, false}};
  bool foreign = false;
  int objects = 0;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    ++objects;
    auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(statement, column);
      return std::string(value ? reinterpret_cast<const char*>(value) : "");
    };
    bool matched = false;
    for (Known& k : known) {
      if (!k.seen && text(0) == k.type && text(1) == k.name && text(2) == k.sql) {
        k.seen = matched = true;
        break;
      }
    }
    if (!matched) foreign = true;
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) return code;
  bool current = known[0].seen && known[1].seen && known[2].seen;
  *has_opened = known[3].seen && known[4].seen;
  bool half_opened = known[3].seen != known[4].seen;
  if (objects == 0) {
    *layout = Layout::kEmpty;
  } else if (!foreign && !half_opened && current && objects == (*has_opened ? 5 : 3)) {
    *layout = Layout::kCurrent;
  } else if (!foreign && known[5].seen && objects == 1) {
    *layout = Layout::kLegacy;
  } else {
    *layout = Layout::kForeign;
  }
  return SQLITE_OK;
}

// FNV-1a of the title's bytes: finds its row among the titles.
int64_t TitleHash(const std::string& key) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001b3u;
  return static_cast<int64_t>(hash);
}

std::string TitleKey(std::u16string_view title) {
  std::string key(title.size() * 2, '\0');
  for (size_t i = 0; i < title.size(); i++) {
    key[2 * i] = static_cast<char>(title[i] & 0xff);
    key[2 * i + 1] = static_cast<char>(title[i] >> 8);
  }
  return key;
}

int64_t CountOf(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t count = 0;
  if (sqlite3_prepare_v2(g_store.db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return count;
}

// ---- the write-ahead log ----

// The number that tells this file's logs from others': kept in the header's
// user version, drawn the first time this program writes the file.
void ChooseFileNumber() {
  int64_t number = CountOf("PRAGMA user_version");
  if (number == 0) {
    std::random_device random;
    number = std::uniform_int_distribution<int32_t>(1, INT32_MAX)(random);
  }
  g_store.touch_header = "PRAGMA user_version = " + std::to_string(number);
}

// Before the first write to a new log: a commit of the header alone, so that
// the log starts with it (see wal_check.h).
int PrepareToWrite() {
  if (!g_store.header_due) return SQLITE_OK;
  int code = Exec(g_store.touch_header.c_str());
  if (code == SQLITE_OK) g_store.header_due = false;
  return code;
}

// After a write: a long log is checkpointed into the file and starts again.
void AfterWrite() {
  if (!g_store.checkpoint_due) return;
  g_store.checkpoint_due = false;
  if (sqlite3_wal_checkpoint_v2(g_store.db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
      SQLITE_OK) {
    g_store.header_due = true;
  }
}

int NoteLogLength(void*, sqlite3*, const char*, int frames) {
  if (frames >= kCheckpointFrames) g_store.checkpoint_due = true;
  return SQLITE_OK;
}

// A log beside the file that does not belong to it is moved aside before
// SQLite can replay it. False when it is there still (the file is then only
// read, as it is).
bool SetStaleLogAside(const std::string& path) {
  if (CheckWal(path) != WalVerdict::kStale) return true;
  const std::string wal = path + "-wal";
  std::string moved = MoveToFreeName(wal, wal + ".stale");
  if (!moved.empty()) {
    std::fprintf(stderr, "%s (%s); %s %s\n", kTextStoreStaleLog, wal.c_str(), kTextStoreStaleMoved,
                 moved.c_str());
    return true;
  }
  std::fprintf(stderr, "%s (%s); %s\n", kTextStoreStaleLog, wal.c_str(), kTextStoreStaleKept);
  g_store.reported = true;
  return false;
}

// ---- layouts ----

// Runs the statements in order; the first failure's code.
int ExecAll(std::initializer_list<const char*> statements) {
  int code = SQLITE_OK;
  for (const char* sql : statements) {
    if (code == SQLITE_OK) code = Exec(sql);
  }
  return code;
}

// The openings of titles already in the file: in the order of their ids.
constexpr const char* kOpenedFromIds =
    "INSERT INTO title_opened (title) SELECT id FROM titles ORDER BY id";

// Runs `body` in one transaction that also rewrites the header (so it may be
// the first of a log); all or nothing.
template <typename Body>
int InTransaction(Body body) {
  int code = Exec("BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return code;
  code = body();
  if (code == SQLITE_OK) code = Exec(g_store.touch_header.c_str());
  if (code == SQLITE_OK) code = Exec("COMMIT");
  if (code != SQLITE_OK) {
    Exec("ROLLBACK");
    return code;
  }
  g_store.header_due = false;
  return SQLITE_OK;
}

int CreateSchema() {
  return InTransaction([] {
    return ExecAll({kTitlesTable, kTitlesIndex, kSettingsTable, kOpenedTable, kOpenedIndex});
  });
}

int AddOpenedTable() {
  return InTransaction([] { return ExecAll({kOpenedTable, kOpenedIndex, kOpenedFromIds}); });
}

// The reason a file is refused, set by the openers below (which then fail
// with SQLITE_ERROR); empty when none was.
std::string g_refusal;

bool PassesIntegrityCheck() {
  sqlite3_stmt* statement = nullptr;
  bool ok = sqlite3_prepare_v2(g_store.db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW;
  if (ok) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    ok = text != nullptr && std::string(reinterpret_cast<const char*>(text)) == "ok" &&
         sqlite3_step(statement) == SQLITE_DONE;
  }
  sqlite3_finalize(statement);
  return ok;
}

// A copy of the database as it is, beside it as NAME.bak (or NAME.bak-2, ...).
int KeepOriginal(const std::string& path, std::string* kept) {
  const std::string temporary = path + ".bak.part";
  std::error_code error;
  std::filesystem::remove(temporary, error);
  sqlite3* copy = nullptr;
  int code =
      sqlite3_open_v2(temporary.c_str(), &copy,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", g_store.db, "main");
    code = backup == nullptr ? sqlite3_errcode(copy) : sqlite3_backup_step(backup, -1);
    if (code == SQLITE_DONE) code = SQLITE_OK;
    int finished = sqlite3_backup_finish(backup);
    if (code == SQLITE_OK) code = finished;
  }
  if (sqlite3_close(copy) != SQLITE_OK && code == SQLITE_OK) code = SQLITE_IOERR;
  if (code == SQLITE_OK) {
    *kept = MoveToFreeName(temporary, path + ".bak");
    if (kept->empty()) code = SQLITE_CANTOPEN;
  }
  if (code != SQLITE_OK) std::filesystem::remove(temporary, error);
  return code;
}

// Copies every row of the earlier layout into the current one, compares what
// was read with what was written and what the new table holds, and drops the
// earlier table: one transaction, rolled back on any difference. A title is
// the bytes it is stored as, whatever their type.
int CopyEarlierLayout(int64_t* read, int64_t* written) {
  return InTransaction([&] {
    int code = ExecAll({kTitlesTable, kTitlesIndex, kSettingsTable, kOpenedTable, kOpenedIndex});
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* insert_title = nullptr;
    sqlite3_stmt* insert = nullptr;
    if (code == SQLITE_OK)
      code = sqlite3_prepare_v2(g_store.db, "SELECT panel, name, value FROM settings", -1, &rows,
                                nullptr);
    if (code == SQLITE_OK)
      code = sqlite3_prepare_v2(g_store.db, kInsertTitle, -1, &insert_title, nullptr);
    if (code == SQLITE_OK) code = sqlite3_prepare_v2(g_store.db, kInsert, -1, &insert, nullptr);
    std::unordered_map<std::string, int64_t> ids;
    int step = SQLITE_DONE;
    while (code == SQLITE_OK && (step = sqlite3_step(rows)) == SQLITE_ROW) {
      ++*read;
      const void* bytes = sqlite3_column_blob(rows, 0);
      std::string key(bytes ? static_cast<const char*>(bytes) : "",
                      static_cast<size_t>(sqlite3_column_bytes(rows, 0)));
      auto [entry, fresh] = ids.try_emplace(key, 0);
      if (fresh) {
        sqlite3_bind_int64(insert_title, 1, TitleHash(key));
        sqlite3_bind_blob(insert_title, 2, key.data(), static_cast<int>(key.size()),
                          SQLITE_TRANSIENT);
        code = sqlite3_step(insert_title) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(g_store.db);
        sqlite3_reset(insert_title);
        entry->second = sqlite3_last_insert_rowid(g_store.db);
      }
      sqlite3_bind_int64(insert, 1, entry->second);
      sqlite3_bind_value(insert, 2, sqlite3_column_value(rows, 1));
      sqlite3_bind_value(insert, 3, sqlite3_column_value(rows, 2));
      if (code == SQLITE_OK && sqlite3_step(insert) == SQLITE_DONE) *written += 1;
      sqlite3_reset(insert);
    }
    if (code == SQLITE_OK && step != SQLITE_DONE) code = step;
    for (sqlite3_stmt* statement : {rows, insert_title, insert}) sqlite3_finalize(statement);
    if (code == SQLITE_OK &&
        (*written != *read || CountOf("SELECT count(*) FROM title_settings") != *read ||
         CountOf("SELECT count(*) FROM settings") != *read)) {
      code = SQLITE_MISMATCH;
    }
    if (code == SQLITE_OK) code = ExecAll({kOpenedFromIds, "DROP TABLE settings"});
    return code;
  });
}

// Moves the settings of the earlier layout into the current one. The file is
// checked first and copied beside itself; the copy goes once the new layout
// reads back every setting. Anything short of that leaves the file as it was
// and refuses it.
int Migrate(const std::string& path) {
  if (!PassesIntegrityCheck()) {
    g_refusal = kTextStoreDamaged;
    return SQLITE_ERROR;
  }
  // No copy (a read-only file or folder): the file is read as it is.
  std::string kept;
  int code = KeepOriginal(path, &kept);
  if (code != SQLITE_OK) return code;
  int64_t read = 0, written = 0;
  code = CopyEarlierLayout(&read, &written);
  std::error_code error;
  if (code != SQLITE_OK) {
    std::filesystem::remove(kept, error);  // the file is as it was
    g_refusal = std::string(kTextStoreNotMigrated) + " (" + std::to_string(written) + " of " +
                std::to_string(read) + ")";
    return SQLITE_ERROR;
  }
  Exec("VACUUM");  // gives the space of the repeated titles back
  if (CountOf("SELECT count(*) FROM title_settings") == read) {
    std::filesystem::remove(kept, error);
  } else {
    std::fprintf(stderr, "%s %s\n", kTextStoreBackupKept, kept.c_str());
  }
  return SQLITE_OK;
}

int PrepareCurrent(bool writable) {
  int code = Prepare(kSelectTitle, &g_store.select_title);
  if (code == SQLITE_OK) code = Prepare(kSelect, &g_store.select);
  if (code == SQLITE_OK) code = Prepare(kSelectAll, &g_store.select_all);
  if (!writable) return code;
  if (code == SQLITE_OK) code = Prepare(kInsertTitle, &g_store.insert_title);
  if (code == SQLITE_OK) code = Prepare(kUpdate, &g_store.update);
  if (code == SQLITE_OK) code = Prepare(kInsert, &g_store.insert);
  if (code == SQLITE_OK) code = Prepare(kCountTitle, &g_store.count_title);
  if (code == SQLITE_OK) code = Prepare(kStamp, &g_store.stamp);
  if (code == SQLITE_OK) code = Prepare(kInsertStamp, &g_store.insert_stamp);
  if (code == SQLITE_OK) code = Prepare(kOldest, &g_store.oldest);
  if (code == SQLITE_OK) {
    g_store.settings = CountOf("SELECT count(*) FROM title_settings");
    g_store.title_bytes = CountOf("SELECT total(length(title)) FROM titles");
    g_store.last_opened = CountOf("SELECT max(opened) FROM title_opened");
  }
  return code;
}

int OpenReadWrite(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  g_store.open_path = path;
  g_store.wal_existed = Exists(path + "-wal");
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(path.c_str(), &g_store.db, flags, nullptr);
  if (code != SQLITE_OK) return code;
  sqlite3_busy_timeout(g_store.db, kBusyTimeoutMs);
  Harden();
  // Until the file is accepted, closing it checkpoints nothing into it.
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Exec("PRAGMA locking_mode = EXCLUSIVE");
  sqlite3_wal_hook(g_store.db, NoteLogLength, nullptr);
  // The schema is read before anything is written, so a file refused is
  // left exactly as it was.
  Layout layout = Layout::kEmpty;
  bool has_opened = false;
  code = ReadLayout(&layout, &has_opened);
  if (code != SQLITE_OK) return code;
  if (layout == Layout::kForeign) {
    g_refusal = kTextStoreForeign;
    return SQLITE_ERROR;
  }
  ChooseFileNumber();
  if (layout == Layout::kLegacy && (code = Migrate(path)) != SQLITE_OK) return code;
  // Write-ahead logging: a write needs no flush to disk of its own.
  code = Exec("PRAGMA journal_mode = WAL");
  if (IsTransient(code)) return code;
  Exec("PRAGMA synchronous = NORMAL");
  code = SQLITE_OK;
  if (layout == Layout::kEmpty) code = CreateSchema();
  if (layout == Layout::kCurrent && !has_opened) code = AddOpenedTable();
  if (code == SQLITE_OK) code = PrepareCurrent(true);
  if (code != SQLITE_OK) return code;
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  g_store.accepted = true;
  return SQLITE_OK;
}

// A file that exists but cannot be written (nor its folder, which a database
// in write-ahead mode needs) is still read, in either layout.
int OpenReadOnly(const std::string& path) {
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(ImmutableUri(path).c_str(), &g_store.db, flags, nullptr);
  if (code != SQLITE_OK) return code;
  Harden();
  Layout layout = Layout::kEmpty;
  bool has_opened = false;
  code = ReadLayout(&layout, &has_opened);
  if (code != SQLITE_OK) return code;
  if (layout == Layout::kForeign) {
    g_refusal = kTextStoreForeign;
    return SQLITE_ERROR;
  }
  if (layout == Layout::kLegacy) {
    g_store.legacy = true;
    code = Prepare(kLegacySelect, &g_store.select);
    if (code == SQLITE_OK) code = Prepare(kLegacySelectAll, &g_store.select_all);
    return code;
  }
  if (layout == Layout::kEmpty) return SQLITE_ERROR;
  return PrepareCurrent(false);
}

// Opens the database and prepares the statements. A locked database is tried
// again on the next call; any other failure stops the store for this path.
bool OpenLocked() {
  if (g_store.db != nullptr) return true;
  if (g_store.unusable) return false;
  Clock::time_point now = Clock::now();
  if (now < g_store.retry_at) return false;
  std::string path = StorePath();
  g_refusal.clear();
  bool writable = SetStaleLogAside(path);
  int code = writable ? OpenReadWrite(path) : SQLITE_READONLY;
  if (code == SQLITE_OK) return true;
  std::string reason = g_store.db != nullptr ? sqlite3_errmsg(g_store.db) : sqlite3_errstr(code);
  CloseLocked();
  if (IsTransient(code)) {
    // Each try waits for the lock; calls in between fail at once.
    g_store.retry_at = now + kRetryDelay;
    Report(path, reason);
    return false;
  }
  std::error_code error;
  if (g_refusal.empty() && std::filesystem::is_regular_file(path, error) &&
      OpenReadOnly(path) == SQLITE_OK) {
    ReportReadOnly(path);
    return true;
  }
  CloseLocked();
  Report(path, g_refusal.empty() ? reason : g_refusal);
  g_store.unusable = true;
  return false;
}

// Eight upper-case hexadecimal digits of value.
void PutHex8(char* out, uint32_t value) {
  for (int i = 7; i >= 0; i--, value >>= 4) out[i] = kHex[value & 15];
}

// The 32-bit number of 8 hexadecimal digits (either case); false otherwise.
bool ParseHex8(const unsigned char* text, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    int c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) return false;
    v = v << 4 | static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

void ReportStepFailure(int code) {
  Report(StorePath(), sqlite3_errstr(code));
}

// Runs a statement that yields at most one integer; false without a row.
bool StepInteger(sqlite3_stmt* statement, int64_t* out) {
  int code = sqlite3_step(statement);
  bool found = code == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER;
  if (found) *out = sqlite3_column_int64(statement, 0);
  if (code != SQLITE_ROW && code != SQLITE_DONE) ReportStepFailure(code);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return found;
}

// The id of the title with these bytes, 0 when it has no row.
int64_t FindTitle(const std::string& key, int64_t hash) {
  sqlite3_stmt* statement = g_store.select_title;
  sqlite3_bind_int64(statement, 1, hash);
  sqlite3_bind_blob(statement, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int64_t id = 0;
  return StepInteger(statement, &id) ? id : 0;
}

// Makes the cache hold `title`, looking its id up when it changed.
void LookUpTitle(std::u16string_view title) {
  TitleCache& cache = g_store.title;
  if (cache.valid && cache.title == title) return;
  cache = TitleCache();
  cache.title = std::u16string(title);
  cache.key = TitleKey(title);
  cache.hash = TitleHash(cache.key);
  if (!g_store.legacy) cache.id = FindTitle(cache.key, cache.hash);
  cache.valid = true;
}

// Binds the title's key (its id, or its bytes on the earlier layout) and the
// value name of the setting to parameters 1 and 2. The bound bytes live in
// the store until the statement is reset.
bool BindKey(sqlite3_stmt* statement, uint32_t control_id, uint32_t tag) {
  const TitleCache& cache = g_store.title;
  PutHex8(g_store.name_key, control_id);
  PutHex8(g_store.name_key + 8, tag);
  int code = g_store.legacy ? sqlite3_bind_blob(statement, 1, cache.key.data(),
                                                static_cast<int>(cache.key.size()), SQLITE_STATIC)
                            : sqlite3_bind_int64(statement, 1, cache.id);
  return code == SQLITE_OK &&
         sqlite3_bind_text(statement, 2, g_store.name_key, kNameLength, SQLITE_STATIC) == SQLITE_OK;
}

// Runs a statement that changes rows; the number changed, or -1 on failure.
int RunChange(sqlite3_stmt* statement) {
  int code = PrepareToWrite();
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  if (code != SQLITE_DONE) ReportStepFailure(code);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return code == SQLITE_DONE ? sqlite3_changes(g_store.db) : -1;
}

// Notes in the file that the title's panel was opened now.
void Stamp(int64_t id) {
  if (id == 0 || id == g_store.last_stamped || g_store.stamp == nullptr) return;
  int64_t opened = g_store.last_opened + 1;
  sqlite3_bind_int64(g_store.stamp, 1, opened);
  sqlite3_bind_int64(g_store.stamp, 2, id);
  int changed = RunChange(g_store.stamp);
  if (changed == 0) {
    sqlite3_bind_int64(g_store.insert_stamp, 1, opened);
    sqlite3_bind_int64(g_store.insert_stamp, 2, id);
    changed = RunChange(g_store.insert_stamp);
  }
  if (changed <= 0) return;
  g_store.last_opened = opened;
  g_store.last_stamped = id;
}

// Notes the opening of the panel in use, once the file is open; a title
// without settings yet is noted when its first one comes.
void StampInUse() {
  if (!g_store.stamp_due) return;
  g_store.stamp_due = false;
  if (g_store.legacy || g_store.select_title == nullptr) return;
  std::string key = TitleKey(g_store.in_use);
  Stamp(FindTitle(key, TitleHash(key)));
}

// Removes every setting of the title opened least recently (neither the one
// being written nor the panel in use): false when there is none.
bool MakeRoomFromOldestTitle() {
  std::string in_use = TitleKey(g_store.in_use);
  int64_t in_use_id = g_store.in_use_set ? FindTitle(in_use, TitleHash(in_use)) : 0;
  sqlite3_bind_int64(g_store.oldest, 1, g_store.title.id);
  sqlite3_bind_int64(g_store.oldest, 2, in_use_id);
  int64_t oldest = 0;
  if (!StepInteger(g_store.oldest, &oldest)) return false;
  std::string id = std::to_string(oldest);
  int64_t bytes = CountOf(("SELECT length(title) FROM titles WHERE id = " + id).c_str());
  int64_t removed = CountOf(("SELECT count(*) FROM title_settings WHERE title = " + id).c_str());
  int code = InTransaction([&] {
    return ExecAll({("DELETE FROM title_settings WHERE title = " + id).c_str(),
                    ("DELETE FROM titles WHERE id = " + id).c_str(),
                    ("DELETE FROM title_opened WHERE title = " + id).c_str()});
  });
  if (code != SQLITE_OK) {
    ReportStepFailure(code);
    return false;
  }
  g_store.settings -= removed;
  g_store.title_bytes -= bytes;
  ++g_generation;
  ReportFull(kTextStoreMakesRoom);
  return true;
}

// Whether one more setting of the cached title fits, once the titles opened
// least recently have made room; a new title gets its row here. Says once
// that the store is full.
bool MakeRoomForNewSetting() {
  TitleCache& cache = g_store.title;
  if (cache.id != 0 && cache.count < 0) {
    sqlite3_bind_int64(g_store.count_title, 1, cache.id);
    if (!StepInteger(g_store.count_title, &cache.count)) return false;
  }
  int64_t count = cache.id != 0 ? cache.count : 0;
  int64_t new_bytes = cache.id != 0 ? 0 : int64_t(cache.key.size());
  if (count >= kMaxSettingsPerTitle || new_bytes > kMaxTitleBytes) {
    ReportFull(kTextStoreFullRest);
    return false;
  }
  while (g_store.settings >= kMaxSettings || g_store.title_bytes + new_bytes > kMaxTitleBytes) {
    if (!MakeRoomFromOldestTitle()) {
      ReportFull(kTextStoreFullRest);
      return false;
    }
  }
  if (cache.id != 0) return true;
  sqlite3_stmt* statement = g_store.insert_title;
  sqlite3_bind_int64(statement, 1, cache.hash);
  sqlite3_bind_blob(statement, 2, cache.key.data(), static_cast<int>(cache.key.size()),
                    SQLITE_STATIC);
  if (RunChange(statement) != 1) return false;
  cache.id = sqlite3_last_insert_rowid(g_store.db);
  cache.count = 0;
  g_store.title_bytes += new_bytes;
  Stamp(cache.id);
  return true;
}

// Opens the store for a call and notes a pending opening.
bool Ready() {
  if (!OpenLocked()) return false;
  StampInUse();
  return true;
}

int WriteLocked(std::u16string_view title, uint32_t control_id, uint32_t tag, int32_t value) {
  LookUpTitle(title);
  if (g_store.title.id != 0) {
    if (!BindKey(g_store.update, control_id, tag) ||
        sqlite3_bind_int64(g_store.update, 3, value) != SQLITE_OK) {
      return -1;
    }
    int changed = RunChange(g_store.update);
    if (changed < 0) return -1;
    if (changed > 0) {
      ++g_generation;
      return 0;
    }
  }
  if (!MakeRoomForNewSetting()) return -1;
  if (!BindKey(g_store.insert, control_id, tag) ||
      sqlite3_bind_int64(g_store.insert, 3, value) != SQLITE_OK || RunChange(g_store.insert) != 1) {
    return -1;
  }
  ++g_store.title.count;
  ++g_store.settings;
  ++g_generation;
  return 0;
}

}  // namespace

void SetSettingsPath(std::string_view path) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  ++g_generation;
  CloseLocked();
  g_store.path = std::string(path);
  g_store.unusable = false;
  g_store.reported = false;
  g_store.retry_at = Clock::time_point();
}

void CloseSettingsStore() {
  std::lock_guard<Mutex> lock(g_store.mutex);
  ++g_generation;
  CloseLocked();
  g_store.retry_at = Clock::time_point();
}

void NoteTitleOpened(std::u16string_view title) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  g_store.in_use = std::u16string(title);
  g_store.in_use_set = true;
  g_store.stamp_due = true;
  g_store.last_stamped = 0;
}

bool ReadStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                       int32_t* value) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  if (!Ready()) return false;
  LookUpTitle(title);
  if (!g_store.legacy && g_store.title.id == 0) return false;
  sqlite3_stmt* select = g_store.select;
  int64_t stored = 0;
  if (!BindKey(select, control_id, tag) || !StepInteger(select, &stored)) return false;
  if (stored < INT32_MIN || stored > INT32_MAX) return false;
  *value = static_cast<int32_t>(stored);
  return true;
}

int WriteStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                       int32_t value) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  if (!Ready() || g_store.update == nullptr) return -1;
  int result = WriteLocked(title, control_id, tag, value);
  AfterWrite();
  return result;
}

bool ReadStoredSettings(std::u16string_view title,
                        const std::function<void(uint32_t, uint32_t, int32_t)>& each) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  if (!Ready() || g_store.select_all == nullptr) return false;
  LookUpTitle(title);
  const TitleCache& cache = g_store.title;
  // A title not in the store yet has no settings.
  if (!g_store.legacy && cache.id == 0) return true;
  sqlite3_stmt* select = g_store.select_all;
  int bound = g_store.legacy ? sqlite3_bind_blob(select, 1, cache.key.data(),
                                                 static_cast<int>(cache.key.size()), SQLITE_STATIC)
                             : sqlite3_bind_int64(select, 1, cache.id);
  bool ok = bound == SQLITE_OK;
  int code = SQLITE_DONE;
  while (ok && (code = sqlite3_step(select)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(select, 0);
    uint32_t id = 0, tag = 0;
    if (name == nullptr || sqlite3_column_bytes(select, 0) != kNameLength ||
        !ParseHex8(name, &id) || !ParseHex8(name + 8, &tag) ||
        sqlite3_column_type(select, 1) != SQLITE_INTEGER)
      continue;
    sqlite3_int64 stored = sqlite3_column_int64(select, 1);
    if (stored >= INT32_MIN && stored <= INT32_MAX) each(id, tag, static_cast<int32_t>(stored));
  }
  if (ok && code != SQLITE_DONE) {
    ReportStepFailure(code);
    ok = false;
  }
  sqlite3_reset(select);
  sqlite3_clear_bindings(select);
  return ok;
}

uint64_t SettingsStoreGeneration() {
  return g_generation.load();
}

std::string SettingValueName(uint32_t control_id, uint32_t tag) {
  std::string name(kNameLength, '0');
  PutHex8(name.data(), control_id);
  PutHex8(name.data() + 8, tag);
  return name;
}
