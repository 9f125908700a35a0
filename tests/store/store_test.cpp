#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

}  // namespace
