// Value updates and attributes applied to a list of every kind, then every
// record encoded for sending. The first byte chooses the message.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  Session& session = fuzz::TheSession();
  if (size < 1) return 0;
  fuzz::LoadEveryKind();
  WireSource source = MemorySource(data + 1, size - 1);
  if (data[0] & 1)
    (void)DecodeAttributesFrom(session, source);
  else
    (void)DecodeValueUpdateFrom(session, source);
  {
    ControlLockHold hold(session.controls);
    ControlList& list = LiveControlList(session.controls);
    std::string value;
    for (uint32_t i = 0; i < list.count; ++i) (void)EncodeValue(list.records[i], &value);
  }
  ClearLiveControlList(session.controls);
  return 0;
}
