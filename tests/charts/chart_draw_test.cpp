#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "charts/charts.h"
#include "charts/matrix_fixture.h"
#include "common/golden.h"
#include "platform/gfx/png.h"

namespace {

constexpr Color kRed = 0x800000;

struct Drawn {
  Canvas canvas;
  ChartLayout layout;
  Color At(int x, int y) const { return GetCanvasPixel(canvas, x, y); }
};

Drawn Draw(const TestMatrix& m, int32_t style, const AxisLimits& limits = {}, int width = 176,
           int height = 220) {
  Drawn d{MakeCanvas(width, height, 0x123456), {}};
  d.layout = DrawChart(d.canvas, Rect{0, 0, width, height}, m.View(), style, limits);
  // KVT_CHART_PNG=folder keeps a picture of every chart drawn, to look at.
  if (const char* folder = std::getenv("KVT_CHART_PNG")) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    static int n = 0;
    WritePng(ScaleImage(d.canvas.image, 3),
             std::string(folder) + "/" + info->name() + "_" + std::to_string(n++) + ".png");
  }
  return d;
}

// The length of the tick mark that ends at (x, y) on the axis and runs
// `dx`, `dy` away from the plot.
int TickLengthAt(const Drawn& d, int x, int y, int dx, int dy) {
  int n = 0;
  while (n < 10 && d.At(x + dx * (n + 1), y + dy * (n + 1)) == kBlack) ++n;
  return n;
}

TEST(ChartDraw, PlotAreaByRowLabelKind) {
  TestMatrix m = MakeMatrix({{1, 2}});
  Drawn none = Draw(m, kStyleLineChart);
  EXPECT_EQ(none.layout.plot.left, 14);
  EXPECT_EQ(none.layout.plot.top, 29);
  EXPECT_EQ(none.layout.plot.right, 166);
  EXPECT_EQ(none.layout.plot.bottom, 210);
  // The axis lines: y = top from left to right - 1, x = left from top to bottom - 1.
  EXPECT_EQ(none.At(14, 209), kBlack);
  EXPECT_EQ(none.At(14, 210), kWhite);
  EXPECT_EQ(none.At(165, 29), kBlack);
  EXPECT_EQ(none.At(165, 30), kWhite);
  // The background leaves the last column and row of the client unpainted.
  EXPECT_EQ(none.At(175, 100), 0x123456u);
  EXPECT_EQ(none.At(100, 219), 0x123456u);
  EXPECT_EQ(none.At(174, 218), kWhite);

  SetNumberLabels(m, {1, 2});
  EXPECT_EQ(Draw(m, kStyleLineChart).layout.plot.left, 25);
}

TEST(ChartDraw, ValueAxisTicks) {
  TestMatrix m = MakeMatrix({{0, 100}});
  Drawn d = Draw(m, kStylePointsChart);
  const Rect& a = d.layout.plot;
  const int lengths[] = {4, 1, 1, 1, 1, 2, 1, 1, 1, 1, 4};
  for (int k = 0; k <= 10; ++k) {
    int x = static_cast<int>(k * 10 / 100.0 * (a.right - a.left) + a.left);
    if (k == 10) continue;  // the last tick lies beyond the value axis line's end
    EXPECT_EQ(TickLengthAt(d, x, a.top, 0, -1), lengths[k]) << "tick " << k;
  }
  int x_last = a.right;
  EXPECT_EQ(d.At(x_last, a.top - 4), kBlack);
  EXPECT_EQ(d.At(x_last, a.top - 5), kWhite);
}

TEST(ChartDraw, NumberRowAxisTicks) {
  TestMatrix m = MakeMatrix({{5, 6, 7}});
  SetNumberLabels(m, {0, 50, 100});
  Drawn d = Draw(m, kStyleColumnChart);
  const Rect& a = d.layout.plot;
  const int lengths[] = {4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4};
  for (int k = 0; k < 10; ++k) {
    int y = static_cast<int>(k * 10 / 100.0 * (a.bottom - a.top) + a.top);
    EXPECT_EQ(TickLengthAt(d, a.left, y, -1, 0), lengths[k]) << "tick " << k;
  }
}

TEST(ChartDraw, TextRowsLabelEverySixth) {
  struct Case {
    int rows;
    std::vector<int> labelled;
  } cases[] = {{12, {0, 2, 4, 6, 8, 10}}, {13, {0, 3, 6, 9, 12}}, {1, {0}}};
  for (const Case& c : cases) {
    TestMatrix m = MakeMatrix({std::vector<int32_t>(c.rows, 1)});
    SetTextLabels(m, std::vector<std::u16string>(c.rows, u"x"));
    Drawn d = Draw(m, kStyleColumnChart);
    const Rect& a = d.layout.plot;
    for (int i = 0; i < c.rows; ++i) {
      int y = static_cast<int>((i + 0.5) / c.rows * (a.bottom - a.top) + a.top);
      bool labelled = std::find(c.labelled.begin(), c.labelled.end(), i) != c.labelled.end();
      EXPECT_EQ(d.At(a.left - 4, y) == kBlack, labelled) << c.rows << " rows, row " << i;
    }
  }
}

TEST(ChartDraw, DateTimeAxisTicksEverySecond) {
  TestMatrix m = MakeMatrix({{1, 2}});
  SetDateTimeLabels(m, {MakeDateTime(2005, 6, 1, 10, 0, 0), MakeDateTime(2005, 6, 1, 10, 0, 40)});
  Drawn d = Draw(m, kStyleColumnChart);
  EXPECT_EQ(d.layout.tick_class, 4);
  const Rect& a = d.layout.plot;
  for (int s = 0; s <= 40; ++s) {
    int y = static_cast<int>(s / 40.0 * (a.bottom - a.top) + a.top);
    int expected = (s % 10 == 0) ? 4 : 2;
    EXPECT_EQ(TickLengthAt(d, a.left, y, -1, 0), expected) << "second " << s;
  }
}

TEST(ChartDraw, ColumnSlicesShareTheBand) {
  // Four rows in 160 pixels: 40 per row, bars 38 high, three slices.
  TestMatrix m = MakeMatrix({{10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}});
  AxisLimits limits;
  limits.has_value_low = limits.has_value_high = true;
  limits.value_low = 0;
  limits.value_high = 20;
  Drawn d = Draw(m, kStyleColumnChart, limits, 176, 199);
  const Rect& a = d.layout.plot;
  ASSERT_EQ(a.bottom - a.top, 160);
  int band_top = static_cast<int>(0.5 / 4 * 160 + a.top) - 38 / 2 + 1;
  const int x = a.left + 5;
  // Series 0 covers 0..11 of the band, 1 covers 12..24, 2 covers 25..37; each
  // rectangle without a pen leaves its last row unpainted.
  const int boundaries[] = {0, 12, 25, 38};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(d.At(x, band_top + boundaries[c]), SeriesColor(c)) << c;
    EXPECT_EQ(d.At(x, band_top + boundaries[c + 1] - 2), SeriesColor(c)) << c;
    EXPECT_EQ(d.At(x, band_top + boundaries[c + 1] - 1), kWhite) << c;
  }
  // The bar ends at the value, less the pixel a fill without pen leaves out.
  int x_end = static_cast<int>(0.5 * (a.right - a.left) + a.left);
  EXPECT_EQ(d.At(x_end - 2, band_top), SeriesColor(0));
  EXPECT_EQ(d.At(x_end - 1, band_top), kWhite);
}

TEST(ChartDraw, RepeatedLinePointLeavesADot) {
  TestMatrix m = MakeMatrix({{5, 5}});
  SetNumberLabels(m, {5, 5});
  AxisLimits limits{true, true, true, true, 0, 10, 0, 10};
  Drawn d = Draw(m, kStyleLineChart, limits);
  const Rect& a = d.layout.plot;
  int x = static_cast<int>(0.5 * (a.right - a.left) + a.left);
  int y = static_cast<int>(0.5 * (a.bottom - a.top) + a.top);
  // A 3-pixel stroke from (x, y) to (x + 1, y + 1).
  EXPECT_EQ(d.At(x - 1, y - 1), kRed);
  EXPECT_EQ(d.At(x + 2, y + 2), kRed);
  EXPECT_EQ(d.At(x + 3, y + 3), kWhite);
  EXPECT_EQ(d.At(x - 2, y - 2), kWhite);
  EXPECT_EQ(d.At(x + 2, y - 1), kWhite);
}

TEST(ChartDraw, OneRowDrawsNoLineButBarsAndDiscs) {
  TestMatrix m = MakeMatrix({{1}, {3}});
  AxisLimits limits{true, true, false, false, 0, 4, 0, 0};
  const int y = static_cast<int>(0.5 * 181 + 29);
  const int x = static_cast<int>(0.75 * 152 + 14);
  EXPECT_EQ(Draw(m, kStyleLineChart, limits).At(x, y), kWhite);
  EXPECT_EQ(Draw(m, kStylePointsChart, limits).At(x, y), SeriesColor(1));
  EXPECT_EQ(Draw(m, kStyleColumnChart, limits).At(x - 4, y + 2), SeriesColor(1));
}

TEST(ChartDraw, SevenSeriesColours) {
  std::vector<std::vector<int32_t>> series;
  for (int c = 0; c < 7; ++c) series.push_back({c * 10});
  Drawn d = Draw(MakeMatrix(series), kStylePointsChart);
  const Rect& a = d.layout.plot;
  int y = static_cast<int>(0.5 * (a.bottom - a.top) + a.top);
  for (int c = 0; c < 7; ++c) {
    int x = static_cast<int>(c * 10 / 60.0 * (a.right - a.left) + a.left);
    EXPECT_EQ(d.At(x + 1, y), SeriesColor(c % 6)) << c;
  }
  EXPECT_EQ(SeriesColor(6), SeriesColor(0));
  EXPECT_EQ(SeriesColor(5), MakeColor(0, 128, 128));
}

TEST(ChartDraw, MarksClippedTwoPixelsBeyondTheAxes) {
  // Values outside the axis limits: bars to the left of the row axis, lines
  // running off to both sides and below the plot.
  AxisLimits limits{true, true, true, true, 0, 10, 0, 10};
  TestMatrix across = MakeMatrix({{-100, 1000}});
  SetNumberLabels(across, {5, 5});
  Drawn bars = Draw(across, kStyleColumnChart, limits);
  const Rect& a = bars.layout.plot;
  const int mid_y = static_cast<int>(0.5 * (a.bottom - a.top) + a.top);
  // (The row-axis tick of label 5 lies on mid_y itself.)
  EXPECT_EQ(bars.At(a.left - 2, mid_y + 3), kRed);
  EXPECT_EQ(bars.At(a.left - 3, mid_y + 3), kWhite);

  Drawn line = Draw(across, kStyleLineChart, limits);
  EXPECT_EQ(line.At(a.left - 2, mid_y + 1), kRed);
  EXPECT_EQ(line.At(a.left - 3, mid_y + 1), kWhite);
  EXPECT_EQ(line.At(a.right + 1, mid_y), kRed);
  EXPECT_EQ(line.At(a.right + 2, mid_y), kWhite);

  TestMatrix down = MakeMatrix({{5, 5}});
  SetNumberLabels(down, {5, 1000});
  line = Draw(down, kStyleLineChart, limits);
  const int mid_x = static_cast<int>(0.5 * (a.right - a.left) + a.left);
  EXPECT_EQ(line.At(mid_x, a.bottom + 1), kRed);
  EXPECT_EQ(line.At(mid_x, a.bottom + 2), kWhite);
}

TEST(ChartDraw, LegendCutToItsColumn) {
  TestMatrix m = MakeMatrix({{1}, {2}});
  m.series_names = std::u16string(u"WWWWWWWWWWWWWWWWWWWWWWWW") + u'\0' + u"B" + u'\0';
  Drawn d = Draw(m, kStyleLineChart);
  const Rect& a = d.layout.plot;
  const int column = (a.right - a.left) / 2;
  int first = -1, last = -1;
  for (int x = 0; x < 176; ++x) {
    for (int y = a.top - 30; y < a.top - 18; ++y) {
      Color c = d.At(x, y);
      if (c != kWhite && x < a.left + column) {
        if (first < 0) first = x;
        last = x;
      }
    }
  }
  EXPECT_EQ(first, a.left + 3);
  EXPECT_LT(last, a.left + column - 3);
  EXPECT_GT(last, a.left + column - 8);
}

TEST(ChartDraw, EmptyMatrices) {
  TestMatrix none;  // no series, no rows
  Drawn d = Draw(none, kStyleLineChart);
  EXPECT_DOUBLE_EQ(d.layout.value_scale.low, 0.0);
  EXPECT_DOUBLE_EQ(d.layout.value_scale.high, 1.0);
  EXPECT_DOUBLE_EQ(d.layout.value_scale.step, 0.1);
  TestMatrix no_rows = MakeMatrix({{}, {}});
  d = Draw(no_rows, kStyleColumnChart);
  EXPECT_DOUBLE_EQ(d.layout.value_scale.high, 1.0);
  EXPECT_EQ(d.layout.rows, 0u);
}

TEST(ChartDraw, MalformedMatricesStayInsideTheirData) {
  struct Case {
    const char* what;
    TestMatrix m;
  };
  std::vector<Case> cases;
  TestMatrix m = MakeMatrix({{1, 2, 3}, {4, 5, 6}});
  m.used_rows = 50;  // above the declared rows
  cases.push_back({"used rows", m});
  m = MakeMatrix({{1, 2, 3}, {4, 5, 6}});
  m.cells.resize(7);         // short cells
  m.series_names = u"only";  // one name, unterminated
  SetTextLabels(m, {u"a"});  // fewer labels than rows
  m.labels.pop_back();
  cases.push_back({"short arrays", m});
  m = MakeMatrix({{1, 2, 3}});
  SetDateTimeLabels(m, {MakeDateTime(2005, 0, 1, 0, 0, 0), MakeDateTime(2005, 13, 31, 0, 0, 0),
                        MakeDateTime(2005, -100, 99, 99, 99, 99)});
  cases.push_back({"months", m});
  m = MakeMatrix({{1, 2, 3}});
  m.labels.assign(5, 0xFF);  // short date-time labels
  m.flags |= kDateTimeLabels;
  m.used_rows = INT32_MIN;  // a full ring
  cases.push_back({"ring of short labels", m});
  m = MakeMatrix({{1, 2, 3}});
  m.cell_scale = 127;
  SetNumberLabels(m, {INT32_MIN, 0, INT32_MAX});
  m.label_scale = -128;
  cases.push_back({"extreme scales", m});
  for (const Case& c : cases) {
    for (int32_t style : {kStyleLineChart, kStyleColumnChart, kStylePointsChart, 7}) {
      AxisLimits reversed{true, true, true, true, 50, 10, 50, 10};
      AxisLimits narrow{true, true, true, true, 2000000000, 2000000001, 0, 1};
      Draw(c.m, style);
      Draw(c.m, style, reversed);
      Draw(c.m, style, narrow);
    }
    SCOPED_TRACE(c.what);
  }
  EXPECT_EQ(Draw(cases[0].m, kStyleLineChart).layout.rows, 3u);
}

}  // namespace

namespace {

TEST(ChartDraw, AxisLimitsScaleLikeTheirValues) {
  struct Case {
    int8_t scale;
    uint32_t cell_width_code;
    int32_t low, high;
    double expected_low, expected_high;
  } cases[] = {{-1, 0, 10, 100, 1.0, 10.0},  // 10 x 10^-1 starts the range at 1.0
               {0, 0, 2, 3, 2.0, 3.0},
               {-1, 3, 3, 4, 3.0, 4.0}};  // no stored cells: the integer itself
  for (const Case& c : cases) {
    TestMatrix m = MakeMatrix({{50, 60}});
    m.cell_scale = c.scale;
    m.flags |= c.cell_width_code << 20;
    if (c.cell_width_code == 3) m.cells.clear();
    AxisLimits limits;
    limits.has_value_low = true;
    limits.value_low = c.low;
    limits.has_value_high = true;
    limits.value_high = c.high;
    Drawn d = Draw(m, kStyleLineChart, limits);
    EXPECT_NEAR(d.layout.value_scale.low, c.expected_low, 1e-9) << c.low;
    EXPECT_NEAR(d.layout.value_scale.high, c.expected_high, 1e-9) << c.high;
  }
}

}  // namespace

namespace {

// Matrices of random shape and bytes, drawn in every style: under the
// sanitizers any read outside the arrays fails the run.
TEST(ChartDraw, RandomMatricesDrawWithinTheirData) {
  uint64_t seed = 0x1234567;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  for (int round = 0; round < 150; ++round) {
    TestMatrix m;
    m.flags = next() & 0x03FF0000u;
    m.rows = next() % 24;
    m.columns = next() % 5;
    m.used_rows = static_cast<int32_t>(next()) % 40;
    if (next() % 8 == 0) m.used_rows = INT32_MIN;
    m.cells.resize(next() % 200);
    for (uint8_t& b : m.cells) b = static_cast<uint8_t>(next());
    m.labels.resize(next() % 200);
    for (uint8_t& b : m.labels) b = static_cast<uint8_t>(next());
    // Years within a few decades keep the random date-time axes quick to draw.
    for (size_t i = 6; i + 1 < m.labels.size(); i += 8) m.labels[i + 1] = 7;
    m.series_names.resize(next() % 12);
    for (char16_t& ch : m.series_names)
      ch = static_cast<char16_t>(next() % 4 == 0 ? 0 : 'a' + next() % 26);
    m.axis_title = (next() % 2) ? u"" : u"Title";
    m.cell_scale = static_cast<int8_t>(next());
    m.label_scale = static_cast<int8_t>(next());
    AxisLimits limits{next() % 2 == 0,
                      next() % 2 == 0,
                      next() % 2 == 0,
                      next() % 2 == 0,
                      static_cast<int32_t>(next()),
                      static_cast<int32_t>(next()),
                      static_cast<int32_t>(next()),
                      static_cast<int32_t>(next())};
    for (int32_t style : {kStyleLineChart, kStyleColumnChart, kStylePointsChart}) {
      Canvas canvas = MakeCanvas(176, 220);
      ChartLayout layout = DrawChart(canvas, Rect{0, 0, 176, 220}, m.View(), style, limits);
      EXPECT_LE(layout.rows, m.rows) << round;
    }
  }
}

}  // namespace

namespace {

bool HasColour(const Drawn& d, Color colour) {
  const Rect& a = d.layout.plot;
  for (int y = a.top; y < a.bottom; ++y)
    for (int x = a.left; x < a.right; ++x)
      if (d.At(x, y) == colour) return true;
  return false;
}

// True when a pixel in columns [x0, x1) of row y is dark (text or a line).
bool InkInRow(const Drawn& d, int y, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const Color c = d.At(x, y);
    if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 160) return true;
  }
  return false;
}

}  // namespace

TEST(ChartDraw, ColumnChartsKeepEverySeries) {
  // Up to 30 rows each series keeps a pixel row of its own in its band; with
  // more rows than that the bands overlap, but bars are still drawn.
  for (int rows : {20, 30, 200}) {
    std::vector<std::vector<int32_t>> series(6, std::vector<int32_t>(rows, 0));
    for (int c = 0; c < 6; ++c)
      for (int i = 0; i < rows; ++i) series[c][i] = 10 + c + i % 3;
    TestMatrix m = MakeMatrix(series);
    Drawn d = Draw(m, kStyleColumnChart);
    for (uint32_t c = rows <= 30 ? 0 : 5; c < 6; ++c)
      EXPECT_TRUE(HasColour(d, SeriesColor(c))) << rows << " rows, series " << c;
    if (rows == 20) {
      EXPECT_EQ(CompareWithGolden(d.canvas.image, "chart_columns_20x6"), "");
    }
  }
}

TEST(ChartDraw, RowLabelsNeverOverlapTheTitleOrEachOther) {
  TestMatrix m = MakeMatrix({{3, 5, 2, 6, 4, 7, 1}});
  SetTextLabels(m, {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"});
  m.axis_title = u"Day";
  m.series_names = std::u16string(u"Sold\0", 5);
  Drawn d = Draw(m, kStyleColumnChart);
  const Rect& a = d.layout.plot;
  // The title's own columns and the labels' own columns (left of the ticks)
  // never hold ink on the same pixel row.
  int title_rows = 0, label_rows = 0;
  for (int y = a.top; y < a.bottom; ++y) {
    const bool title = InkInRow(d, y, a.left - 24, a.left - 16);
    const bool label = InkInRow(d, y, a.left - 12, a.left - 5);
    EXPECT_FALSE(title && label) << "row " << y;
    title_rows += title;
    label_rows += label;
  }
  EXPECT_GT(title_rows, 5);
  EXPECT_GT(label_rows, 10);
  EXPECT_EQ(CompareWithGolden(d.canvas.image, "chart_week_columns"), "");
}

TEST(ChartDraw, CutLinesKeepTheirSlope) {
  // Lines between points far off both sides of the plot are cut at both
  // ends; in every column the drawn line's middle stays on the uncut line
  // (within the rounding of its pixels), not shifted by the cut.
  AxisLimits limits{true, true, true, true, 0, 10, 0, 10};
  for (int32_t value = 300; value < 3000; value += 137) {
    for (int32_t label : {3, 5, 8}) {
      TestMatrix m = MakeMatrix({{10 - value, value}});
      SetNumberLabels(m, {1, label});
      Drawn d = Draw(m, kStyleLineChart, limits);
      const Rect& a = d.layout.plot;
      const double w = a.right - a.left, h = a.bottom - a.top;
      const double x0 = int(w * (10 - value) / 10.0 + a.left), y0 = int(h * 0.1 + a.top);
      const double x1 = int(w * value / 10.0 + a.left), y1 = int(h * label / 10.0 + a.top);
      double worst = 0;
      for (int x = a.left + 2; x < a.right; ++x) {
        int sum = 0, n = 0;
        for (int y = a.top - 2; y < a.bottom + 2; ++y) {
          if (d.At(x, y) != kRed) continue;
          sum += y;
          ++n;
        }
        if (n == 0) continue;
        const double ideal = y0 + (x - x0) * (y1 - y0) / (x1 - x0);
        worst = std::max(worst, std::fabs(double(sum) / n - ideal));
      }
      EXPECT_LE(worst, 0.75) << value << ", " << label;
    }
  }
}
