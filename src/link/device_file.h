// Devices named by the user: "NAME=ADDRESS" on the command line (--device) or
// one a line in the device file, where ADDRESS is one of
//   tcp:HOST:PORT            (HOST may be [IPv6])
//   serial:/dev/ttyX[@BAUD]  (default 115200)
//   bt:AA:BB:CC:DD:EE:FF
// In the file, blank lines and lines starting with '#' are skipped.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"

struct NamedDevice {
  std::u16string name;
  LinkAddress link;
};

// The text without the blanks (spaces, tabs, carriage returns) around it.
std::string TrimBlanks(const std::string& text);

// false with *error saying what is wrong.
bool ParseLinkAddress(const std::string& text, LinkAddress* link, std::string* error);
bool ParseDeviceSpec(const std::string& text, NamedDevice* device, std::string* error);

// Reads the device file. A missing file gives no devices and no error; each
// bad line is skipped and reported in *errors as "PATH:LINE: message".
void LoadDeviceFile(const std::string& path, std::vector<NamedDevice>* devices,
                    std::vector<std::string>* errors);
