// The control-list decoder on arbitrary payloads.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  WireSource source = MemorySource(data, size);
  if (DecodeControlListFrom(source) == kOk) {
    // Every access operation must stay inside what was decoded.
    ControlLockHold hold;
    uint32_t count = GetControlCount();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = GetControlIdAt(static_cast<int>(i));
      uint8_t buffer[64];
      uint32_t n = sizeof buffer;
      ReadControlValue(id, buffer, &n);
      MatrixHeader header;
      GetMatrixHeaderAt(static_cast<int>(i), &header);
      ListInfo list;
      GetListInfoAt(static_cast<int>(i), &list);
      for (uint32_t k = 0; k < list.item_count && k < 16; ++k) MultiTextAt(list.items, k);
      for (uint32_t k = 0; k < header.columns && k < 16; ++k) MultiTextAt(header.series_names, k);
      std::string value;
      (void)EncodeValue(*FindControl(id), &value);
    }
  }
  FreeControlList(&LiveControlList());
  return 0;
}
