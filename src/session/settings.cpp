// Device settings of the current panel, kept in the settings database under
// the panel title of the moment. Reads come from a copy of the title's
// settings held in memory: it is loaded from the store when the title
// changes (or the store changed under it) and follows every write, which
// still goes to the store at once.
#include "session/settings.h"

#include <mutex>

#include "platform/store/store.h"
#include "platform/sys/id_map.h"

namespace {

uint64_t Key(uint32_t control_id, uint32_t tag) {
  return static_cast<uint64_t>(control_id) << 32 | tag;
}

// Read by the UI and receiver threads, the title set by the protocol.
struct SettingsCopy {
  std::mutex mutex;
  std::u16string title;
  bool loaded = false;      // values hold the store's settings of the title
  uint64_t generation = 0;  // the store's generation the values are in step with
  IdMap<uint64_t, int32_t> values;
};
SettingsCopy g_copy;

// Loads the title's settings when the copy is not in step with the store.
// A store that cannot be read leaves the copy empty and is asked again at
// the next call (it answers at once while it stays unusable).
void EnsureLoadedLocked() {
  uint64_t generation = SettingsStoreGeneration();
  if (g_copy.loaded && g_copy.generation == generation) return;
  g_copy.values.Clear();
  g_copy.generation = generation;
  g_copy.loaded = ReadStoredSettings(g_copy.title, [](uint32_t id, uint32_t tag, int32_t value) {
    g_copy.values[Key(id, tag)] = value;
  });
}

const int32_t* FindLocked(uint32_t control_id, uint32_t tag) {
  EnsureLoadedLocked();
  return g_copy.values.Find(Key(control_id, tag));
}

}  // namespace

void SetSettingsTitle(const std::u16string& title) {
  std::lock_guard<std::mutex> hold(g_copy.mutex);
  if (g_copy.title == title) return;
  g_copy.title = title;
  g_copy.loaded = false;
  NoteTitleOpened(title);
}

int32_t ReadSetting(uint32_t control_id, uint32_t tag, int32_t default_value) {
  std::lock_guard<std::mutex> hold(g_copy.mutex);
  const int32_t* value = FindLocked(control_id, tag);
  return value ? *value : default_value;
}

void ReadSettings(uint32_t control_id, const uint32_t* tags, int32_t* values, int count) {
  std::lock_guard<std::mutex> hold(g_copy.mutex);
  for (int i = 0; i < count; ++i) {
    if (const int32_t* value = FindLocked(control_id, tags[i])) values[i] = *value;
  }
}

void WriteSetting(uint32_t control_id, uint32_t tag, int32_t value) {
  std::lock_guard<std::mutex> hold(g_copy.mutex);
  EnsureLoadedLocked();
  uint64_t before = SettingsStoreGeneration();
  if (WriteStoredSetting(g_copy.title, control_id, tag, value) != 0) return;
  g_copy.values[Key(control_id, tag)] = value;
  // Only this write changed the store since the copy was in step: it still is.
  if (g_copy.loaded && g_copy.generation == before && SettingsStoreGeneration() == before + 1) {
    g_copy.generation = before + 1;
  }
}

bool HasSetting(uint32_t control_id, uint32_t tag) {
  std::lock_guard<std::mutex> hold(g_copy.mutex);
  return FindLocked(control_id, tag) != nullptr;
}
