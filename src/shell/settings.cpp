// Device settings of the current panel, kept in the settings database under
// the panel title of the moment.
#include "shell/settings.h"

#include "platform/store/store.h"
#include "protocol/kvtbthppcvcomclt.h"

int32_t ReadSetting(uint32_t control_id, uint32_t tag, int32_t default_value) {
  int32_t value = default_value;
  ReadStoredSetting(GetPanelTitle(), control_id, tag, &value);
  return value;
}

void WriteSetting(uint32_t control_id, uint32_t tag, int32_t value) {
  WriteStoredSetting(GetPanelTitle(), control_id, tag, value);
}

bool HasSetting(uint32_t control_id, uint32_t tag) {
  int32_t value = 0;
  return ReadStoredSetting(GetPanelTitle(), control_id, tag, &value);
}
