#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/store.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own folder and database; the store is pointed back at a
// path inside that folder, never at the user's real settings.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/settings.db";
    SetSettingsPath(path_);
  }
  void TearDown() override {
    CloseSettingsStore();
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder_);
  }

  std::string folder_;
  std::string path_;
};

int32_t Read(std::u16string_view title, uint32_t id, uint32_t tag, int32_t fallback = -999) {
  int32_t value = fallback;
  ReadStoredSetting(title, id, tag, &value);
  return value;
}

TEST(SettingValueName, HexDigitsOfIdThenTag) {
  EXPECT_EQ(SettingValueName(0x12, 0x1e0), "00000012000001E0");
  EXPECT_EQ(SettingValueName(0, 0), "0000000000000000");
  EXPECT_EQ(SettingValueName(0xFFFFFFFF, 0xabc), "FFFFFFFF00000ABC");
}

TEST_F(StoreTest, ValuesSurviveCloseAndReopen) {
  const int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX};
  for (uint32_t i = 0; i < std::size(values); i++) {
    ASSERT_EQ(WriteStoredSetting(u"Panel", i, 0x150, values[i]), 0);
  }
  ASSERT_EQ(WriteStoredSetting(u"Panel", 0, 0x150, 42), 0);  // replaces
  CloseSettingsStore();
  SetSettingsPath(path_);
  EXPECT_EQ(Read(u"Panel", 0, 0x150), 42);
  for (uint32_t i = 1; i < std::size(values); i++) EXPECT_EQ(Read(u"Panel", i, 0x150), values[i]);

  int32_t value = 7;
  EXPECT_FALSE(ReadStoredSetting(u"Panel", 0, 0x1e0, &value));
  EXPECT_EQ(value, 7);  // untouched when absent
}

TEST_F(StoreTest, MissingFoldersAreCreated) {
  std::string nested = folder_ + "/a/b/settings.db";
  SetSettingsPath(nested);
  ASSERT_EQ(WriteStoredSetting(u"Panel", 1, 2, 3), 0);
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_EQ(Read(u"Panel", 1, 2), 3);
}

// Titles are data: any text is a key of its own and names no file.
TEST_F(StoreTest, TitlesAreKeptApartExactly) {
  const std::u16string titles[] = {
      u"Korvathene",
      u"korvathene",
      u"",
      u"a/b",
      u"../../etc/passwd",
      u"..",
      u".",
      u"C:\\Windows\\system",
      u"it's \"quoted\"",
      u"'); DROP TABLE settings; --",
      u"%s%n%08X",
      u"\u65e5\u672c\u8a9e \U0001F600",
      std::u16string(u"x\0y", 3),
      u"\xD800",  // unpaired surrogates
      u"\xD800\xDC00",
      u"\xDC00\xD800",
      std::u16string(5000, u'L'),
  };
  for (size_t i = 0; i < std::size(titles); i++) {
    ASSERT_EQ(WriteStoredSetting(titles[i], 5, 0x1d0, static_cast<int32_t>(100 + i)), 0) << i;
  }
  CloseSettingsStore();
  for (size_t i = 0; i < std::size(titles); i++) {
    EXPECT_EQ(Read(titles[i], 5, 0x1d0), static_cast<int32_t>(100 + i)) << i;
  }
  EXPECT_EQ(Read(u"Korvathene ", 5, 0x1d0), -999);

  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    files.insert(entry.path().filename().string());
  }
  files.erase("settings.db-wal");
  files.erase("settings.db-shm");
  EXPECT_EQ(files, std::set<std::string>{"settings.db"});
}

TEST_F(StoreTest, TwoWriterThreads) {
  constexpr uint32_t kCount = 300;
  auto writer = [](std::u16string title, int32_t base) {
    for (uint32_t id = 0; id < kCount; id++) {
      (void)WriteStoredSetting(title, id, 0x150, base + static_cast<int32_t>(id));
      int32_t value = 0;
      ReadStoredSetting(title, id, 0x150, &value);
    }
  };
  std::thread first(writer, u"First", 0);
  std::thread second(writer, u"Second", 10000);
  first.join();
  second.join();
  for (uint32_t id = 0; id < kCount; id++) {
    ASSERT_EQ(Read(u"First", id, 0x150), static_cast<int32_t>(id));
    ASSERT_EQ(Read(u"Second", id, 0x150), static_cast<int32_t>(10000 + id));
  }
}

// A damaged file reads as defaults, refuses writes, is said once on standard
// error and is left exactly as it was.
TEST_F(StoreTest, DamagedFileReadsAsDefaults) {
  std::string garbage(8192, '\x5a');
  garbage.replace(0, 16, "not a database!!");
  std::ofstream(path_, std::ios::binary) << garbage;
  SetSettingsPath(path_);

  testing::internal::CaptureStderr();
  int32_t value = 3;
  EXPECT_FALSE(ReadStoredSetting(u"Panel", 0, 0x300, &value));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(WriteStoredSetting(u"Panel", 0, 0x300, 9), -1);
  EXPECT_FALSE(ReadStoredSetting(u"Panel", 0, 0x300, &value));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(path_), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  std::ifstream file(path_, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, garbage);
}

TEST_F(StoreTest, PathThatCannotBeCreated) {
  std::ofstream(folder_ + "/file") << "x";
  SetSettingsPath(folder_ + "/file/settings.db");
  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 1, 1), -1);
  EXPECT_EQ(Read(u"Panel", 1, 1), -999);
  EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 1, 1), -1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(StoreTest, ReadOnlyFileStillReads) {
  if (geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  ASSERT_EQ(WriteStoredSetting(u"Panel", 1, 0x1c0, 12), 0);
  CloseSettingsStore();
  fs::permissions(path_, fs::perms::owner_read);
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  SetSettingsPath(path_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Read(u"Panel", 1, 0x1c0), 12);
  EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 0x1c0, 13), -1);
  EXPECT_EQ(Read(u"Panel", 1, 0x1c0), 12);
  testing::internal::GetCapturedStderr();
}

// Another program holding the database's lock: calls give up after a short
// wait and read defaults, later calls fail at once, and the store works again
// once the lock is gone and the store reopens.
TEST_F(StoreTest, LockedByAnotherProgram) {
  ASSERT_EQ(WriteStoredSetting(u"Panel", 1, 0x150, 1), 0);
  CloseSettingsStore();  // no open connection is carried into the child
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    char byte = 0;
    bool ok = sqlite3_open(path_.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    byte = ok ? 1 : 0;
    if (write(locked[1], &byte, 1) != 1) _exit(2);
    if (read(release[0], &byte, 1) != 1) _exit(2);
    sqlite3_close(db);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 0x150, 2), -1);
  EXPECT_EQ(Read(u"Panel", 1, 0x150), -999);
  EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 0x150, 2), -1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  CloseSettingsStore();
  EXPECT_EQ(Read(u"Panel", 1, 0x150), 1);
  EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 0x150, 3), 0);
  EXPECT_EQ(Read(u"Panel", 1, 0x150), 3);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs SQL on a database of the test's own making; false on any error.
bool MakeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::string TitleBlob(std::u16string_view title) {
  std::string hex = "X'";
  for (char16_t c : title) {
    char unit[5];
    std::snprintf(unit, sizeof unit, "%02X%02X", c & 0xff, c >> 8);
    hex += unit;
  }
  return hex + "'";
}

// The layout the store had before titles were kept once: every setting
// carried its whole title.
constexpr const char* kEarlierSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS settings ("
    " panel BLOB NOT NULL,"
    " name TEXT NOT NULL,"
    " value INTEGER NOT NULL,"
    " PRIMARY KEY (panel, name)) WITHOUT ROWID;";

TEST_F(StoreTest, AnEarlierDatabaseIsMigratedWithEverySetting) {
  const std::u16string titles[] = {u"Boiler", u"", u"\u65e5\u672c \xD800",
                                   std::u16string(5000, u'L'), std::u16string(u"x\0y", 3)};
  std::string sql = kEarlierSchema;
  for (size_t t = 0; t < std::size(titles); ++t) {
    for (uint32_t id = 0; id < 50; ++id) {
      int32_t value = id == 7 ? INT32_MIN : static_cast<int32_t>(t * 1000 + id);
      sql += "INSERT INTO settings VALUES (" + TitleBlob(titles[t]) + ", '" +
             SettingValueName(id, 0x150) + "', " + std::to_string(value) + ");";
    }
  }
  ASSERT_TRUE(MakeDatabase(path_, sql));
  const uintmax_t earlier = fs::file_size(path_);
  for (int pass = 0; pass < 2; ++pass) {  // migrated, then reopened as it is
    SCOPED_TRACE(pass);
    for (size_t t = 0; t < std::size(titles); ++t) {
      for (uint32_t id = 0; id < 50; ++id) {
        int32_t value = id == 7 ? INT32_MIN : static_cast<int32_t>(t * 1000 + id);
        ASSERT_EQ(Read(titles[t], id, 0x150), value) << t << " " << id;
      }
    }
    EXPECT_EQ(Read(u"Boiler", 50, 0x150), -999);
    ASSERT_EQ(WriteStoredSetting(u"Boiler", 3, 0x150, 77), 0);
    ASSERT_EQ(Read(u"Boiler", 3, 0x150), 77);
    ASSERT_EQ(WriteStoredSetting(u"Boiler", 3, 0x150, 3), 0);
    CloseSettingsStore();
  }
  // The earlier table is gone, each title is stored once, and the space the
  // repeated titles took is given back.
  EXPECT_LT(fs::file_size(path_), earlier / 4) << earlier;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db,
                         "SELECT (SELECT count(*) FROM sqlite_schema WHERE name = 'settings'),"
                         " (SELECT count(*) FROM titles)",
                         -1, &statement, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 0);
  EXPECT_EQ(sqlite3_column_int(statement, 1), static_cast<int>(std::size(titles)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// A file handed to the store that holds what this program did not make is
// refused whole: defaults, no writes, one line on standard error, and not a
// byte of it changed (so none of its triggers ran).
TEST_F(StoreTest, FilesWithObjectsOfOthersAreRefusedAndLeftAsTheyWere) {
  const std::string current =
      "CREATE TABLE titles (id INTEGER PRIMARY KEY, hash INTEGER NOT NULL, title BLOB NOT NULL);"
      "CREATE INDEX titles_by_hash ON titles (hash);"
      "CREATE TABLE title_settings ( title INTEGER NOT NULL, name TEXT NOT NULL,"
      " value INTEGER NOT NULL, PRIMARY KEY (title, name)) WITHOUT ROWID;";
  struct Case {
    const char* name;
    std::string sql;
  };
  const Case cases[] = {
      {"trigger", current + "CREATE TABLE loot (x); CREATE TRIGGER steal AFTER INSERT ON "
                            "title_settings BEGIN INSERT INTO loot VALUES (new.value); END;"},
      {"trigger on the earlier table",
       std::string(kEarlierSchema) +
           "CREATE TRIGGER t BEFORE DELETE ON settings BEGIN SELECT 1; END;"},
      {"view", current + "CREATE VIEW v AS SELECT * FROM titles;"},
      {"extra table", current + "CREATE TABLE other (x);"},
      {"extra index", current + "CREATE INDEX by_value ON title_settings (value);"},
      {"table of the same name, other columns",
       "CREATE TABLE titles (id INTEGER PRIMARY KEY, hash INTEGER, title BLOB, extra);"
       "CREATE INDEX titles_by_hash ON titles (hash);"
       "CREATE TABLE title_settings ( title INTEGER NOT NULL, name TEXT NOT NULL,"
       " value INTEGER NOT NULL, PRIMARY KEY (title, name)) WITHOUT ROWID;"},
      {"part of the layout",
       "CREATE TABLE titles (id INTEGER PRIMARY KEY, hash INTEGER NOT "
       "NULL, title BLOB NOT NULL);"},
      {"both layouts", current + kEarlierSchema},
      {"someone else's database", "CREATE TABLE accounts (name TEXT, secret BLOB);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    ASSERT_TRUE(MakeDatabase(path_, c.sql));
    std::string before = FileBytes(path_);
    SetSettingsPath(path_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(u"Panel", 1, 0x150), -999);
    EXPECT_EQ(WriteStoredSetting(u"Panel", 1, 0x150, 5), -1);
    EXPECT_EQ(Read(u"Panel", 1, 0x150), -999);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(path_), std::string::npos) << said;
    CloseSettingsStore();
    EXPECT_EQ(FileBytes(path_), before);
    EXPECT_FALSE(fs::exists(path_ + "-wal"));
  }
}

// Values of the right layout but of any type or size read as absent.
TEST_F(StoreTest, ValuesThatAreNoIntegersOfThirtyTwoBitsReadAsAbsent) {
  ASSERT_EQ(WriteStoredSetting(u"Panel", 1, 0x150, 1), 0);
  CloseSettingsStore();
  const char* values[] = {"2147483648", "-2147483649", "1.5",
                          "'twelve'",   "X'01020304'", "zeroblob(3000000)"};
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  for (uint32_t i = 0; i < std::size(values); ++i) {
    std::string one = "INSERT INTO title_settings VALUES (1, '" + SettingValueName(100 + i, 0x150) +
                      "', " + values[i] + ")";
    ASSERT_EQ(sqlite3_exec(db, one.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << one;
  }
  sqlite3_close(db);
  SetSettingsPath(path_);
  testing::internal::CaptureStderr();
  // An oversized value is an error of the file, said at most once.
  for (uint32_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(Read(u"Panel", 100 + i, 0x150), -999) << values[i];
  EXPECT_EQ(Read(u"Panel", 1, 0x150), 1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Runs `writes` in a child process that ends without closing the store, as a
// crash would: what it wrote is only in the log beside the file.
void WriteAndCrash(const std::string& path, const std::function<bool()>& writes) {
  CloseSettingsStore();  // no open connection is carried into the child
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetSettingsPath(path);
    _exit(writes() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(path + "-wal"));
}

bool WriteMany(std::u16string_view title, uint32_t count, int32_t base) {
  for (uint32_t id = 0; id < count; ++id) {
    if (WriteStoredSetting(title, id, 0x150, base + static_cast<int32_t>(id)) != 0) return false;
  }
  return true;
}

// The first id of 0 .. count - 1 whose setting is not base + id; count when
// all are.
uint32_t FirstWrong(std::u16string_view title, uint32_t count, int32_t base) {
  for (uint32_t id = 0; id < count; ++id) {
    if (Read(title, id, 0x150) != base + static_cast<int32_t>(id)) return id;
  }
  return count;
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.insert(entry.path().filename().string());
  }
  return files;
}

// A clean close checkpoints the log into the file and removes it. What a
// crash leaves in the log, over several logs (each checkpoint starts a new
// one), is the file's own and read back.
TEST_F(StoreTest, ACleanCloseLeavesNoLogAndACrashsLogIsReplayed) {
  ASSERT_TRUE(WriteMany(u"Boiler", 10, 0));
  CloseSettingsStore();
  EXPECT_EQ(FilesIn(folder_), std::set<std::string>{"settings.db"});
  WriteAndCrash(path_, [] { return WriteMany(u"Boiler", 3000, 100); });
  SetSettingsPath(path_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FirstWrong(u"Boiler", 3000, 100), 3000u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(WriteStoredSetting(u"Boiler", 1, 0x150, 7), 0);
  CloseSettingsStore();
  EXPECT_EQ(FilesIn(folder_), std::set<std::string>{"settings.db"});
  EXPECT_EQ(Read(u"Boiler", 1, 0x150), 7);
}

// A log that is not the file's own is never replayed into it: it is moved
// aside, said once, and the file reads as it is, whether the log is another
// database's or one the file had before an older copy was put back over it.
TEST_F(StoreTest, ALogThatIsNotTheFilesOwnIsSetAsideAndNotReplayed) {
  // Another file's log, with settings of its own.
  const std::string other = folder_ + "/other.db";
  WriteAndCrash(other, [] { return WriteMany(u"Other", 500, 5000); });
  ASSERT_TRUE(WriteMany(u"Boiler", 2000, 0));
  CloseSettingsStore();
  fs::copy_file(other + "-wal", path_ + "-wal");
  SetSettingsPath(path_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FirstWrong(u"Boiler", 2000, 0), 2000u);
  EXPECT_EQ(Read(u"Other", 1, 0x150), -999);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(path_ + "-wal.stale"), std::string::npos) << said;
  EXPECT_TRUE(FileBytes(path_ + "-wal.stale") == FileBytes(other + "-wal"));
  ASSERT_EQ(WriteStoredSetting(u"Boiler", 1, 0x150, -1), 0);
  CloseSettingsStore();
  EXPECT_EQ(Read(u"Boiler", 1, 0x150), -1);
  EXPECT_EQ(FirstWrong(u"Boiler", 1, 0), 1u);

  // A copy kept of the file, put back after the file's later life: the log
  // of that life is set aside (beside the first), the copy is what reads.
  CloseSettingsStore();
  const std::string kept = folder_ + "/kept.db";
  fs::copy_file(path_, kept);
  ASSERT_TRUE(WriteMany(u"Boiler", 2000, 10000));
  WriteAndCrash(path_, [] { return WriteMany(u"Boiler", 2000, 20000); });
  fs::copy_file(kept, path_, fs::copy_options::overwrite_existing);
  SetSettingsPath(path_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Read(u"Boiler", 1, 0x150), -1);
  EXPECT_EQ(FirstWrong(u"Boiler", 2000, 0), 1u);
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(fs::exists(path_ + "-wal.stale-2"));
}

// The store holds 1,048,576 settings: once it is full, the settings of the
// panel opened least recently go, all of them, to make room for a new
// panel's, said once; never those of the panel in use, however long ago it
// was last opened before. A panel's own bound still holds.
TEST_F(StoreTest, AFullStoreMakesRoomFromThePanelOpenedLeastRecently) {
  constexpr int kTitles = 16;  // 65,536 settings each fill the store
  auto title = [](int t) { return u"Panel " + std::u16string(1, char16_t(u'A' + t)); };
  for (int t = 0; t < kTitles; ++t) ASSERT_EQ(WriteStoredSetting(title(t), 0, 0x150, t), 0);
  NoteTitleOpened(title(1));  // opened again: the latest
  EXPECT_EQ(Read(title(1), 0, 0x150), 1);
  NoteTitleOpened(title(0));  // the first opened, and now in use
  CloseSettingsStore();
  ASSERT_TRUE(MakeDatabase(path_,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 65535) INSERT INTO title_settings"
                           " SELECT t.id, printf('%08X%08X', n.i, 336), n.i FROM titles t, n"));

  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteStoredSetting(title(0), 1, 0x150, 9), 0);  // a change: no room needed
  ASSERT_EQ(WriteStoredSetting(u"New panel", 0, 0x150, 5), 0);
  ASSERT_EQ(WriteStoredSetting(u"New panel", 1, 0x150, 6), 0);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("least recently"), std::string::npos) << said;
  EXPECT_EQ(Read(u"New panel", 0, 0x150), 5);
  EXPECT_EQ(Read(u"New panel", 1, 0x150), 6);
  // Panel C went whole; A (in use) and B (opened again) stayed.
  EXPECT_EQ(Read(title(2), 0, 0x150), -999);
  EXPECT_EQ(Read(title(2), 65535, 0x150), -999);
  EXPECT_EQ(Read(title(0), 65535, 0x150), 65535);
  EXPECT_EQ(Read(title(1), 65535, 0x150), 65535);
  for (int t = 3; t < kTitles; ++t) EXPECT_EQ(Read(title(t), 0, 0x150), t) << t;
  // A panel still holds no more than its own bound.
  EXPECT_EQ(WriteStoredSetting(title(1), 65536, 0x150, 1), -1);
}

// An earlier file that fails its integrity check, or whose settings would
// not all arrive in the new layout (two titles that are the same bytes, one
// stored as text), is not migrated: defaults, one line, the file and its
// surroundings as they were.
TEST_F(StoreTest, AMigrationThatCouldLoseSettingsIsRefused) {
  std::string many = kEarlierSchema;
  for (uint32_t id = 0; id < 2000; ++id) {
    many += "INSERT INTO settings VALUES (" + TitleBlob(u"Boiler") + ", '" +
            SettingValueName(id, 0x150) + "', " + std::to_string(id) + ");";
  }
  struct Case {
    const char* name;
    std::string sql;
    size_t damage_at;  // bytes overwritten there, 0: none
    const char* said;
  };
  const Case cases[] = {
      {"a damaged page", many, 3 * 4096 + 200, "damaged"},
      {"the same title as text and as bytes",
       std::string(kEarlierSchema) + "INSERT INTO settings VALUES (X'4142', '" +
           SettingValueName(1, 0x150) + "', 1); INSERT INTO settings VALUES ('AB', '" +
           SettingValueName(1, 0x150) + "', 2);",
       0, "(1 of 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseSettingsStore();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_TRUE(MakeDatabase(path_, c.sql));
    if (c.damage_at != 0) {
      std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(c.damage_at));
      file << std::string(600, '\xa5');
    }
    const std::string before = FileBytes(path_);
    SetSettingsPath(path_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(u"Boiler", 1, 0x150), -999);
    EXPECT_EQ(WriteStoredSetting(u"Boiler", 1, 0x150, 5), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(path_), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    CloseSettingsStore();
    EXPECT_TRUE(FileBytes(path_) == before);
    EXPECT_EQ(FilesIn(folder_), std::set<std::string>{"settings.db"});
  }
}

// Titles stored as text are settings too: they move by their bytes, as the
// titles stored as bytes do, and every setting arrives.
TEST_F(StoreTest, EarlierTitlesStoredAsTextAreMigratedByTheirBytes) {
  std::string sql = kEarlierSchema;
  for (uint32_t id = 0; id < 1000; ++id) {
    for (const std::string& title : {TitleBlob(u"Boiler"), std::string("'Boiler'")}) {
      sql += "INSERT INTO settings VALUES (" + title + ", '" + SettingValueName(id, 0x150) + "', " +
             std::to_string(id) + ");";
    }
  }
  ASSERT_TRUE(MakeDatabase(path_, sql));
  // The text's UTF-8 bytes read as little-endian code units.
  const std::u16string text_title = u"\u6F42\u6C69\u7265";
  EXPECT_EQ(FirstWrong(u"Boiler", 1000, 0), 1000u);
  EXPECT_EQ(FirstWrong(text_title, 1000, 0), 1000u);
  CloseSettingsStore();
  EXPECT_EQ(FilesIn(folder_), std::set<std::string>{"settings.db"});  // the copy went
}

}  // namespace
