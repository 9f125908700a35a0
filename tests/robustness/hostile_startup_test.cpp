// Another local user cannot keep the client from starting: the client
// itself is started in a terminal, without XDG_RUNTIME_DIR, after someone
// else has made its shared runtime folder.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Makes the folder look like another user's: owned by nobody when the test
// may give it away, else open to everyone. Either way it is not private.
void MakeForeign(const std::string& folder) {
  fs::create_directories(folder);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  } else {
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  }
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    base_ = testing::TempDir() + "kvt_startup_" + info->name();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
    fs::create_directories(base_ + "/tmp");
    shared_ = base_ + "/tmp/korvathene-" + std::to_string(getuid());
    fallback_ = base_ + "/cache/korvathene";
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Starts the client in a terminal of its own.
  void Start() {
    winsize size = {30, 80, 0, 0};
    child_ = forkpty(&fd_, nullptr, nullptr, &size);
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("TMPDIR", (base_ + "/tmp").c_str(), 1);
      setenv("XDG_CACHE_HOME", (base_ + "/cache").c_str(), 1);
      setenv("TERM", "xterm", 1);
      std::string settings = base_ + "/settings.db";
      execl(KVT_CLIENT_PROGRAM, "korvathene", "--settings", settings.c_str(), nullptr);
      _exit(127);
    }
  }
  // Reads what the client writes to its terminal, for up to `ms`, or until
  // it exits (then true and its status).
  bool Run(int ms, int* status) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, size_t(n));
      }
      if (waitpid(child_, status, WNOHANG) == child_) {
        child_ = -1;
        // What is still in the terminal.
        for (pollfd p = {fd_, POLLIN, 0}; poll(&p, 1, 50) > 0;) {
          char buf[4096];
          ssize_t n = read(fd_, buf, sizeof buf);
          if (n <= 0) break;
          seen_.append(buf, size_t(n));
        }
        return true;
      }
    }
    return false;
  }

  std::string base_;
  std::string shared_;
  std::string fallback_;
  pid_t child_ = -1;
  int fd_ = -1;
  std::string seen_;
};

TEST_F(StartupTest, AnotherUsersRuntimeFolderMakesTheClientUseAFolderOfItsOwn) {
  MakeForeign(shared_);
  Start();
  int status = 0;
  bool lock_made = false;
  for (int i = 0; i < 100 && !lock_made; ++i) {
    if (Run(50, &status)) break;
    lock_made = fs::exists(fallback_ + "/KvtApp.lock");
  }
  EXPECT_TRUE(lock_made) << seen_;
  EXPECT_EQ(child_ > 0, true) << "the client ended: " << seen_;
  EXPECT_TRUE(fs::is_empty(shared_));  // nothing planted in or taken from the other's folder
  struct stat info {};
  ASSERT_EQ(stat(fallback_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(StartupTest, WithoutAnyPrivateFolderTheClientSaysWhyAfterTheTerminalIsBack) {
  MakeForeign(shared_);
  MakeForeign(fallback_);
  Start();
  int status = 0;
  ASSERT_TRUE(Run(10000, &status)) << seen_;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The message comes after the terminal left the client's screen.
  size_t restored = seen_.rfind("\x1b[?1049l");
  size_t said = seen_.rfind("cannot use the runtime folder");
  ASSERT_NE(restored, std::string::npos) << seen_;
  ASSERT_NE(said, std::string::npos) << seen_;
  EXPECT_GT(said, restored) << seen_;
  EXPECT_NE(seen_.find(shared_, said), std::string::npos) << seen_;
}

}  // namespace
