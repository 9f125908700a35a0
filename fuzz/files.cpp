// The file transfer into a temporary receive folder.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  static bool loaded = (fuzz::LoadEveryKind(), true);
  (void)loaded;
  WireSource source = MemorySource(data, size);
  (void)DecodeFilesFrom(fuzz::TheSession(), source);
  return 0;
}
