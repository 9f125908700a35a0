// MsgLayoutSettings written into a temporary settings database.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  WireSource source = MemorySource(data, size);
  (void)DecodeLayoutSettingsFrom(fuzz::TheSession(), source);
  return 0;
}
