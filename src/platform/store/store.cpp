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

namespace {

// Said on standard error; followed by " (file: reason)" and the consequence.
constexpr const char* kTextStoreUnusable = "korvathene: the settings store could not be used";
constexpr const char* kTextStoreDefaults = "settings read as defaults and changes are not kept";
constexpr const char* kTextStoreReadOnly = "korvathene: the settings store is read-only";
constexpr const char* kTextStoreNotKept = "changes are not kept";

// Titles are kept as their UTF-16 code units (little-endian) in a blob, so
// that any title, even one with unpaired surrogates, is its own key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings ("
    " panel BLOB NOT NULL,"
    " name TEXT NOT NULL,"
    " value INTEGER NOT NULL,"
    " PRIMARY KEY (panel, name)) WITHOUT ROWID";
constexpr const char* kSelect = "SELECT value FROM settings WHERE panel = ?1 AND name = ?2";
constexpr const char* kSelectTitle = "SELECT name, value FROM settings WHERE panel = ?1";
constexpr const char* kUpsert =
    "INSERT INTO settings (panel, name, value) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (panel, name) DO UPDATE SET value = excluded.value";
constexpr int kNameLength = 16;
constexpr char kHex[] = "0123456789ABCDEF";
// The connection holds the database's lock while it is open, so a read needs
// no file locking. Another program holding the lock when the database opens
// delays that call at most kBusyTimeoutMs; the next try comes after
// kRetryDelay, and the calls in between read defaults at once.
using Clock = std::chrono::steady_clock;
constexpr int kBusyTimeoutMs = 100;
constexpr Clock::duration kRetryDelay = std::chrono::seconds(2);

struct Store {
  std::mutex mutex;
  std::string path;  // empty: the default path
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* select_title = nullptr;
  std::string panel_key;  // the bound key of the statement being run
  char name_key[kNameLength];
  bool unusable = false;       // opening failed for good: defaults until the path changes
  Clock::time_point retry_at;  // a locked database is tried again from then on
  bool reported = false;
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

// The chosen path, or the config folder's settings.db.
std::string StorePath() {
  return g_store.path.empty() ? ConfigFolder() + "/settings.db" : g_store.path;
}

void CloseLocked() {
  sqlite3_finalize(g_store.select);
  sqlite3_finalize(g_store.upsert);
  sqlite3_finalize(g_store.select_title);
  sqlite3_close(g_store.db);
  g_store.select = nullptr;
  g_store.upsert = nullptr;
  g_store.select_title = nullptr;
  g_store.db = nullptr;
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

int OpenReadWrite(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(path.c_str(), &g_store.db, flags, nullptr);
  if (code != SQLITE_OK) return code;
  sqlite3_busy_timeout(g_store.db, kBusyTimeoutMs);
  // Write-ahead logging: a write needs no flush to disk of its own.
  sqlite3_exec(g_store.db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
  code = sqlite3_exec(g_store.db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  if (IsTransient(code)) return code;
  sqlite3_exec(g_store.db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  code = sqlite3_exec(g_store.db, kSchema, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) code = Prepare(kSelect, &g_store.select);
  if (code == SQLITE_OK) code = Prepare(kUpsert, &g_store.upsert);
  if (code == SQLITE_OK) code = Prepare(kSelectTitle, &g_store.select_title);
  return code;
}

// A file that exists but cannot be written (nor its folder, which a database
// in write-ahead mode needs) is still read.
int OpenReadOnly(const std::string& path) {
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(ImmutableUri(path).c_str(), &g_store.db, flags, nullptr);
  if (code == SQLITE_OK) code = Prepare(kSelect, &g_store.select);
  if (code == SQLITE_OK) code = Prepare(kSelectTitle, &g_store.select_title);
  return code;
}

// Opens the database and prepares the statements. A locked database is tried
// again on the next call; any other failure stops the store for this path.
bool OpenLocked() {
  if (g_store.db != nullptr) return true;
  if (g_store.unusable) return false;
  Clock::time_point now = Clock::now();
  if (now < g_store.retry_at) return false;
  std::string path = StorePath();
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
  if (std::filesystem::is_regular_file(path, error) && OpenReadOnly(path) == SQLITE_OK) {
    ReportReadOnly(path);
    return true;
  }
  CloseLocked();
  Report(path, reason.c_str());
  g_store.unusable = true;
  return false;
}

// Eight upper-case hexadecimal digits of value.
void PutHex8(char* out, uint32_t value) {
  for (int i = 7; i >= 0; i--, value >>= 4) out[i] = kHex[value & 15];
}

// Binds the title and the value name of the setting to parameters 1 and 2.
// The bound bytes live in the store until the statement is reset.
bool BindTitle(sqlite3_stmt* statement, std::u16string_view title) {
  std::string& panel = g_store.panel_key;
  panel.resize(title.size() * 2);
  for (size_t i = 0; i < title.size(); i++) {
    panel[2 * i] = static_cast<char>(title[i] & 0xff);
    panel[2 * i + 1] = static_cast<char>(title[i] >> 8);
  }
  return sqlite3_bind_blob(statement, 1, panel.data(), static_cast<int>(panel.size()),
                           SQLITE_STATIC) == SQLITE_OK;
}

bool BindKey(sqlite3_stmt* statement, std::u16string_view title, uint32_t control_id,
             uint32_t tag) {
  PutHex8(g_store.name_key, control_id);
  PutHex8(g_store.name_key + 8, tag);
  return BindTitle(statement, title) &&
         sqlite3_bind_text(statement, 2, g_store.name_key, kNameLength, SQLITE_STATIC) == SQLITE_OK;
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

}  // namespace

void SetSettingsPath(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_store.mutex);
  ++g_generation;
  CloseLocked();
  g_store.path = std::string(path);
  g_store.unusable = false;
  g_store.reported = false;
  g_store.retry_at = Clock::time_point();
}

void CloseSettingsStore() {
  std::lock_guard<std::mutex> lock(g_store.mutex);
  ++g_generation;
  CloseLocked();
  g_store.retry_at = Clock::time_point();
}

bool ReadStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                       int32_t* value) {
  std::lock_guard<std::mutex> lock(g_store.mutex);
  if (!OpenLocked()) return false;
  sqlite3_stmt* select = g_store.select;
  bool found = false;
  if (BindKey(select, title, control_id, tag)) {
    int code = sqlite3_step(select);
    if (code == SQLITE_ROW && sqlite3_column_type(select, 0) == SQLITE_INTEGER) {
      sqlite3_int64 stored = sqlite3_column_int64(select, 0);
      if (stored >= INT32_MIN && stored <= INT32_MAX) {
        *value = static_cast<int32_t>(stored);
        found = true;
      }
    } else if (code != SQLITE_ROW && code != SQLITE_DONE) {
      ReportStepFailure(code);
    }
  }
  sqlite3_reset(select);
  sqlite3_clear_bindings(select);
  return found;
}

int WriteStoredSetting(std::u16string_view title, uint32_t control_id, uint32_t tag,
                       int32_t value) {
  std::lock_guard<std::mutex> lock(g_store.mutex);
  if (!OpenLocked() || g_store.upsert == nullptr) return -1;
  sqlite3_stmt* upsert = g_store.upsert;
  int code = SQLITE_MISUSE;
  if (BindKey(upsert, title, control_id, tag) &&
      sqlite3_bind_int64(upsert, 3, value) == SQLITE_OK) {
    code = sqlite3_step(upsert);
    if (code != SQLITE_DONE) ReportStepFailure(code);
  }
  sqlite3_reset(upsert);
  sqlite3_clear_bindings(upsert);
  if (code != SQLITE_DONE) return -1;
  ++g_generation;
  return 0;
}

bool ReadStoredSettings(std::u16string_view title,
                        const std::function<void(uint32_t, uint32_t, int32_t)>& each) {
  std::lock_guard<std::mutex> lock(g_store.mutex);
  if (!OpenLocked() || g_store.select_title == nullptr) return false;
  sqlite3_stmt* select = g_store.select_title;
  bool ok = BindTitle(select, title);
  int code = SQLITE_DONE;
  while (ok && (code = sqlite3_step(select)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(select, 0);
    uint32_t id = 0, tag = 0;
    if (sqlite3_column_bytes(select, 0) != kNameLength || !ParseHex8(name, &id) ||
        !ParseHex8(name + 8, &tag) || sqlite3_column_type(select, 1) != SQLITE_INTEGER)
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
