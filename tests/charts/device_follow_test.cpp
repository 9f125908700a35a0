// A chart and a table following the simulated device while it logs: the
// client's session runs on a driven UI thread, a host window stands in for
// the panel (restarts the receiver, forwards the control-changed
// notification to the open dialog), and the device's manual clock makes it
// log one row at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "charts/charts.h"
#include "common/session_pair.h"
#include "device.h"
#include "model/controls.h"
#include "panel/activation.h"
#include "platform/gfx/png.h"
#include "platform/ui/screen.h"
#include "protocol/protocol.h"
#include "resources/dialogs_matrix.h"
#include "services/open_dialog.h"
#include "services/settings.h"
#include "table/table.h"

namespace {

constexpr uint32_t kMsgOpenMatrix = kMsgUser + 60;
constexpr uint32_t kLogId = 30;

// Six rows in a ring, two logged at start, one more every 5 seconds.
constexpr char kPanel[] = R"({
  "title": "Greenhouse",
  "controls": [
    {"id": 30, "type": "matrix", "title": "Temperatures", "rows": 6, "columns": 2,
     "cell_width": 16, "series": ["Inside", "Outside"], "labels": "date_time",
     "label_format": "%HH%:%mm%:%ss%", "cell_format": "%%", "row_axis_title": "Time",
     "log": {"period": 5, "prefill": 2,
             "signals": [{"base": 200, "amplitude": 20, "period": 60, "noise": 0},
                         {"base": 60, "amplitude": 40, "period": 90, "noise": 0}]}}
  ]
})";

class DeviceFollowTest : public SessionPairTest {
 protected:
  void SetUp() override {
    UseTempFolder("kvt_follow");
    ConnectDevice(kPanel);
    if (HasFatalFailure()) return;
    StartDrivenHost();
  }

  void OpenView(int32_t style, int dialog) {
    DriveOnUi([this, style] { WriteSetting(session().settings, kLogId, ControlStyle, style); });
    PostMessage(window_, kMsgOpenMatrix);
    ASSERT_TRUE(DriveUntil([dialog] { return GetScreenState().dialog == dialog; }, 2000));
    DriveFor(20);
  }
  // One more row logged by the device, taken in by the client.
  void LogRow() {
    int before = updates_;
    ASSERT_EQ(kvtdev::AdvanceClock(device_, 5000), kvtdev::kDevOk);
    ASSERT_TRUE(DriveUntil([&] { return updates_ > before; }, 3000));
    DriveFor(30);  // the chart's repaint timer
  }
  ScreenState Screen() {
    ScreenState s;
    DriveOnUi([&] { s = GetScreenState(); });
    return s;
  }
  std::vector<ListViewRowState> TableRows() {
    for (const ItemState& item : Screen().items)
      if (item.id == kItemTableList) return item.rows;
    return {};
  }
  void Shot(const std::string& name) {
    if (const char* folder = std::getenv("KVT_CHART_PNG")) {
      Canvas screen;
      DriveOnUi([&] { screen = RenderScreen(); });
      WritePng(ScaleImage(screen.image, 3), std::string(folder) + "/follow_" + name + ".png");
    }
  }

  bool OnHostMessage(uint32_t message) override {
    if (message != kMsgOpenMatrix) return false;
    OpenMatrixView(session(), kLogId);
    return true;
  }
};

TEST_F(DeviceFollowTest, TableGrowsThenRollsOldestFirst) {
  OpenView(kStyleDataTable, kDialogDataTable);
  EXPECT_EQ(TableRows().size(), 2u);
  for (int i = 0; i < 6; ++i) LogRow();
  std::vector<ListViewRowState> rows = TableRows();
  ASSERT_EQ(rows.size(), 6u);  // the ring is full and has rolled over twice
  // Oldest first: the time labels run upwards, 5 seconds apart.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].texts[0], rows[i].texts[0]);
  Shot("table");
  PressKey(kKeySoft1);
  DriveFor(20);
  EXPECT_EQ(GetOpenDialog(), kNoWindow);
}

TEST_F(DeviceFollowTest, ChartRepaintsOncePerLoggedRow) {
  OpenView(kStyleLineChart, kDialogChart);
  Shot("chart_start");
  uint64_t paints = 0;
  DriveOnUi([&] { paints = ChartPaintCount(); });
  for (int i = 0; i < 3; ++i) LogRow();
  uint64_t after = 0;
  DriveOnUi([&] { after = ChartPaintCount(); });
  EXPECT_EQ(after, paints + 3);
  Shot("chart_logged");
  // The table opened from the chart follows too, and hands back to the chart.
  PressKey(kKeySoft2);
  PressKey(kKeyAction);
  ASSERT_TRUE(DriveUntil([] { return GetScreenState().dialog == kDialogDataTable; }, 2000));
  DriveFor(20);
  EXPECT_EQ(TableRows().size(), 5u);
  LogRow();
  EXPECT_EQ(TableRows().size(), 6u);
  PressKey(kKeyBack);
  ASSERT_TRUE(DriveUntil([] { return GetScreenState().dialog == kDialogChart; }, 2000));
  LogRow();
  DriveOnUi([&] { after = ChartPaintCount(); });
  EXPECT_GE(after, paints + 4);
}

}  // namespace
