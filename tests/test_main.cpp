// The entry of every test program. Each program runs in a home of its own: the
// XDG folders point into a fresh temporary folder, so tests never touch the
// user's settings, device file or downloads, and programs run in parallel
// never share a settings database or a test's temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "resources/resources.h"

namespace {

std::filesystem::path MakePrivateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvt-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  std::filesystem::path home = pattern;
  for (const char* sub : {"config", "data", "cache", "runtime", "downloads", "tmp"})
    std::filesystem::create_directories(home / sub);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  setenv("XDG_DOWNLOAD_DIR", (home / "downloads").c_str(), 1);
  // testing::TempDir(): folders named after a test stay apart between
  // programs (or builds) running the same test at once.
  setenv("TEST_TMPDIR", ((home / "tmp").string() + "/").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  InstallResources();  // as the client's start-up does
  std::filesystem::path home = MakePrivateHome();
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  if (!home.empty()) std::filesystem::remove_all(home, ignored);
  return result;
}
