#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/browser.h"
#include "platform/sys/folders.h"
#include "platform/sys/id_map.h"
#include "platform/sys/locks.h"
#include "platform/sys/utf8.h"

namespace {

// Ids in patterns that share low or high bits, across growth and a refill.
TEST(IdMap, KeepsTheFirstValueOfEachIdThroughGrowthAndRefill) {
  IdMap<uint32_t, uint32_t> map;
  EXPECT_EQ(map.Find(7), nullptr);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 3000; ++i) {
    ids.push_back(i << 16);               // equal low bits
    ids.push_back(0xFFFFFFFFu - i);       // equal high bits
    ids.push_back(i * 2654435761u | 1u);  // scattered
  }
  for (int round = 0; round < 2; ++round) {
    map.Clear();
    for (size_t i = 0; i < ids.size(); ++i) map.Insert(ids[i], static_cast<uint32_t>(i));
    EXPECT_EQ(map.Insert(ids[5], 99999), 5u);  // the first value stays
    for (size_t i = 0; i < ids.size(); ++i) {
      const uint32_t* found = map.Find(ids[i]);
      ASSERT_NE(found, nullptr) << ids[i];
      // A repeated id (the scattered pattern may repeat one) keeps its first.
      EXPECT_LE(*found, i);
      EXPECT_EQ(ids[*found], ids[i]);
    }
    EXPECT_EQ(map.Find(2), nullptr);
  }
  map[2] = 5;
  map[2] += 1;
  EXPECT_EQ(*map.Find(2), 6u);
}

TEST(Utf8, DecodesAndReplacesInvalidSequences) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"plain", u"plain"},
      {"K\xc3\xbchl \xe2\x9c\x93", u"Kühl ✓"},
      {"\xf0\x9f\x93\xb1", u"\U0001F4F1"},
      {"\xc3", u"\uFFFD"},            // cut short
      {"\xc0\xaf", u"\uFFFD\uFFFD"},  // overlong
      {"\xed\xa0\x80", u"\uFFFD"},    // an encoded surrogate
      {"a\xffz", u"a\uFFFDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  EXPECT_EQ(Utf16ToUtf8(u"Kühl ✓ \U0001F4F1"), "K\xc3\xbchl \xe2\x9c\x93 \xf0\x9f\x93\xb1");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

TEST(Browser, StartsTheProgramDirectlyAndRefusesOptionLikeTargets) {
  char folder[] = "/tmp/kvt-browser-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string marker = std::string(folder) + "/opened";
  // A "browser" that records its one argument; the target holds shell
  // syntax that must reach it unchanged.
  const std::string program = std::string(folder) + "/browser";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " << marker << "\n";
  chmod(program.c_str(), 0700);
  SetBrowserCommand(program);
  const std::string target = "http://example.test/a b;echo $(id)";
  ASSERT_EQ(StartBrowser(target), 0);
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    usleep(10000);
    std::ifstream file(marker);
    std::getline(file, got);
  }
  EXPECT_EQ(got, "1|" + target);

  EXPECT_EQ(StartBrowser("--help"), EINVAL);
  EXPECT_EQ(StartBrowser(""), EINVAL);
  SetBrowserCommand(std::string(folder) + "/missing");
  EXPECT_EQ(StartBrowser("file:///tmp"), ENOENT);
  SetBrowserCommand("");
  EXPECT_EQ(BrowserCommand(), "xdg-open");
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// A file URI names exactly the file it was built from: no byte of the path
// can end the path, start a query or fragment, or stand for another byte.
TEST(Browser, FileUrisEncodeEveryByteOutsideTheUnreservedSet) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/tmp/page.html", "file:///tmp/page.html"},
      {"/r/a#b.html", "file:///r/a%23b.html"},
      {"/r/%2e%2e%2fx.html", "file:///r/%252e%252e%252fx.html"},
      {"/r/a b?c=d&e;f.html", "file:///r/a%20b%3Fc%3Dd%26e%3Bf.html"},
      {"/r/K\xc3\xbchl~_-.htm", "file:///r/K%C3%BChl~_-.htm"},
      {"/r/\\x:\"'<>\x7f\x01", "file:///r/%5Cx%3A%22%27%3C%3E%7F%01"},
      {std::string("/r/a\0b", 6), "file:///r/a%00b"},
      {"relative.html", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileUri(c.path), c.uri) << c.path;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(FileUriOfPath("x.html"), FileUri(std::string(cwd) + "/x.html"));
}

TEST(Browser, WebDocumentsAreKnownByTheEndOfTheirName) {
  for (const char* yes : {"a.htm", "a.html", "a.xhtml", "/r/b.HTML", "C.XHTML", ".html", "x.HtM"})
    EXPECT_TRUE(IsWebDocumentName(yes)) << yes;
  for (const char* no : {"evil.desktop", "a.html.desktop", "a.htmlx", "a.html/", "html", "a.htm ",
                         "/r/a.html/b", "a.sh", ""})
    EXPECT_FALSE(IsWebDocumentName(no)) << no;
}

TEST(Folders, FollowTheXdgVariables) {
  const char* home = getenv("HOME");
  const std::string saved_home = home ? home : "";
  setenv("XDG_CONFIG_HOME", "/tmp/kvt-config", 1);
  setenv("XDG_RUNTIME_DIR", "/tmp/kvt-run", 1);
  setenv("XDG_DOWNLOAD_DIR", "/tmp/kvt-down", 1);
  EXPECT_EQ(ConfigFolder(), "/tmp/kvt-config/korvathene");
  EXPECT_EQ(DeviceFilePath(), "/tmp/kvt-config/korvathene/devices");
  EXPECT_EQ(RuntimeFolder(), "/tmp/kvt-run");
  EXPECT_EQ(DefaultReceiveFolder(), "/tmp/kvt-down/Korvathene");
  // Relative values are ignored, as the base-directory rules say.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/tmp/kvt-home", 1);
  EXPECT_EQ(ConfigFolder(), "/tmp/kvt-home/.config/korvathene");
  // Without a runtime folder: one in the temporary folder, and one of the
  // user's own in the cache folder for when that is not private.
  unsetenv("XDG_RUNTIME_DIR");
  const char* tmpdir = getenv("TMPDIR");
  const std::string saved_tmpdir = tmpdir ? tmpdir : "";
  const char* cache = getenv("XDG_CACHE_HOME");
  const std::string saved_cache = cache ? cache : "";
  setenv("TMPDIR", "/tmp/kvt-tmp", 1);
  EXPECT_EQ(RuntimeFolder(), "/tmp/kvt-tmp/korvathene-" + std::to_string(getuid()));
  unsetenv("TMPDIR");
  EXPECT_EQ(RuntimeFolder(), "/tmp/korvathene-" + std::to_string(getuid()));
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(FallbackRuntimeFolder(), "/tmp/kvt-home/.cache/korvathene");
  if (!saved_tmpdir.empty()) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  if (!saved_cache.empty()) setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DOWNLOAD_DIR");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace

#ifndef NDEBUG
// Locks are taken in the order of their ranks; debug builds stop at one
// taken out of it, naming both.
TEST(LockOrder, ALockOfAnEarlierRankTakenUnderALaterOneStopsDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mutex settings(LockRank::kSettings);
  Mutex store(LockRank::kStore);
  {
    MutexHold first(settings);
    MutexHold then(store);  // in order
  }
  EXPECT_DEATH(
      {
        MutexHold first(store);
        MutexHold then(settings);
      },
      "lock order: settings copy taken while holding settings store");
}
#endif
