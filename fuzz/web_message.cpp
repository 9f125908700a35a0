// A browser's WebSocket message on arbitrary text: it is taken or refused
// with a reason, never crashes, and the input it queues for the UI thread
// acts on no screen it was not meant for. The fuzzer's thread is the UI
// thread, so the queued input runs here.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/present/web_internal.h"
#include "platform/ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    UiInit();
    return true;
  }();
  (void)ready;
  const web::ViewerId viewer = web::OpenViewer("fuzz", [] {});
  std::string why;
  web::ViewerMessage(viewer, std::string_view(reinterpret_cast<const char*>(data), size), &why);
  web::CloseViewer(viewer);
  ProcessPending();
  return 0;
}
