// The device's side of the message payloads: what it sends (session information, the
// control list, value updates, attributes, files, layout settings) and how it reads the
// values the client sends.
#pragma once

#include <string>
#include <vector>

#include "panel.h"

namespace kvtdev {

// MsgSessionInfo payload; *flags gets the header flags that carry the session options.
Bytes EncodeSessionInfo(const Panel& panel, uint16_t* flags);
Bytes EncodeControlList(const std::vector<Control>& controls);
Bytes EncodeControlBlock(const Control& c);
// A control's value as a MsgValueUpdate entry carries it.
Bytes EncodeUpdateValue(const Control& c);
// MsgValueUpdate payload for these controls.
Bytes EncodeValueUpdate(const std::vector<const Control*>& controls);
// MsgAttributes payload with these entries.
struct AttributeEntry {
  uint32_t id = 0;
  uint32_t word = 0;
  std::optional<uint32_t> colour;
};
Bytes EncodeAttributes(const std::vector<AttributeEntry>& entries);
// MsgFiles payload with the control's files.
Bytes EncodeFiles(const Control& c);
Bytes EncodeLayoutSettings(const std::vector<Setting>& settings);

// The two texts of a Password value the client sends.
struct PasswordEntry {
  std::string password, new_password;
};
PasswordEntry DecodePasswordValue(const Control& c, const uint8_t* p, size_t n);

// Applies a value entry from the client's MsgValues to the device's control. Returns ""
// or why the value was not taken.
std::string ApplyClientValue(Control& c, const uint8_t* p, size_t n);

}  // namespace kvtdev
