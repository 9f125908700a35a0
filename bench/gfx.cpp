// Drawing costs: text per glyph, rotated labels, shapes, a full-screen blit.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gfx/canvas.h"
#include "platform/gfx/font.h"
#include "platform/gfx/png.h"

namespace {

const std::u16string kLine = u"Temperature: 21.5 \u00b0C, Pump A running";

void BM_TextPerGlyph(benchmark::State& state) {
  Canvas canvas = MakeCanvas(240, 320);
  SetFont(canvas, state.range(0) ? MainFont(96) : ChartFont());
  for (auto _ : state) {
    DrawText(canvas, 0, 0, 240, 20, kLine);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kLine.size()));
}
BENCHMARK(BM_TextPerGlyph)->Arg(0)->Arg(1)->ArgName("main_font");

void BM_MeasureText(benchmark::State& state) {
  Canvas canvas = MakeCanvas(10, 10);
  for (auto _ : state) benchmark::DoNotOptimize(MeasureText(canvas, kLine));
  state.SetItemsProcessed(state.iterations() * int64_t(kLine.size()));
}
BENCHMARK(BM_MeasureText);

void BM_RotatedLabel(benchmark::State& state) {
  Canvas canvas = MakeCanvas(176, 220);
  const std::u16string label = u"12:30:00";
  Size size = MeasureText(canvas, label);
  for (auto _ : state) {
    DrawRotatedText(canvas, 10, 40, size.width, 12, label);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RotatedLabel);

void BM_PointsSeries(benchmark::State& state) {
  Canvas canvas = MakeCanvas(240, 320);
  SetPen(canvas, SolidPen(MakeColor(0, 128, 0)));
  SetBrush(canvas, SolidBrush(MakeColor(0, 128, 0)));
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) DrawEllipse(canvas, i * 2, i * 3 - 3, i * 2 + 7, i * 3 + 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PointsSeries);

void BM_ThickLines(benchmark::State& state) {
  Canvas canvas = MakeCanvas(240, 320);
  SetPen(canvas, SolidPen(MakeColor(128, 0, 0), 3));
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i)
      DrawLine(canvas, i * 2, (i * 37) % 300, i * 2 + 2, (i * 53) % 300);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ThickLines);

void BM_ScreenshotPng(benchmark::State& state) {
  Canvas canvas = MakeCanvas(240, 320);
  for (int y = 0; y < 320; y += 18) DrawText(canvas, 2, y, 236, 18, kLine);
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    EncodePng(canvas.image, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_ScreenshotPng);

}  // namespace

BENCHMARK_MAIN();
