// Device settings, kept in the settings database under a session's panel
// title of the moment and read through the session's copy.
#include "services/settings.h"

#include "platform/store/store.h"
#include "platform/sys/id_map.h"

namespace {

uint64_t Key(uint32_t control_id, uint32_t tag) {
  return static_cast<uint64_t>(control_id) << 32 | tag;
}

// Loads the title's settings when the copy is not in step with the store.
// A store that cannot be read leaves the copy empty and is asked again at
// the next call (it answers at once while it stays unusable).
void EnsureLoadedLocked(SettingsCopy& copy) REQUIRES(copy.mutex) {
  uint64_t generation = SettingsStoreGeneration();
  if (copy.loaded && copy.generation == generation) return;
  copy.values.Clear();
  copy.generation = generation;
  // The callback runs within this call, under the mutex held here.
  copy.loaded = ReadStoredSettings(
      copy.title, [&copy](uint32_t id, uint32_t tag, int32_t value)
                      NO_THREAD_SAFETY_ANALYSIS { copy.values[Key(id, tag)] = value; });
}

const int32_t* FindLocked(SettingsCopy& copy, uint32_t control_id, uint32_t tag)
    REQUIRES(copy.mutex) {
  EnsureLoadedLocked(copy);
  return copy.values.Find(Key(control_id, tag));
}

}  // namespace

void SetSettingsTitle(SettingsCopy& copy, const std::u16string& title) {
  MutexHold hold(copy.mutex);
  if (copy.title == title) return;
  copy.title = title;
  copy.loaded = false;
  NoteTitleOpened(title);
}

int32_t ReadSetting(SettingsCopy& copy, uint32_t control_id, uint32_t tag, int32_t default_value) {
  MutexHold hold(copy.mutex);
  const int32_t* value = FindLocked(copy, control_id, tag);
  return value ? *value : default_value;
}

void ReadSettings(SettingsCopy& copy, uint32_t control_id, const uint32_t* tags, int32_t* values,
                  int count) {
  MutexHold hold(copy.mutex);
  for (int i = 0; i < count; ++i) {
    if (const int32_t* value = FindLocked(copy, control_id, tags[i])) values[i] = *value;
  }
}

void WriteSetting(SettingsCopy& copy, uint32_t control_id, uint32_t tag, int32_t value) {
  MutexHold hold(copy.mutex);
  EnsureLoadedLocked(copy);
  uint64_t before = SettingsStoreGeneration();
  if (WriteStoredSetting(copy.title, control_id, tag, value) != 0) return;
  copy.values[Key(control_id, tag)] = value;
  // Only this write changed the store since the copy was in step: it still is.
  if (copy.loaded && copy.generation == before && SettingsStoreGeneration() == before + 1) {
    copy.generation = before + 1;
  }
}

bool HasSetting(SettingsCopy& copy, uint32_t control_id, uint32_t tag) {
  MutexHold hold(copy.mutex);
  return FindLocked(copy, control_id, tag) != nullptr;
}
