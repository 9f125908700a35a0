// Control panel benchmarks. Each reports the client's figure next to a
// baseline measured in the same run, so the ratio holds on a busy machine:
//   - value updates streamed through the receiver into panels of 100, 1,000
//     and 10,000 rows on a socket pair (each frame read, its row refreshed),
//     next to a bare two-thread alternation over the same socket pair (a
//     reader thread woken for each frame, the UI thread woken by its post).
//     Goals: 100 rows at least 2x the bare alternation; 1,000 and 10,000
//     rows at least 0.8x the 100-row figure;
//   - two sessions flooding two 1,000-row panels at once: each at least 0.8x
//     the rate of one session alone;
//   - filling a panel of 10,000 controls: goal at most 20 ms;
//   - resident memory over a long stream: it should not grow.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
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

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

// A session with a panel dialog, fed by a device end that the benchmark
// writes frames into.
struct PanelBench {
  bench_frames::SessionPair pair;
  Panel panel;
  int64_t events = 0;

  explicit PanelBench(uint32_t controls, bool own_toolkit = true) : pair(own_toolkit) {
    SetSettingsPath(TempFolder() + "/kvt_bench_panel.db");
    bench_frames::CreateUpdatingPanel(pair.session, &panel, &events);
    pair.Start(panel.window);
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

// The bare alternation: a reader thread reads one frame of the stream (no
// more: nothing is read ahead) and posts to the UI thread, which wakes the
// reader for the next one.
struct BareAlternation {
  std::shared_ptr<ByteStream> client, device;
  Hwnd window = kNoWindow;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable wake;
  int go = 0;  // reads asked for
  bool stop = false;
  int64_t events = 0;
  size_t frame_size = 0;

  explicit BareAlternation(size_t frame) : frame_size(frame) {
    MakeStreamPair(&client, &device);
    window = CreateWindow([this](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
      if (message != kMsgApp) return 0;
      ++events;
      Ask();
      return 1;
    });
    reader = std::thread([this] {
      std::vector<uint8_t> frame(frame_size);
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return go > 0 || stop; });
          if (stop) return;
          --go;
        }
        // Reads of the frame's own size: nothing is read ahead.
        for (size_t got = 0; got < frame.size();) {
          long n = StreamRead(*client, frame.data() + got, frame.size() - got);
          if (n <= 0) return;
          got += static_cast<size_t>(n);
        }
        PostMessage(window, kMsgApp);
      }
    });
  }
  ~BareAlternation() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_one();
    CloseStream(*client);
    CloseStream(*device);
    reader.join();
    DestroyWindow(window);
  }
  void Ask() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++go;
    }
    wake.notify_one();
  }
  void Stream(const std::string& frames, int count) {
    int64_t target = events + count;
    std::thread writer([&] { (void)StreamWrite(*device, frames.data(), frames.size()); });
    Ask();
    RunLoopUntil([&] { return events >= target; }, 60000);
    writer.join();
  }
};

double Seconds(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Update frames per second into a panel of `rows` controls, and of the bare
// alternation over a socket pair, measured in turns.
void BM_UpdateStream(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  constexpr int kBatch = 20000;  // many passes over the largest panel: its steady state
  PanelBench bench(rows);
  int32_t value = 0;
  std::string frames = UpdateFrames(rows, kBatch, &value);
  BareAlternation bare(frames.size() / kBatch);
  double client_s = 0, bare_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frames = UpdateFrames(rows, kBatch, &value);
    state.ResumeTiming();
    client_s += Seconds([&] { bench.Stream(frames, kBatch); });
    state.PauseTiming();
    bare_s += Seconds([&] { bare.Stream(frames, kBatch); });
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["frames_per_s"] = n / client_s;
  state.counters["bare_frames_per_s"] = n / bare_s;
  state.counters["ratio"] = bare_s / client_s;
}
BENCHMARK(BM_UpdateStream)
    ->ArgName("rows")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Two sessions, each with its own 1,000-row panel and device, flooded at
// once in one process, next to one of them flooded alone in the same run:
// each session's rate while both run, and its ratio to the rate alone. Goal:
// each at least 0.8x.
void BM_TwoSessionsFlood(benchmark::State& state) {
  constexpr uint32_t kRows = 1000;
  constexpr int kBatch = 20000;
  PanelBench a(kRows), b(kRows, false);
  int32_t value = 0;
  double alone_s = 0, a_s = 0, b_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string alone = UpdateFrames(kRows, kBatch, &value);
    std::string frames_a = UpdateFrames(kRows, kBatch, &value);
    std::string frames_b = UpdateFrames(kRows, kBatch, &value);
    state.ResumeTiming();
    alone_s += Seconds([&] { a.Stream(alone, kBatch); });
    // Both at once: each session's time is until its own last frame is in.
    const int64_t target_a = a.events + kBatch, target_b = b.events + kBatch;
    const auto start = std::chrono::steady_clock::now();
    double done_a = 0, done_b = 0;
    std::thread writer_a([&] { a.Write(frames_a); });
    std::thread writer_b([&] { b.Write(frames_b); });
    RunLoopUntil(
        [&] {
          const double now =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          if (done_a == 0 && a.events >= target_a) done_a = now;
          if (done_b == 0 && b.events >= target_b) done_b = now;
          return done_a > 0 && done_b > 0;
        },
        60000);
    writer_a.join();
    writer_b.join();
    a_s += done_a;
    b_s += done_b;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["alone_frames_per_s"] = n / alone_s;
  state.counters["a_frames_per_s"] = n / a_s;
  state.counters["b_frames_per_s"] = n / b_s;
  state.counters["ratio_a"] = alone_s / a_s;
  state.counters["ratio_b"] = alone_s / b_s;
}
BENCHMARK(BM_TwoSessionsFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillControlList(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  PanelBench bench(rows);
  for (auto _ : state) FillControlList(bench.panel);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_FillControlList)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The UI thread's share of one update: one control of 10,000 rows marked as
// received, its row refreshed.
void BM_RefreshOneChangedRow(benchmark::State& state) {
  PanelBench bench(10000);
  int32_t value = 0;
  for (auto _ : state) {
    {
      Session& session = *bench.pair.session;
      ControlLockHold hold(session.controls);
      ControlRecord* record = FindControl(session.controls, 5000);  // a "Number" of the mixed list
      record->number = ++value;
      MarkValueReceived(session.controls, record);
    }
    RefreshChangedRows(bench.panel);
  }
}
BENCHMARK(BM_RefreshOneChangedRow);

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// Resident memory before and after a long stream into a 10,000-row panel
// (after a warm-up stream of the same length): it should not grow with the
// number of frames.
void BM_LongUpdateStreamMemory(benchmark::State& state) {
  constexpr uint32_t kControls = 10000;
  constexpr int kBatch = 10000;
  constexpr int kBatches = 50;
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
