// The rows of a large panel follow value updates without touching the rows
// whose controls did not change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/peer.h"
#include "common/test_session.h"
#include "panel/panel.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "resources/dialogs_panel.h"
#include "services/open_dialog.h"
#include "services/settings.h"

namespace {

constexpr uint32_t kControls = 10000;

class RefreshTest : public TestWithSession {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt_refresh_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    SetSettingsPath(folder_ + "/settings.db");
    UiInit();
    SessionInit(session());
    // Numbers with ids 1..N; control 5 is hidden.
    std::vector<peer::Block> blocks;
    for (uint32_t id = 1; id <= kControls; ++id) {
      blocks.push_back(peer::Block{'N', id == 5 ? 1u : 0u, id, peer::I32(0), {}});
    }
    ASSERT_EQ(peer::LoadControlList(session(), blocks), 0);
    window_ = CreateDialog(kPanelDialogTemplate, kNoWindow,
                           [](Hwnd, uint32_t, intptr_t, intptr_t) -> intptr_t { return 0; });
    ListViewInsertColumn(window_, kItemPanelList, 0, 156);
    ListViewInsertColumn(window_, kItemPanelList, 1, 14);
    panel_.session = session_;
    panel_.window = window_;
    FillControlList(panel_);
    ASSERT_EQ(ListViewRowCount(window_, kItemPanelList), static_cast<int>(kControls - 1));
  }
  void TearDown() override {
    peer::ClearControlList(session());
    SessionShutdown(session());
    UiShutdown();
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }
  // Applies one MsgValueUpdate setting each control to its value.
  void Update(const std::vector<std::pair<uint32_t, int32_t>>& values) {
    std::vector<std::pair<uint32_t, std::string>> entries;
    for (auto [id, value] : values) entries.emplace_back(id, peer::I32(value));
    std::string payload = peer::Entries(entries);
    WireSource source = MemorySource(payload.data(), payload.size());
    ASSERT_EQ(DecodeValueUpdateFrom(session(), source), kOk);
  }
  std::u16string Text(int row) const { return ListViewGetText(window_, kItemPanelList, row, 0); }

  std::string folder_;
  Hwnd window_ = kNoWindow;
  Panel panel_;
};

TEST_F(RefreshTest, OneChangedControlRefreshesOneRow) {
  Update({{7000, 42}});
  EXPECT_EQ(RefreshChangedRows(panel_), 1);
  EXPECT_EQ(Text(6998), u" 42");  // control 5 has no row
  EXPECT_EQ(Text(6997), u" 0");
  // Nothing arrived since: nothing to refresh.
  EXPECT_EQ(RefreshChangedRows(panel_), 0);
}

TEST_F(RefreshTest, EachChangedControlOnceAndHiddenOnesNotAtAll) {
  // Repeated in one frame and across two frames before the panel looks; the
  // hidden control 5 has no row to refresh.
  Update({{9999, 1}, {2, 2}, {9999, 3}, {5, 4}});
  Update({{2, 5}});
  EXPECT_EQ(RefreshChangedRows(panel_), 2);
  EXPECT_EQ(Text(0), u" 0");
  EXPECT_EQ(Text(1), u" 5");
  EXPECT_EQ(Text(9997), u" 3");
  // A value read meanwhile (an editor showing it) leaves no row to refresh.
  Update({{3, 9}});
  int32_t value = 0;
  uint32_t size = sizeof value;
  ReadControlValue(controls(), 3, &value, &size);
  EXPECT_EQ(RefreshChangedRows(panel_), 0);
}

TEST_F(RefreshTest, ANewListForgetsTheChangesOfTheOldOne) {
  Update({{10, 1}});
  ASSERT_EQ(peer::LoadControlList(session(), {peer::Block{'N', 0, 10, peer::I32(8), {}}}), 0);
  FillControlList(panel_);
  EXPECT_EQ(RefreshChangedRows(panel_), 0);
  EXPECT_EQ(Text(0), u" 8");
  Update({{10, 9}});
  EXPECT_EQ(RefreshChangedRows(panel_), 1);
  EXPECT_EQ(Text(0), u" 9");
}

// Row texts read the title's settings from memory; writes reach the store at
// once and the copy follows the store, also when it is written directly.
TEST_F(RefreshTest, RowTextsFollowSettingsWrittenAnyWay) {
  WriteSetting(session().settings, 2, ValueStyle, 3);  // "':' Prefix"
  Update({{2, 1}});
  RefreshChangedRows(panel_);
  EXPECT_EQ(Text(1), u" :1");
  int32_t stored = 0;
  EXPECT_TRUE(ReadStoredSetting(GetPanelTitle(session()), 2, ValueStyle, &stored));
  EXPECT_EQ(stored, 3);
  ASSERT_EQ(WriteStoredSetting(GetPanelTitle(session()), 2, ValueStyle, 4), 0);
  Update({{2, 2}});
  RefreshChangedRows(panel_);
  EXPECT_EQ(Text(1), u" : 2");
}

}  // namespace
