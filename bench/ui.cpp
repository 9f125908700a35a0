// Toolkit benchmarks: a posted message's trip to its handler, and repainting
// the whole screen with a 100-row list view or a dialog of edit fields.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "resources/bitmaps.h"
#include "resources/menus.h"

namespace {

using namespace item_style;

void BM_PostToHandlerSameThread(benchmark::State& state) {
  UiInit({});
  int64_t handled = 0;
  Hwnd w = CreateWindow([&](Hwnd, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgApp) ++handled;
    return 0;
  });
  ProcessPending();
  for (auto _ : state) {
    PostMessage(w, kMsgApp, 1, 2);
    ProcessPending();
  }
  benchmark::DoNotOptimize(handled);
  UiShutdown();
}
BENCHMARK(BM_PostToHandlerSameThread);

// A worker posts and waits until the UI thread's handler has seen it.
void BM_PostToHandlerOtherThread(benchmark::State& state) {
  UiInit({});
  std::atomic<int64_t> handled{0};
  Hwnd w = CreateWindow([&](Hwnd, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgApp) handled.fetch_add(1, std::memory_order_release);
    if (m == kMsgAppClose) PostQuit(0);
    return 0;
  });
  int64_t sent = 0;
  std::thread poster([&] {
    for (auto _ : state) {
      PostMessage(w, kMsgApp);
      ++sent;
      while (handled.load(std::memory_order_acquire) < sent) {
      }
    }
    PostMessage(w, kMsgAppClose);
  });
  RunMessageLoop();
  poster.join();
  UiShutdown();
}
// The benchmark's iterations run on the poster; the loop runs here.
BENCHMARK(BM_PostToHandlerOtherThread)->UseRealTime();

const DialogTemplate kListDialog = {
    950,
    201,
    108,
    u"Panel",
    {{1002, ItemKind::kListView, u"", {0, 0, 201, 62}, kListViewNoHeader}}};

const DialogTemplate kEditDialog = {
    951,
    201,
    155,
    u"Editor",
    {
        {1004, ItemKind::kStatic, u"Hour", {4, 2, 60, 9}, 0},
        {1031, ItemKind::kEdit, u"12", {70, 2, 60, 10}, kBorder},
        {1005, ItemKind::kStatic, u"Min", {4, 15, 60, 9}, 0},
        {1032, ItemKind::kEdit, u"34", {70, 15, 60, 10}, kBorder},
        {1006, ItemKind::kStatic, u"Name", {4, 27, 60, 9}, 0},
        {1033,
         ItemKind::kEdit,
         u"A longer text value",
         {4, 66, 190, 18},
         kBorder | kEditAutoHScroll},
        {1034, ItemKind::kEdit, u"1234", {4, 50, 190, 10}, kBorder | kEditPassword},
    }};

void Repaint(benchmark::State& state, const DialogTemplate& t, void (*fill)(Hwnd)) {
  UiConfig config;
  config.width = static_cast<int>(state.range(0));
  config.height = static_cast<int>(state.range(1));
  UiInit(config);
  Hwnd main = CreateWindow(nullptr);
  Hwnd dialog = CreateDialog(t, main, nullptr);
  MakeFullScreen(dialog);
  CreateSoftKeyBar(dialog, kMenuPanel);
  fill(dialog);
  Canvas canvas = MakeCanvas(config.width, config.height);
  for (auto _ : state) {
    RenderScreen(canvas);
    benchmark::DoNotOptimize(canvas.image.pixels.data());
  }
  UiShutdown();
}

void FillRows(Hwnd dialog) {
  const Rect client = GetClientRect(dialog);
  SetItemRect(dialog, 1002, client);
  ListViewSetImageList(dialog, 1002, &RowIconBitmap(), kRowIconSize, false);
  ListViewInsertColumn(dialog, 1002, 0, RectWidth(client) - 20);
  ListViewInsertColumn(dialog, 1002, 1, 14);
  for (int i = 0; i < 100; ++i) {
    ListViewInsertRow(dialog, 1002, i, u" Temperature: 21.5 C", i % kRowIconCount, i);
    ListViewSetText(dialog, 1002, i, 1, u"5");
  }
  ListViewSelect(dialog, 1002, 40);
  ListViewEnsureVisible(dialog, 1002, 40);
  SetFocus(dialog, 1002);
}

void FillEdits(Hwnd dialog) {
  SetFocus(dialog, 1033);
}

void BM_RepaintListView100(benchmark::State& state) {
  Repaint(state, kListDialog, FillRows);
}
BENCHMARK(BM_RepaintListView100)->Args({176, 220})->Args({240, 320});

void BM_RepaintEditDialog(benchmark::State& state) {
  Repaint(state, kEditDialog, FillEdits);
}
BENCHMARK(BM_RepaintEditDialog)->Args({176, 220})->Args({240, 320});

}  // namespace
