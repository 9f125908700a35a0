// Decoding MsgControlList: 1,000 mixed controls including 20 matrices of
// 1,000 rows x 4 series. Goal: 200 MB/s or better.
#include <benchmark/benchmark.h>

#include "protocol_frames.h"
#include "services/report.h"

namespace {

void Quiet(long, const char*, long) {}

void BM_DecodeControlList(benchmark::State& state) {
  std::shared_ptr<Session> session = CreateSession();
  SetInternalReportHook(Quiet);
  std::string payload = bench_frames::MixedControlList(1000, 20, 1000, 4);
  for (auto _ : state) {
    WireSource source = MemorySource(payload.data(), payload.size());
    if (DecodeControlListFrom(*session, source) != kOk) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(payload.size()));
  SetInternalReportHook(nullptr);
}
BENCHMARK(BM_DecodeControlList)->Unit(benchmark::kMillisecond);

// The same list without matrices: the per-control cost.
void BM_DecodeSmallControls(benchmark::State& state) {
  std::shared_ptr<Session> session = CreateSession();
  std::string payload = bench_frames::MixedControlList(1000, 0, 0, 0);
  for (auto _ : state) {
    WireSource source = MemorySource(payload.data(), payload.size());
    (void)DecodeControlListFrom(*session, source);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(payload.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_DecodeSmallControls)->Unit(benchmark::kMicrosecond);

}  // namespace
