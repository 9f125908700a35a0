// The receiver reading a whole byte stream of frames, one run per frame, as
// long as runs post events (a real panel stops after EvFailed or
// EvRemoteClosed; here the stream goes on to reach more decoders).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  Session& session = fuzz::TheSession();
  fuzz::LoadEveryKind();
  WireSource source = MemorySource(data, size);
  int32_t event = 0;
  for (int runs = 0; runs < 1000 && ReceiveFrameFrom(session, source, &event); ++runs) {
  }
  ClearLiveControlList(session.controls);
  return 0;
}
