// Chart paints: 10,000 rows x 6 series in each style on the two screen
// sizes, and a date-time axis of class 14 (about 2,200 daily ticks). The goal
// is a whole paint well inside one 60 Hz frame (16 ms) on one core. Line
// charts of 10,000 and 100,000 rows x 6 series next to the same chart drawn
// with every row's mark: goals at most 3 ms and 8 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "charts/calendar.h"
#include "charts/charts.h"

namespace {

constexpr uint32_t kRows = 10000;
constexpr uint32_t kSeries = 6;

struct BenchMatrix {
  std::vector<uint8_t> cells;
  std::vector<uint8_t> labels;
  std::u16string names;
  MatrixView view;
};

void Put(std::vector<uint8_t>& out, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// A running log: smooth waves with a little noise, a full ring.
BenchMatrix MakeLog(uint32_t label_kind, uint32_t rows = kRows) {
  BenchMatrix m;
  uint32_t noise = 12345;
  for (uint32_t c = 0; c < kSeries; ++c) {
    for (uint32_t i = 0; i < rows; ++i) {
      noise = noise * 1103515245u + 12345u;
      int32_t v = static_cast<int32_t>(1000.0 * std::sin(i / 300.0 + c) + 200.0 * c +
                                       static_cast<int32_t>((noise >> 16) % 40));
      Put(m.cells, &v, 4);
    }
    m.names += u"Series ";
    m.names.push_back(static_cast<char16_t>(u'A' + c));
    m.names.push_back(0);
  }
  for (uint32_t i = 0; i < rows; ++i) {
    if (label_kind == 1) {
      int32_t v = static_cast<int32_t>(i * 5);
      Put(m.labels, &v, 4);
    } else if (label_kind == 3) {
      // One sample a minute from 2005-03-01.
      uint32_t minutes = i;
      uint8_t t[8] = {0,
                      static_cast<uint8_t>(minutes % 60),
                      static_cast<uint8_t>(minutes / 60 % 24),
                      static_cast<uint8_t>(1 + minutes / 1440),
                      0,
                      3,
                      2005 & 0xFF,
                      2005 >> 8};
      Put(m.labels, t, 8);
    }
  }
  m.view.flags = label_kind << 16;
  m.view.rows = rows;
  m.view.columns = kSeries;
  m.view.used_rows = -1234;
  m.view.cells = m.cells.data();
  m.view.cells_size = m.cells.size();
  m.view.labels = m.labels.data();
  m.view.labels_size = m.labels.size();
  m.view.label_format = label_kind == 3 ? u"%HH%:%mm%" : u"%%";
  m.view.cell_format = u"%%";
  m.view.axis_title = u"Samples";
  m.view.series_names = m.names;
  return m;
}

void BM_PaintChart(benchmark::State& state) {
  const int32_t style = static_cast<int32_t>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  const uint32_t label_kind = static_cast<uint32_t>(state.range(3));
  BenchMatrix m = MakeLog(label_kind);
  Canvas canvas = MakeCanvas(width, height);
  for (auto _ : state) {
    ChartLayout layout = DrawChart(canvas, Rect{0, 0, width, height}, m.view, style, {});
    benchmark::DoNotOptimize(layout);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kSeries);
}

void PaintArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"style", "w", "h", "labels"});
  for (int style : {kStyleLineChart, kStyleColumnChart, kStylePointsChart}) {
    for (auto [w, h] : {std::pair{176, 220}, std::pair{240, 320}}) {
      for (int labels : {0, 1, 3}) b->Args({style, w, h, labels});
    }
  }
}
BENCHMARK(BM_PaintChart)->Apply(PaintArgs)->Unit(benchmark::kMillisecond);

// A line chart of `rows` rows on the small screen; every_mark_ms is the same
// picture drawn with each row's mark.
void BM_PaintLineChart(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  BenchMatrix m = MakeLog(0, rows);
  Canvas canvas = MakeCanvas(176, 220);
  double every_s = 0;
  for (auto _ : state) {
    ChartLayout layout = DrawChart(canvas, Rect{0, 0, 176, 220}, m.view, kStyleLineChart, {});
    benchmark::DoNotOptimize(layout);
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    layout = DrawChart(canvas, Rect{0, 0, 176, 220}, m.view, kStyleLineChart, {}, true);
    every_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["every_mark_ms"] = 1000 * every_s / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * rows * kSeries);
}
BENCHMARK(BM_PaintLineChart)
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The daily ticks of a span of six years less a day: class 14.
void BM_DateTimeTicksClass14(benchmark::State& state) {
  CalendarTime lo{2000, 1, 6, 1, 0, 0, 0, 0};
  CalendarTime hi{2005, 12, 6, 31, 0, 0, 0, 0};
  int tick_class = ChooseTickClass(lo, hi);
  if (tick_class != 14) state.SkipWithError("not class 14");
  for (auto _ : state) {
    long sum = 0, count = 0;
    ForEachTimeTick(lo, hi, tick_class, [&](const CalendarTime& t, int length) {
      sum += length + static_cast<long>(TimeFraction(t, lo, hi) * 181);
      ++count;
    });
    benchmark::DoNotOptimize(sum);
    state.counters["ticks"] = static_cast<double>(count);
  }
}
BENCHMARK(BM_DateTimeTicksClass14)->Unit(benchmark::kMicrosecond);

// A whole paint with a date-time axis of class 14: 10,000 rows over six years.
void BM_PaintChartDateTimeClass14(benchmark::State& state) {
  BenchMatrix m = MakeLog(0);
  m.labels.clear();
  for (uint32_t i = 0; i < kRows; ++i) {
    // Every 5 hours from 2000-01-01: about 5.7 years.
    uint32_t hours = i * 5;
    uint32_t day_of_span = hours / 24;
    int year = 2000 + static_cast<int>(day_of_span / 366);
    int day_of_year = static_cast<int>(day_of_span % 366);
    int month = 1 + day_of_year / 31;
    int day = 1 + day_of_year % 28;
    uint8_t t[8] = {0,
                    0,
                    static_cast<uint8_t>(hours % 24),
                    static_cast<uint8_t>(day),
                    0,
                    static_cast<uint8_t>(month > 12 ? 12 : month),
                    static_cast<uint8_t>(year & 0xFF),
                    static_cast<uint8_t>(year >> 8)};
    Put(m.labels, t, 8);
  }
  m.view.flags = 3u << 16;
  m.view.labels = m.labels.data();
  m.view.labels_size = m.labels.size();
  m.view.label_format = u"%yyyy%-%MM%-%dd%";
  Canvas canvas = MakeCanvas(176, 220);
  ChartLayout layout = DrawChart(canvas, Rect{0, 0, 176, 220}, m.view, kStyleLineChart, {});
  if (layout.tick_class != 14) state.SkipWithError("not class 14");
  for (auto _ : state) {
    layout = DrawChart(canvas, Rect{0, 0, 176, 220}, m.view, kStyleLineChart, {});
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_PaintChartDateTimeClass14)->Unit(benchmark::kMillisecond);

}  // namespace
