// MsgValueUpdate frames per second through the receiver on a socket pair,
// one run per frame, each event handed back to the UI thread, which starts
// the next run. Goal: at least 25,000 small update frames per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/ui/ui.h"
#include "protocol_frames.h"

namespace {

void BM_ReceiverValueUpdates(benchmark::State& state) {
  int64_t events = 0;
  bench_frames::SessionPair pair;
  Hwnd window = CreateWindow([&](Hwnd, uint32_t message, intptr_t, intptr_t) -> intptr_t {
    if (message == kMsgApp) {
      ++events;
      (void)StartReceiver(*pair.session, window, kMsgApp);
    }
    return 1;
  });
  std::string list_payload = bench_frames::MixedControlList(10, 0, 0, 0);
  std::string list = bench_frames::Frame(MsgControlList, 0, list_payload);
  pair.Start(window);
  pair.Write(list);
  RunLoopUntil([&] { return events >= 1; }, 5000);

  std::string update = bench_frames::Frame(
      MsgValueUpdate, 0,
      bench_frames::U32(1) + bench_frames::U32(2) + bench_frames::U32(4) + bench_frames::U32(7));
  constexpr int kBatch = 1000;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += update;
  for (auto _ : state) {
    int64_t target = events + kBatch;
    std::thread writer([&] { pair.Write(batch); });
    RunLoopUntil([&] { return events >= target; }, 20000);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_ReceiverValueUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
