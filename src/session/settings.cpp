// Device settings of the current panel, kept in the settings database under
// the panel title of the moment.
#include "session/settings.h"

#include <mutex>

#include "platform/store/store.h"

namespace {
// Read by the UI and receiver threads, set by the protocol.
std::mutex g_title_mutex;
std::u16string g_title;

std::u16string Title() {
  std::lock_guard<std::mutex> hold(g_title_mutex);
  return g_title;
}
}  // namespace

void SetSettingsTitle(const std::u16string& title) {
  std::lock_guard<std::mutex> hold(g_title_mutex);
  g_title = title;
}

int32_t ReadSetting(uint32_t control_id, uint32_t tag, int32_t default_value) {
  int32_t value = default_value;
  ReadStoredSetting(Title(), control_id, tag, &value);
  return value;
}

void WriteSetting(uint32_t control_id, uint32_t tag, int32_t value) {
  // A setting that cannot be stored (read-only or broken file) keeps its old
  // value; the panel works on without it.
  (void)WriteStoredSetting(Title(), control_id, tag, value);
}

bool HasSetting(uint32_t control_id, uint32_t tag) {
  int32_t value = 0;
  return ReadStoredSetting(Title(), control_id, tag, &value);
}
