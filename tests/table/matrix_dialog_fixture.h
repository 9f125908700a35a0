// A matrix control in the live list and its table or chart window run on a
// driven UI thread with a virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/peer.h"
#include "common/test_session.h"
#include "model/controls.h"
#include "panel/activation.h"
#include "platform/store/store.h"
#include "platform/ui/screen.h"
#include "protocol/protocol.h"
#include "services/open_dialog.h"
#include "services/settings.h"
#include "table/table.h"

struct MatrixSpec {
  uint32_t id = 7;
  uint32_t flags = 0;
  uint32_t rows = 0;
  uint32_t columns = 0;
  int32_t used_rows = 0;
  std::vector<int32_t> cells;  // 32-bit, series after series
  std::string labels;          // label bytes as on the wire
  std::string names;           // series names, each ended by a zero byte
  std::string axis_title;
  std::string title = "Log";
};

inline peer::Block MatrixBlock(const MatrixSpec& m) {
  std::string value;
  for (int32_t v : m.cells) value += peer::I32(v);
  value += m.labels;
  value += peer::I32(m.used_rows);
  peer::Block b{'M', m.flags, m.id, value, {}};
  b.Field('n', peer::U32(m.rows)).Field('N', peer::U32(m.columns));
  b.Field('f', "%%").Field('F', "%%").Field('a', m.axis_title).Field('A', m.names);
  b.Field('Z', m.title);
  return b;
}

class MatrixDialogTest : public TestWithSession {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt_matrix_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    SetSettingsPath(folder_ + "/settings.db");
    SessionInit(session());
  }
  void TearDown() override {
    if (started_) StopDriven();
    peer::ClearControlList(session());
    SessionShutdown(session());
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }
  void Load(const std::vector<MatrixSpec>& specs) {
    std::vector<peer::Block> blocks;
    for (const MatrixSpec& m : specs) blocks.push_back(MatrixBlock(m));
    ASSERT_EQ(peer::LoadControlList(session(), blocks), 0);
  }
  // Runs OpenMatrixView(session(), id) on a driven UI thread until dialog `dialog` is up
  // and has had its focus.
  void Open(uint32_t id, int dialog) {
    UiConfig config;
    config.virtual_clock = true;
    StartDriven(config, [this, id] {
      OpenMatrixView(session(), id);
      return GetOpenDialog() == kNoWindow ? 0 : 1;
    });
    started_ = true;
    ASSERT_TRUE(WaitForDialog(dialog));
  }
  bool WaitForDialog(int dialog) {
    return DriveUntil([dialog] { return GetScreenState().dialog == dialog; }, 1000) &&
           (DriveFor(5), true);
  }
  void Keys(std::initializer_list<int> keys) {
    for (int k : keys) PressKey(k);
    DriveFor(20);
  }
  // Runs f on the UI thread with the control lock held.
  void WithRecord(uint32_t id, const std::function<void(ControlRecord&)>& f) {
    DriveOnUi([&] {
      ControlLockHold hold(controls());
      if (ControlRecord* r = FindControl(controls(), id)) f(*r);
    });
  }
  void Notify(uint32_t id) {
    DriveOnUi([id] { NotifyOpenDialogChanged(id); });
  }
  // The screen as painted now, taken on the UI thread.
  static Image HeadlessScreenshotNow() {
    Image image;
    DriveOnUi([&image] { image = RenderScreen().image; });
    return image;
  }
  // A copy of the item as the screen shows it now (empty when absent).
  static ItemState Item(int id) {
    for (const ItemState& item : GetScreenState().items)
      if (item.id == id) return item;
    return ItemState{};
  }
  std::string folder_;
  bool started_ = false;
};
