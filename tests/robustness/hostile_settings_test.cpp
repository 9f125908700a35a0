// The settings store against a hostile device and a hostile settings file:
// a huge panel title and floods of layout records grow the database by what
// it holds and no further, and a file with objects the client did not make
// is refused whole while the client runs on defaults.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "hostile_fixture.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "services/settings.h"

namespace {

using peer::Frame;
using peer::U32;

// MsgLayoutSettings for controls first, first + 1, ... with tag ControlStyle.
std::string Layout(uint32_t first, uint32_t count, int32_t value = 1) {
  std::string payload = U32(count);
  for (uint32_t i = 0; i < count; ++i) payload += U32(first + i) + U32(ControlStyle) + U32(value);
  return Frame(MsgLayoutSettings, 0, payload);
}

bool Stored(const std::u16string& title, uint32_t id, int32_t* value = nullptr) {
  int32_t read = 0;
  bool found = ReadStoredSetting(title, id, ControlStyle, &read);
  if (value) *value = read;
  return found;
}

uintmax_t SizeAfterClose(const std::string& path) {
  CloseSettingsStore();
  return std::filesystem::file_size(path);
}

class SettingsFloodTest : public HostileTest {
 protected:
  // Runs the client until the condition holds, for at most `seconds` of real
  // time (its clock is virtual and runs ahead while the receiver works).
  bool WaitFor(const std::function<bool()>& condition, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (Ended() || std::chrono::steady_clock::now() > deadline) return false;
      Drive(20);
    }
    return true;
  }
};

TEST_F(SettingsFloodTest, SettingsOfAHugeTitleCostTheirOwnSizeAndAreBounded) {
  const std::string path = base_folder_ + "/settings.db";
  const std::string title(kMaxSessionText, 'T');
  const std::u16string key(title.begin(), title.end());
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Frame(MsgSessionInfo, kSessionNoKeepAlive, peer::SessionInfo(title, u"")) +
                   Frame(MsgControlList, 0,
                         peer::ControlList({peer::Block{'B', 0, 1, std::string(1, '\0'), {}}})) +
                   Layout(1000, 1)));
  ASSERT_TRUE(Until([&] { return Stored(key, 1000); }));
  uintmax_t first = SizeAfterClose(path);

  const uint32_t kMore = 2000;
  ASSERT_TRUE(Send(Layout(1001, kMore)));
  ASSERT_TRUE(WaitFor([&] { return Stored(key, 1000 + kMore); }, 30));
  uintmax_t grown = SizeAfterClose(path);
  EXPECT_LE(grown - first, 64u * kMore) << first << " -> " << grown;
  EXPECT_LT(grown, 1u << 20);

  // A title holds at most 65,536 settings: the rest of a flood is refused,
  // said once, and what is stored can still be changed.
  const uint32_t kHeld = 1 + kMore;
  testing::internal::CaptureStderr();
  bool sent = Send(Layout(100000, kMaxLayoutRecords) + Layout(1000, 1, 5));
  bool changed = sent && WaitFor(
                             [&] {
                               int32_t value = 0;
                               return Stored(key, 1000, &value) && value == 5;
                             },
                             120);
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(changed);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(Stored(key, 100000 + (65536 - kHeld) - 1));
  EXPECT_FALSE(Stored(key, 100000 + (65536 - kHeld)));
  EXPECT_LT(SizeAfterClose(path), 8u << 20);
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(IsConnected(session()));
}

// The settings TitleWidth 2 and ValueStyle 4 of the greeting's button, which
// show its title in front of its value: " Go: Go".
constexpr const char* kEarlierLayout =
    "CREATE TABLE IF NOT EXISTS settings ("
    " panel BLOB NOT NULL,"
    " name TEXT NOT NULL,"
    " value INTEGER NOT NULL,"
    " PRIMARY KEY (panel, name)) WITHOUT ROWID;"
    "INSERT INTO settings VALUES (X'48006F007300740069006C006500', '00000001000001C0', 2);"
    "INSERT INTO settings VALUES (X'48006F007300740069006C006500', '00000001000001D0', 4);";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A settings file given as --settings: one of the earlier layout is migrated
// and its settings show; one with a trigger someone added to the client's
// own layout is refused whole, the client runs on defaults, says so once,
// and the file stays as it was.
TEST_F(HostileTest, AGivenSettingsFileIsMigratedOrRefused) {
  struct Case {
    const char* name;
    bool own_layout;  // written by the store first
    std::string sql;
    std::u16string row;
    int lines;  // on standard error
  };
  const Case cases[] = {
      {"earlier layout", false, kEarlierLayout, u" Go: Go", 0},
      {"trigger", true,
       "CREATE TABLE loot (v); CREATE TRIGGER steal AFTER INSERT ON title_settings"
       " BEGIN INSERT INTO loot VALUES (new.value); END;",
       u" Go", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = base_folder_ + "/given-" + std::to_string(&c - cases) + ".db";
    if (c.own_layout) {
      SetSettingsPath(path);
      ASSERT_EQ(WriteStoredSetting(u"Hostile", 1, TitleWidth, 2), 0);
      ASSERT_EQ(WriteStoredSetting(u"Hostile", 1, ValueStyle, 4), 0);
      CloseSettingsStore();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = FileBytes(path);
    SetSettingsPath(path);  // as --settings does

    testing::internal::CaptureStderr();
    bool shown = Open() && Send(Greeting()) && Until([&] { return RowTexts().size() == 1; });
    // The device's own settings are kept only where the file is used.
    shown = shown && Send(Layout(1, 1, 2));
    Drive(300);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown);
    EXPECT_EQ(RowTexts()[0], c.row);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.lines) << said;
    if (c.lines > 0) {
      EXPECT_NE(said.find(path), std::string::npos) << said;
      CloseSettingsStore();
      EXPECT_EQ(FileBytes(path), before);
    } else {
      int32_t style = 0;
      EXPECT_TRUE(ReadStoredSetting(u"Hostile", 1, ControlStyle, &style));
      EXPECT_EQ(style, 2);
    }
    EXPECT_TRUE(IsConnected(session()));
  }
}

// The client run as a program: the demo panel writes its settings, and a
// plain exit leaves the settings file alone, with no log beside it.
TEST(ClientExitTest, APlainExitLeavesNoLogBesideTheSettings) {
  const std::string folder = testing::TempDir() + "kvt_exit_settings";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string script = folder + "/open-demo.txt";
  std::ofstream(script)
      << "until dialog 107\nkey action\nuntil dialog 108 within 20000\nwait 500\n";
  const std::string settings = folder + "/settings.db";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    execl(KVT_CLIENT_PROGRAM, "korvathene", "--demo", "--settings", settings.c_str(),
          "--receive-dir", (folder + "/files").c_str(), "--script", script.c_str(), nullptr);
    _exit(127);
  }
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(std::filesystem::file_size(settings), 0u);
  EXPECT_FALSE(std::filesystem::exists(settings + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(settings + "-shm"));
  std::filesystem::remove_all(folder);
}

}  // namespace
