// MsgSessionInfo: two bytes of header flags, then the payload.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  Session& session = fuzz::TheSession();
  if (size < 2) return 0;
  WireSource source = MemorySource(data + 2, size - 2);
  (void)DecodeSessionInfoFrom(session, source, static_cast<uint16_t>(data[0] | data[1] << 8));
  GetPanelTitle(session);
  GetServerLicenceText(session);
  return 0;
}
