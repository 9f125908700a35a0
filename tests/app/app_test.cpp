#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/app.h"
#include "link/link.h"
#include "platform/text/codepage.h"
#include "platform/text/locale.h"

namespace {

void* NoDevice(int) {
  return nullptr;
}
void NoStop(void*) {}

TEST(ApplyCommandLine, ListsDemoThenCommandLineThenDeviceFile) {
  char path[] = "/tmp/kvt-devices-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "Filed=tcp:127.0.0.1:7001\n";
  CommandLine line;
  std::string error;
  const char* argv[] = {"korvathene", "--device", "Given=tcp:127.0.0.1:7000"};
  ASSERT_EQ(ParseCommandLine(3, argv, &line, &error), 0);
  DemoDevice demo = {NoDevice, NoStop};
  ASSERT_EQ(ApplyCommandLine(line, &demo, path, &error), 0) << error;
  std::remove(path);

  InquirySource silent = {[](void*, int) { return 0; },
                          [](void*, InquiryResult*) { return kInquiryNoMore; }, nullptr, nullptr};
  SetInquirySource(&silent);
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  SetInquirySource(nullptr);
  const DeviceTable& table = GetDeviceTable();
  ASSERT_EQ(table.count, 3u);
  EXPECT_EQ(table.devices[0].link.kind, LinkKind::kDemo);
  EXPECT_EQ(table.devices[1].name, u"Given");
  EXPECT_EQ(table.devices[2].name, u"Filed");
  ClearConfiguredDevices();
}

TEST(ApplyCommandLine, UnknownCodePageIsAUsageError) {
  const std::string before = GetSystemCodePage();
  CommandLine line;
  line.codepage = "no-such-charset";
  std::string error;
  EXPECT_EQ(ApplyCommandLine(line, nullptr, "/nonexistent", &error), kExitUsage);
  EXPECT_NE(error.find("no-such-charset"), std::string::npos);
  EXPECT_EQ(GetSystemCodePage(), before);
}

TEST(ApplyCommandLine, UnknownLocaleWarnsOnceAndFallsBack) {
  struct Case {
    const char* locale;
    bool warns;
  };
  for (const Case& c : {Case{"zz_QQ", true}, Case{"de_DE", false}, Case{"", false}}) {
    CommandLine line;
    line.locale = c.locale;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ApplyCommandLine(line, nullptr, "/nonexistent", &error), 0) << c.locale;
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.warns) {
      EXPECT_NE(said.find(std::string("'") + c.locale + "'"), std::string::npos) << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;   // one line
      EXPECT_FALSE(CurrentLocaleNames().months[0].empty());  // the fallback has names
    } else {
      EXPECT_EQ(said, "") << c.locale;
    }
  }
  SetLocaleName("");
}

TEST(ChoosePresenter, HeadlessThenWindowThenTerminal) {
  EXPECT_EQ(ChoosePresenter(true, true, true), PresenterKind::kHeadless);
  EXPECT_EQ(ChoosePresenter(false, true, true), PresenterKind::kWindow);
  EXPECT_EQ(ChoosePresenter(false, false, true), PresenterKind::kTerminal);
  EXPECT_EQ(ChoosePresenter(false, false, false), PresenterKind::kNone);
}

}  // namespace
