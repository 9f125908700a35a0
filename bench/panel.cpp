// Control panel benchmarks: filling the list for 1,000 controls, and a
// stream of value updates for a 100-row panel, each frame read by the
// receiver, its changed row refreshed on the UI thread and the next run
// started, as the panel reacts to EvValuesUpdated. Goal for the stream: at
// least 10,000 frames per second, so that the client never limits a
// Bluetooth link; its memory stays flat over a long stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel.h"
#include "platform/store/store.h"
#include "platform/ui/ui.h"
#include "protocol_frames.h"
#include "resources/dialogs_panel.h"

namespace {

using bench_frames::U32;

// A session with a panel dialog, fed by a device end that the benchmark
// writes frames into.
struct PanelBench {
  bench_frames::SessionPair pair;
  Hwnd panel = kNoWindow;
  int64_t events = 0;

  explicit PanelBench(uint32_t controls) {
    SetSettingsPath(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                    "/kvt_bench_panel.db");
    panel = CreateDialog(kPanelDialogTemplate, kNoWindow,
                         [this](Hwnd window, uint32_t message, intptr_t, intptr_t) -> intptr_t {
                           if (message != kMsgApp) return 0;
                           if (GetReceiverEvent() == EvValuesUpdated) RefreshChangedRows(window);
                           ++events;
                           (void)StartReceiver(window, kMsgApp);
                           return 1;
                         });
    ListViewInsertColumn(panel, kItemPanelList, 0, 156);
    ListViewInsertColumn(panel, kItemPanelList, 1, 14);
    pair.Start(panel);
    Write(
        bench_frames::Frame(MsgControlList, 0, bench_frames::MixedControlList(controls, 0, 0, 0)));
    RunLoopUntil([&] { return events >= 1; }, 10000);
    FillControlList(panel);
  }

  void Write(const std::string& bytes) { pair.Write(bytes); }

  // Sends the frames from a writer thread and runs the loop until every one
  // has been handled.
  void Stream(const std::string& frames, int count) {
    int64_t target = events + count;
    std::thread writer([&] { Write(frames); });
    RunLoopUntil([&] { return events >= target; }, 60000);
    writer.join();
  }
};

// One MsgValueUpdate per frame, each for the next "Number" control of the
// mixed list (every sixth control, ids 2, 8, 14, ...), with a new value.
std::string UpdateFrames(uint32_t controls, int count, int32_t* next_value) {
  std::string frames;
  uint32_t numbers = (controls + 4) / 6;
  for (int i = 0; i < count; ++i) {
    uint32_t id = 2 + 6 * (static_cast<uint32_t>(i) % numbers);
    frames += bench_frames::Frame(
        MsgValueUpdate, 0, U32(1) + U32(id) + U32(4) + U32(static_cast<uint32_t>((*next_value)++)));
  }
  return frames;
}

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

void BM_FillControlList1000(benchmark::State& state) {
  PanelBench bench(1000);
  for (auto _ : state) FillControlList(bench.panel);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_FillControlList1000)->Unit(benchmark::kMillisecond);

// The UI thread's share of one update: one control of 100 rows marked as
// received, its row refreshed.
void BM_RefreshOneChangedRow(benchmark::State& state) {
  PanelBench bench(100);
  int32_t value = 0;
  for (auto _ : state) {
    {
      ControlLockHold hold;
      ControlRecord* record = FindControl(50);  // a "Number" of the mixed list
      record->number = ++value;
      record->value_received = 1;
    }
    RefreshChangedRows(bench.panel);
  }
}
BENCHMARK(BM_RefreshOneChangedRow);

void BM_ValueUpdateStream100Rows(benchmark::State& state) {
  constexpr uint32_t kControls = 100;
  constexpr int kBatch = 1000;
  PanelBench bench(kControls);
  int32_t value = 0;
  std::string frames = UpdateFrames(kControls, kBatch, &value);
  for (auto _ : state) {
    state.PauseTiming();
    frames = UpdateFrames(kControls, kBatch, &value);
    state.ResumeTiming();
    bench.Stream(frames, kBatch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValueUpdateStream100Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory before and after a long stream (after a warm-up stream of
// the same length): it should not grow with the number of frames.
void BM_LongUpdateStreamMemory(benchmark::State& state) {
  constexpr uint32_t kControls = 100;
  constexpr int kBatch = 10000;
  constexpr int kBatches = 20;
  PanelBench bench(kControls);
  int32_t value = 0;
  std::vector<std::string> batches;
  for (int i = 0; i < kBatches; ++i) batches.push_back(UpdateFrames(kControls, kBatch, &value));
  for (const std::string& frames : batches) bench.Stream(frames, kBatch);  // warm-up
  long before = 0;
  long after = 0;
  for (auto _ : state) {
    before = ResidentKilobytes();
    for (const std::string& frames : batches) bench.Stream(frames, kBatch);
    after = ResidentKilobytes();
  }
  state.counters["frames"] = static_cast<double>(kBatch) * kBatches;
  state.counters["rss_growth_kB"] = static_cast<double>(after - before);
}
BENCHMARK(BM_LongUpdateStreamMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
