// src/session: the services every dialog and the protocol share: the
// per-panel device settings (here), the internal report and protocol messages
// (report.h), the open-dialog slot (open_dialog.h) and the main window, font
// and screen width (main_window.h). Calls the platform layer (ui, gfx, store)
// and the resources only.
//
// Per-panel device settings: 32-bit integers addressed by the settings title
// (the current panel title, handed over by the protocol), a control id and a
// setting tag. Reads fall back to the default on any failure; writes fail
// silently. Safe from the UI and receiver threads.
#pragma once

#include <cstdint>
#include <string>

#include "korvathene_wire.h"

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

// The title that keys every setting from now on.
void SetSettingsTitle(const std::u16string& title);

int32_t ReadSetting(uint32_t control_id, uint32_t tag, int32_t default_value);
// Reads `count` settings of one control at once: values[i] holds the default
// of tags[i] on entry and the setting on return.
void ReadSettings(uint32_t control_id, const uint32_t* tags, int32_t* values, int count);
void WriteSetting(uint32_t control_id, uint32_t tag, int32_t value);
bool HasSetting(uint32_t control_id, uint32_t tag);
