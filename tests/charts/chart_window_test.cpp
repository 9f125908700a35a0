#include <cstdlib>

#include "charts/charts.h"
#include "platform/gfx/png.h"
#include "resources/dialogs_matrix.h"
#include "table/matrix_dialog_fixture.h"

namespace {

class ChartWindowTest : public MatrixDialogTest {
 protected:
  void LoadLog(int32_t style) {
    MatrixSpec m;
    m.flags = 1u << 16;  // number labels
    m.rows = 4;
    m.columns = 2;
    m.used_rows = 4;
    m.cells = {0, 40, 20, 60, 100, 80, 60, 90};
    m.labels = peer::I32(0) + peer::I32(10) + peer::I32(20) + peer::I32(30);
    m.names = std::string("In\0Out\0", 7);
    m.axis_title = "Minutes";
    m.title = "Temperatures";
    Load({m});
    WriteSetting(session().settings, 7, ControlStyle, style);
  }
  // The screen as a user sees it; KVT_CHART_PNG=folder keeps a copy.
  Canvas Screen(const std::string& name) {
    Canvas screen;
    DriveOnUi([&] { screen = RenderScreen(); });
    if (const char* folder = std::getenv("KVT_CHART_PNG")) {
      WritePng(ScaleImage(screen.image, 3), std::string(folder) + "/window_" + name + ".png");
    }
    return screen;
  }
  uint64_t Paints() {
    uint64_t n = 0;
    DriveOnUi([&] { n = ChartPaintCount(); });
    return n;
  }
};

TEST_F(ChartWindowTest, OpensForEveryStyleButTheTable) {
  struct Case {
    int32_t style;
    const char* name;
    Color probe;  // the first series' colour where the style draws it
  } cases[] = {{kStyleLineChart, "line", SeriesColor(0)},
               {kStyleColumnChart, "column", SeriesColor(0)},
               {kStylePointsChart, "points", SeriesColor(0)},
               {4, "style4", SeriesColor(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadLog(c.style);
    Open(7, kDialogChart);
    ScreenState s = GetScreenState();
    EXPECT_EQ(s.caption, u"Temperatures");
    EXPECT_EQ(s.soft_left, u"Done");
    EXPECT_EQ(s.soft_right, u"Data");
    EXPECT_EQ(GetOpenDialog(), s.window);
    Canvas screen = Screen(c.name);
    // Somewhere the first series shows in its colour.
    bool seen = false;
    for (Color px : screen.image.pixels) seen |= px == c.probe;
    EXPECT_TRUE(seen);
    Keys({kKeySoft1});
    EXPECT_TRUE(DrivenProgramEnded());
    EXPECT_EQ(StopDriven(), 0);
    started_ = false;
  }
}

TEST_F(ChartWindowTest, NotificationsFoldIntoOnePaint) {
  LoadLog(kStyleLineChart);
  Open(7, kDialogChart);
  DriveFor(50);
  const uint64_t before = Paints();
  Notify(8);  // another control
  DriveFor(50);
  EXPECT_EQ(Paints(), before);
  Notify(7);
  DriveFor(4);
  Notify(7);
  DriveFor(4);
  Notify(7);
  DriveFor(4);
  EXPECT_EQ(Paints(), before);  // the timer restarts with each notification
  DriveFor(50);
  EXPECT_EQ(Paints(), before + 1);
}

TEST_F(ChartWindowTest, FollowsChangesUntilTheControlIsGone) {
  LoadLog(kStyleColumnChart);
  Open(7, kDialogChart);
  Canvas first = Screen("before");
  WithRecord(7, [](ControlRecord& r) { r.used_rows = 2; });
  Notify(7);
  DriveFor(50);
  Canvas second = Screen("after");
  EXPECT_NE(first.image.pixels, second.image.pixels);
  // Gone from the list: the picture stays as it was, and "Done" still closes.
  const uint64_t paints = Paints();
  DriveOnUi([this] { peer::ClearControlList(session()); });
  Notify(7);
  DriveFor(50);
  EXPECT_EQ(Paints(), paints);
  EXPECT_EQ(Screen("gone").image.pixels, second.image.pixels);
  Keys({kKeyBack});
  EXPECT_TRUE(DrivenProgramEnded());
}

TEST_F(ChartWindowTest, TableFromTheChartHandsTheSlotBack) {
  LoadLog(kStyleLineChart);
  Open(7, kDialogChart);
  Hwnd chart = GetScreenState().window;
  Keys({kKeySoft2, kKeyAction});
  ASSERT_TRUE(WaitForDialog(kDialogDataTable));
  EXPECT_NE(GetOpenDialog(), chart);
  Keys({kKeyBack});
  ASSERT_TRUE(WaitForDialog(kDialogChart));
  EXPECT_EQ(GetOpenDialog(), chart);
  // The chart still repaints on changes and still closes on the notification.
  const uint64_t paints = Paints();
  Notify(7);
  DriveFor(50);
  EXPECT_EQ(Paints(), paints + 1);
  DriveOnUi([] { NotifyOpenDialogClose(); });
  DriveFor(20);
  EXPECT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(StopDriven(), 0);
  started_ = false;
}

}  // namespace
