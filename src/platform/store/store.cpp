// The settings database on SQLite: one connection, opened on first use, with
// prepared statements that stay ready, so a read costs a lookup and no more.
#include "platform/store/store.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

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

// What the store may hold, so that a device cannot fill the disk: settings
// of one title, settings in all, and bytes of all titles together.
constexpr int64_t kMaxSettingsPerTitle = 65536;
constexpr int64_t kMaxSettings = 1 << 20;
constexpr int64_t kMaxTitleBytes = 16 << 20;
// No string, blob or row the database hands back may be longer.
constexpr int kMaxRowBytes = 1 << 20;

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
  std::string path;  // empty: the default path
  sqlite3* db = nullptr;
  sqlite3_stmt* select_title = nullptr;
  sqlite3_stmt* insert_title = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* count_title = nullptr;
  // Every setting of a title.
  sqlite3_stmt* select_all = nullptr;
  bool legacy = false;  // read-only on the earlier layout
  TitleCache title;
  int64_t settings = 0;     // settings in all
  int64_t title_bytes = 0;  // bytes of all titles
  char name_key[kNameLength];
  bool unusable = false;       // opening failed for good: defaults until the path changes
  Clock::time_point retry_at;  // a locked database is tried again from then on
  bool reported = false;
  bool full_reported = false;
};

Store g_store;
std::atomic<uint64_t> g_generation{0};

void Report(const std::string& path, const char* reason) {
  if (g_store.reported) return;
  g_store.reported = true;
  std::fprintf(stderr, "%s (%s: %s); %s\n", kTextStoreUnusable, path.c_str(), reason,
               kTextStoreDefaults);
}

void ReportReadOnly(const std::string& path) {
  if (g_store.reported) return;
  g_store.reported = true;
  std::fprintf(stderr, "%s (%s); %s\n", kTextStoreReadOnly, path.c_str(), kTextStoreNotKept);
}

void ReportFull() {
  if (g_store.full_reported) return;
  g_store.full_reported = true;
  std::fprintf(stderr, "%s (%lld settings for one panel, %lld in all, %lld MiB of titles); %s\n",
               kTextStoreFull, static_cast<long long>(kMaxSettingsPerTitle),
               static_cast<long long>(kMaxSettings), static_cast<long long>(kMaxTitleBytes >> 20),
               kTextStoreFullRest);
}

// The chosen path, or the config folder's settings.db.
std::string StorePath() {
  return g_store.path.empty() ? ConfigFolder() + "/settings.db" : g_store.path;
}

void CloseLocked() {
  for (sqlite3_stmt** statement :
       {&g_store.select_title, &g_store.insert_title, &g_store.select, &g_store.update,
        &g_store.insert, &g_store.count_title, &g_store.select_all}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  sqlite3_close(g_store.db);
  g_store.db = nullptr;
  g_store.legacy = false;
  g_store.title = TitleCache();
  g_store.settings = 0;
  g_store.title_bytes = 0;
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
// makes them, and only in the sets it makes them in, are accepted.
int ReadLayout(Layout* layout) {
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
  if (objects == 0) {
    *layout = Layout::kEmpty;
  } else if (!foreign && current && objects == 3) {
    *layout = Layout::kCurrent;
  } else if (!foreign && known[3].seen && objects == 1) {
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

int CreateSchema() {
  int code = SQLITE_OK;
  for (const char* sql : {kTitlesTable, kTitlesIndex, kSettingsTable}) {
    if (code == SQLITE_OK) code = Exec(sql);
  }
  return code;
}

// Moves the settings of the earlier layout into the current one, every
// setting kept, in one transaction, and gives the space back.
int Migrate() {
  int code = Exec("BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return code;
  code = CreateSchema();
  sqlite3_stmt* panels = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (code == SQLITE_OK)
    code =
        sqlite3_prepare_v2(g_store.db, "SELECT DISTINCT panel FROM settings", -1, &panels, nullptr);
  if (code == SQLITE_OK) code = sqlite3_prepare_v2(g_store.db, kInsertTitle, -1, &insert, nullptr);
  while (code == SQLITE_OK && (code = sqlite3_step(panels)) == SQLITE_ROW) {
    const void* bytes = sqlite3_column_blob(panels, 0);
    std::string key(bytes ? static_cast<const char*>(bytes) : "",
                    static_cast<size_t>(sqlite3_column_bytes(panels, 0)));
    sqlite3_bind_int64(insert, 1, TitleHash(key));
    sqlite3_bind_blob(insert, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    code = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (code == SQLITE_DONE) code = SQLITE_OK;
  }
  if (code == SQLITE_DONE) code = SQLITE_OK;
  sqlite3_finalize(panels);
  sqlite3_finalize(insert);
  if (code == SQLITE_OK)
    code = Exec(
        "INSERT INTO title_settings (title, name, value)"
        " SELECT t.id, s.name, s.value FROM titles AS t CROSS JOIN settings AS s"
        " WHERE s.panel = t.title");
  if (code == SQLITE_OK) code = Exec("DROP TABLE settings");
  if (code == SQLITE_OK) code = Exec("COMMIT");
  if (code != SQLITE_OK) {
    Exec("ROLLBACK");
    return code;
  }
  Exec("VACUUM");
  return SQLITE_OK;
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

int PrepareCurrent(bool writable) {
  int code = Prepare(kSelectTitle, &g_store.select_title);
  if (code == SQLITE_OK) code = Prepare(kSelect, &g_store.select);
  if (code == SQLITE_OK) code = Prepare(kSelectAll, &g_store.select_all);
  if (!writable) return code;
  if (code == SQLITE_OK) code = Prepare(kInsertTitle, &g_store.insert_title);
  if (code == SQLITE_OK) code = Prepare(kUpdate, &g_store.update);
  if (code == SQLITE_OK) code = Prepare(kInsert, &g_store.insert);
  if (code == SQLITE_OK) code = Prepare(kCountTitle, &g_store.count_title);
  if (code == SQLITE_OK) {
    g_store.settings = CountOf("SELECT count(*) FROM title_settings");
    g_store.title_bytes = CountOf("SELECT total(length(title)) FROM titles");
  }
  return code;
}

// The schema read from a file that holds objects of others; set by the
// openers below, which then fail with SQLITE_ERROR.
bool g_foreign = false;

int OpenReadWrite(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(path.c_str(), &g_store.db, flags, nullptr);
  if (code != SQLITE_OK) return code;
  sqlite3_busy_timeout(g_store.db, kBusyTimeoutMs);
  Harden();
  Exec("PRAGMA locking_mode = EXCLUSIVE");
  // The schema is read before anything is written, so a file refused is
  // left exactly as it was.
  Layout layout = Layout::kEmpty;
  code = ReadLayout(&layout);
  if (code != SQLITE_OK) return code;
  if (layout == Layout::kForeign) {
    g_foreign = true;
    return SQLITE_ERROR;
  }
  // Write-ahead logging: a write needs no flush to disk of its own.
  code = Exec("PRAGMA journal_mode = WAL");
  if (IsTransient(code)) return code;
  Exec("PRAGMA synchronous = NORMAL");
  code = SQLITE_OK;
  if (layout == Layout::kEmpty) code = CreateSchema();
  if (layout == Layout::kLegacy) code = Migrate();
  if (code != SQLITE_OK) return code;
  return PrepareCurrent(true);
}

// A file that exists but cannot be written (nor its folder, which a database
// in write-ahead mode needs) is still read, in either layout.
int OpenReadOnly(const std::string& path) {
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(ImmutableUri(path).c_str(), &g_store.db, flags, nullptr);
  if (code != SQLITE_OK) return code;
  Harden();
  Layout layout = Layout::kEmpty;
  code = ReadLayout(&layout);
  if (code != SQLITE_OK) return code;
  if (layout == Layout::kForeign) {
    g_foreign = true;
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
  g_foreign = false;
  int code = OpenReadWrite(path);
  if (code == SQLITE_OK) return true;
  std::string reason = g_store.db != nullptr ? sqlite3_errmsg(g_store.db) : sqlite3_errstr(code);
  CloseLocked();
  if (IsTransient(code)) {
    // Each try waits for the lock; calls in between fail at once.
    g_store.retry_at = now + kRetryDelay;
    Report(path, reason.c_str());
    return false;
  }
  std::error_code error;
  if (!g_foreign && std::filesystem::is_regular_file(path, error) &&
      OpenReadOnly(path) == SQLITE_OK) {
    ReportReadOnly(path);
    return true;
  }
  CloseLocked();
  Report(path, g_foreign ? kTextStoreForeign : reason.c_str());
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

// Makes the cache hold `title`, looking its id up when it changed.
void LookUpTitle(std::u16string_view title) {
  TitleCache& cache = g_store.title;
  if (cache.valid && cache.title == title) return;
  cache = TitleCache();
  cache.title = std::u16string(title);
  cache.key = TitleKey(title);
  cache.hash = TitleHash(cache.key);
  if (!g_store.legacy) {
    sqlite3_stmt* statement = g_store.select_title;
    sqlite3_bind_int64(statement, 1, cache.hash);
    sqlite3_bind_blob(statement, 2, cache.key.data(), static_cast<int>(cache.key.size()),
                      SQLITE_STATIC);
    if (!StepInteger(statement, &cache.id)) cache.id = 0;
  }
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
  int code = sqlite3_step(statement);
  if (code != SQLITE_DONE) ReportStepFailure(code);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return code == SQLITE_DONE ? sqlite3_changes(g_store.db) : -1;
}

// Whether one more setting of the cached title fits; a new title gets its
// row here. Says once that the store is full.
bool MakeRoomForNewSetting() {
  TitleCache& cache = g_store.title;
  if (cache.id != 0 && cache.count < 0) {
    sqlite3_bind_int64(g_store.count_title, 1, cache.id);
    if (!StepInteger(g_store.count_title, &cache.count)) return false;
  }
  int64_t count = cache.id != 0 ? cache.count : 0;
  int64_t title_bytes = g_store.title_bytes + (cache.id != 0 ? 0 : int64_t(cache.key.size()));
  if (count >= kMaxSettingsPerTitle || g_store.settings >= kMaxSettings ||
      title_bytes > kMaxTitleBytes) {
    ReportFull();
    return false;
  }
  if (cache.id != 0) return true;
  sqlite3_stmt* statement = g_store.insert_title;
  sqlite3_bind_int64(statement, 1, cache.hash);
  sqlite3_bind_blob(statement, 2, cache.key.data(), static_cast<int>(cache.key.size()),
                    SQLITE_STATIC);
  if (RunChange(statement) != 1) return false;
  cache.id = sqlite3_last_insert_rowid(g_store.db);
  cache.count = 0;
  g_store.title_bytes = title_bytes;
  return true;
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

bool ReadStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                       int32_t* value) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  if (!OpenLocked()) return false;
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
  if (!OpenLocked() || g_store.update == nullptr) return -1;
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

bool ReadStoredSettings(std::u16string_view title,
                        const std::function<void(uint32_t, uint32_t, int32_t)>& each) {
  std::lock_guard<Mutex> lock(g_store.mutex);
  if (!OpenLocked() || g_store.select_all == nullptr) return false;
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
