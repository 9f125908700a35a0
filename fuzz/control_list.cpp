// The control-list decoder on arbitrary payloads.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  Session& session = fuzz::TheSession();
  WireSource source = MemorySource(data, size);
  if (DecodeControlListFrom(session, source) == kOk) {
    // Every access operation must stay inside what was decoded.
    ControlLockHold hold(session.controls);
    uint32_t count = GetControlCount(session.controls);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = GetControlIdAt(session.controls, static_cast<int>(i));
      uint8_t buffer[64];
      uint32_t n = sizeof buffer;
      ReadControlValue(session.controls, id, buffer, &n);
      MatrixHeader header;
      GetMatrixHeaderAt(session.controls, static_cast<int>(i), &header);
      ListInfo list;
      GetListInfoAt(session.controls, static_cast<int>(i), &list);
      for (uint32_t k = 0; k < list.item_count && k < 16; ++k) MultiTextAt(list.items, k);
      for (uint32_t k = 0; k < header.columns && k < 16; ++k) MultiTextAt(header.series_names, k);
      std::string value;
      (void)EncodeValue(*FindControl(session.controls, id), &value);
    }
  }
  ClearLiveControlList(session.controls);
  return 0;
}
