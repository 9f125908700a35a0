// Per-panel device settings: 32-bit integers addressed by the current panel
// title, a control id and a setting tag. Reads fall back to the default on any
// failure; writes fail silently. Safe from the UI and receiver threads.
#pragma once

#include <cstdint>

// Setting tags.
constexpr uint32_t LayoutLocked = 0x100;    // control id 0
constexpr uint32_t PingsLocked = 0x200;     // control id 0
constexpr uint32_t PingInterval = 0x300;    // control id 0, seconds, default 3
constexpr uint32_t ControlStyle = 0x150;
constexpr uint32_t TitleWidth = 0x1c0;
constexpr uint32_t ValueStyle = 0x1d0;
constexpr uint32_t FastKey = 0x1e0;
constexpr uint32_t ValueAxisLow = 0x200;
constexpr uint32_t ValueAxisHigh = 0x210;
constexpr uint32_t RowAxisLow = 0x220;
constexpr uint32_t RowAxisHigh = 0x230;

int32_t ReadSetting(uint32_t control_id, uint32_t tag, int32_t default_value);
void WriteSetting(uint32_t control_id, uint32_t tag, int32_t value);
bool HasSetting(uint32_t control_id, uint32_t tag);
