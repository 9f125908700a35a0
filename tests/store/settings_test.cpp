#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_session.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "services/settings.h"

namespace {

// The settings of the panel whose title the remote device sent last.
class SettingsTest : public TestWithSession {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt_settings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    SetSettingsPath(folder_ + "/settings.db");
    SessionInit(session());
  }
  void TearDown() override {
    SessionShutdown(session());
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }

  // Decodes a MsgSessionInfo that carries the title (UTF-16) and no licence.
  void ReceiveTitle(const std::u16string& title) {
    std::string payload;
    AppendU32(&payload, static_cast<uint32_t>(title.size() * 2));
    for (char16_t unit : title) AppendU16(&payload, unit);
    AppendU32(&payload, 0);
    WireSource source = MemorySource(payload.data(), payload.size());
    ASSERT_EQ(DecodeSessionInfoFrom(session(), source, kSessionTitleWide), kOk);
    ASSERT_EQ(GetPanelTitle(session()), title);
  }

  std::string folder_;
};

TEST_F(SettingsTest, ReadWriteAndHasUnderTheCurrentTitle) {
  // Before any session information the title is the product name.
  WriteSetting(session().settings, 0x12, FastKey, 3);
  int32_t stored = 0;
  EXPECT_TRUE(ReadStoredSetting(u"Korvathene", 0x12, FastKey, &stored));
  EXPECT_EQ(stored, 3);

  ReceiveTitle(u"Pump A");
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 3);
  EXPECT_FALSE(HasSetting(session().settings, 0, PingInterval));
  WriteSetting(session().settings, 0, PingInterval, 0);
  EXPECT_TRUE(HasSetting(session().settings, 0, PingInterval));
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 0);

  // Another title starts with defaults; the same title finds its settings.
  ReceiveTitle(u"Pump B");
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 3);
  ReceiveTitle(u"../Pump A");
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 3);
  ReceiveTitle(u"Pump A");
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 0);
}

// MsgLayoutSettings stores every record, whatever its tag, under the title.
TEST_F(SettingsTest, LayoutSettingsFromTheDevice) {
  ReceiveTitle(u"Lab \"3\" / bench");
  std::string payload;
  AppendU32(&payload, 3);
  for (uint32_t word : {0u, PingInterval, 10u, 7u, ControlStyle, 2u, 7u, 0x999u, 0xFFFFFFFFu}) {
    AppendU32(&payload, word);
  }
  WireSource source = MemorySource(payload.data(), payload.size());
  ASSERT_EQ(DecodeLayoutSettingsFrom(session(), source), kOk);
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 3), 10);
  EXPECT_EQ(ReadSetting(session().settings, 7, ControlStyle, 0), 2);
  EXPECT_EQ(ReadSetting(session().settings, 7, 0x999, 0), -1);

  CloseSettingsStore();  // as after a restart
  EXPECT_EQ(ReadSetting(session().settings, 7, ControlStyle, 0), 2);
}

// Reads come from a copy of the title's settings: it follows writes made
// past it and a change of database, and keeps no setting the store refused.
TEST_F(SettingsTest, TheCopyHoldsWhatTheStoreHolds) {
  ReceiveTitle(u"Pump A");
  WriteSetting(session().settings, 1, ControlStyle, 4);
  EXPECT_EQ(ReadSetting(session().settings, 1, ControlStyle, 0), 4);
  ASSERT_EQ(WriteStoredSetting(u"Pump A", 1, ControlStyle, 9), 0);
  EXPECT_EQ(ReadSetting(session().settings, 1, ControlStyle, 0), 9);

  SetSettingsPath(folder_ + "/other.db");
  EXPECT_FALSE(HasSetting(session().settings, 1, ControlStyle));
  WriteSetting(session().settings, 2, ControlStyle, 6);
  EXPECT_EQ(ReadSetting(session().settings, 2, ControlStyle, 0), 6);

  // A file that is no database: the write is refused, and not kept.
  std::ofstream(folder_ + "/bad.db", std::ios::binary) << std::string(8192, 'Z');
  SetSettingsPath(folder_ + "/bad.db");
  testing::internal::CaptureStderr();
  WriteSetting(session().settings, 2, ControlStyle, 5);
  EXPECT_FALSE(HasSetting(session().settings, 2, ControlStyle));
  EXPECT_EQ(ReadSetting(session().settings, 2, ControlStyle, -3), -3);
  testing::internal::GetCapturedStderr();

  SetSettingsPath(folder_ + "/other.db");
  EXPECT_EQ(ReadSetting(session().settings, 2, ControlStyle, 0), 6);
}

}  // namespace
