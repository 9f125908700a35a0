// SendChangedValues with 100 marked controls to a socket pair whose other
// end is drained.
#include <benchmark/benchmark.h>

#include <thread>

#include "protocol_frames.h"

namespace {

void BM_SendChangedValues(benchmark::State& state) {
  std::shared_ptr<Session> session = CreateSession();
  std::shared_ptr<ByteStream> client, device;
  MakeStreamPair(&client, &device);
  std::thread drain([&] {
    char sink[65536];
    while (StreamRead(*device, sink, sizeof sink) > 0) {
    }
  });
  (void)StartSession(*session, client, kNoWindow, kMsgApp);
  std::string payload = bench_frames::MixedControlList(100, 0, 0, 0);
  WireSource source = MemorySource(payload.data(), payload.size());
  (void)DecodeControlListFrom(*session, source);
  for (auto _ : state) {
    {
      ControlLockHold hold(session->controls);
      ControlList& list = LiveControlList(session->controls);
      for (uint32_t i = 0; i < list.count; ++i) list.records[i].client_changed = 1;
    }
    if (SendChangedValues(*session) != kOk) state.SkipWithError("send failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
  (void)SendDisconnect(*session, false);
  CloseStream(*client);
  CloseStream(*device);
  drain.join();
  SessionShutdown(*session);
}
BENCHMARK(BM_SendChangedValues)->Unit(benchmark::kMicrosecond);

}  // namespace
