// Drawing costs: text per glyph, rotated labels, shapes, a full-screen blit.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gfx/canvas.h"
#include "platform/gfx/font.h"
#include "platform/gfx/png.h"
#include "platform/present/headless.h"
#include "resources/bitmaps.h"
#include "resources/menus.h"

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

// A full screen of the headless driver: a 100-row list with icons, repainted
// and read back (the picture a script's screenshot writes), at two sizes.
constexpr int kList = 1002;
const DialogTemplate kRowsDialog = {
    4244,
    100,
    100,
    u"Rows",
    {{kList, ItemKind::kListView, u"", {0, 0, 100, 100}, item_style::kListViewNoHeader}},
};

int HundredRows() {
  Hwnd main = CreateWindow(nullptr);
  int result = RunDialog(kRowsDialog, main, [](Hwnd h, uint32_t m, intptr_t w, intptr_t) {
    DialogInputHook(h, m, w, 0);
    if (m == kMsgInit) {
      InitFullScreenDialog(h, kMenuPanel);
      ListViewInsertColumn(h, kList, 0, GetClientRect(h).right - 20);
      ListViewInsertColumn(h, kList, 1, 14);
      ListViewSetImageList(h, kList, &RowIconBitmap(), kRowIconSize, true, kMaskGreen);
      for (int i = 0; i < 100; ++i) {
        std::string text = " Row " + std::to_string(i) +
                           ": 21.5 \xc2\xb0"
                           "C";
        ListViewInsertRow(h, kList, i, std::u16string(text.begin(), text.end()), i % kRowIconCount,
                          i);
      }
      ListViewSelect(h, kList, 3);
    }
    return intptr_t(0);
  });
  DestroyWindow(main);
  return result;
}

void BM_HeadlessScreen(benchmark::State& state) {
  UiConfig config;
  config.width = int(state.range(0));
  config.height = int(state.range(1));
  config.virtual_clock = true;
  HeadlessStart(config, HundredRows);
  for (auto _ : state) benchmark::DoNotOptimize(HeadlessScreenshot().pixels.data());
  HeadlessStop();
}
BENCHMARK(BM_HeadlessScreen)->Args({176, 220})->Args({240, 320})->UseRealTime();

}  // namespace
