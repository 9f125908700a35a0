// Per-panel device settings: 32-bit integers addressed by the settings title
// (a session's panel title, handed over by its protocol), a control id and a
// setting tag. Reads fall back to the default on any failure; writes fail
// silently. Each session reads through its own copy; safe from the UI and
// receiver threads.
#pragma once

#include <cstdint>
#include <string>

#include "korvathene_wire.h"
#include "platform/sys/id_map.h"
#include "platform/sys/locks.h"

// Setting tags.
constexpr uint32_t LayoutLocked = KVT_SET_LAYOUT_LOCKED;  // control id 0
constexpr uint32_t PingsLocked = KVT_SET_PINGS_LOCKED;    // control id 0
constexpr uint32_t PingInterval = KVT_SET_PING_INTERVAL;  // control id 0, seconds, default 3
constexpr uint32_t ControlStyle = KVT_SET_CONTROL_STYLE;
constexpr uint32_t TitleWidth = KVT_SET_TITLE_WIDTH;
constexpr uint32_t ValueStyle = KVT_SET_VALUE_STYLE;
constexpr uint32_t FastKey = KVT_SET_FAST_KEY;
constexpr uint32_t ValueAxisLow = KVT_SET_VALUE_AXIS_LOW;
constexpr uint32_t ValueAxisHigh = KVT_SET_VALUE_AXIS_HIGH;
constexpr uint32_t RowAxisLow = KVT_SET_ROW_AXIS_LOW;
constexpr uint32_t RowAxisHigh = KVT_SET_ROW_AXIS_HIGH;

// ControlStyle values treated specially.
constexpr int32_t kStyleNumberNoSpin = 1;
constexpr int32_t kStyleListNoLoop = 1;
constexpr int32_t kStyleListNoSpin = 2;
// ControlStyle of a matrix control: its view.
constexpr int32_t kStyleLineChart = 0;
constexpr int32_t kStyleColumnChart = 1;
constexpr int32_t kStylePointsChart = 2;
constexpr int32_t kStyleDataTable = 3;

// The settings of one session's title held in memory: loaded from the store
// when the title changes (or the store changed under it), following every
// write, which still goes to the store at once.
struct SettingsCopy {
  Mutex mutex{LockRank::kSettings};
  std::u16string title GUARDED_BY(mutex);
  bool loaded GUARDED_BY(mutex) = false;      // values hold the store's settings of the title
  uint64_t generation GUARDED_BY(mutex) = 0;  // the store's generation the values follow
  IdMap<uint64_t, int32_t> values GUARDED_BY(mutex);
};

// The title that keys every setting of the copy from now on.
void SetSettingsTitle(SettingsCopy& settings, const std::u16string& title);

int32_t ReadSetting(SettingsCopy& settings, uint32_t control_id, uint32_t tag,
                    int32_t default_value);
// Reads `count` settings of one control at once: values[i] holds the default
// of tags[i] on entry and the setting on return.
void ReadSettings(SettingsCopy& settings, uint32_t control_id, const uint32_t* tags,
                  int32_t* values, int count);
void WriteSetting(SettingsCopy& settings, uint32_t control_id, uint32_t tag, int32_t value);
bool HasSetting(SettingsCopy& settings, uint32_t control_id, uint32_t tag);
