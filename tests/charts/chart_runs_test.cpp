#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "charts/charts.h"
#include "charts/matrix_fixture.h"

namespace {

// Dense logs drawn with their repeats left out look exactly as when every
// row's mark is drawn: many rows per pixel row (runs of flat strokes with
// repeated points), a few rows, rows whose labels jump back and forth,
// values far beyond the axis limits, and rows of equal values.
TEST(ChartDraw, LeavingOutRepeatsKeepsThePicture) {
  auto wave = [](uint32_t rows, uint32_t seed) {
    std::vector<int32_t> v(rows);
    for (uint32_t i = 0; i < rows; ++i) {
      seed = seed * 1103515245u + 12345u;
      v[i] = static_cast<int32_t>(1000.0 * std::sin(i / 700.0) + ((seed >> 16) % 60));
    }
    return v;
  };
  struct Case {
    const char* name;
    TestMatrix m;
    AxisLimits limits;
  };
  std::vector<Case> cases;
  cases.push_back({"dense", MakeMatrix({wave(20000, 1), wave(20000, 2), wave(20000, 3)}), {}});
  cases.push_back({"few", MakeMatrix({{5, 9, 9, 2, 7}, {1, 1, 1, 1, 1}}), {}});
  TestMatrix jumping = MakeMatrix({wave(3000, 4)});
  std::vector<int32_t> labels(3000);
  for (int i = 0; i < 3000; ++i) labels[i] = (i * 7919) % 400;
  SetNumberLabels(jumping, labels);
  cases.push_back({"jumping labels", jumping, {}});
  AxisLimits narrow;
  narrow.has_value_low = narrow.has_value_high = true;
  narrow.value_low = 200;
  narrow.value_high = 300;
  cases.push_back({"beyond the limits", MakeMatrix({wave(5000, 5)}), narrow});
  cases.push_back({"flat", MakeMatrix({std::vector<int32_t>(4000, 3)}), {}});
  for (const Case& c : cases) {
    for (int32_t style : {kStyleLineChart, kStyleColumnChart, kStylePointsChart}) {
      SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(style));
      for (auto [w, h] : {std::pair{176, 220}, std::pair{240, 320}}) {
        Canvas fast = MakeCanvas(w, h);
        Canvas every = MakeCanvas(w, h);
        DrawChart(fast, Rect{0, 0, w, h}, c.m.View(), style, c.limits);
        DrawChart(every, Rect{0, 0, w, h}, c.m.View(), style, c.limits, true);
        EXPECT_TRUE(fast.image.pixels == every.image.pixels) << w << "x" << h;
      }
    }
  }
}

}  // namespace
