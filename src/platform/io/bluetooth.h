// Bluetooth through BlueZ: an HCI inquiry with remote names, and an RFCOMM
// stream socket to a device's Serial Port service, its channel found by SDP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// General inquiry access code.
constexpr uint32_t kInquiryLap = 0x9E8B33;

struct BluetoothDevice {
  uint64_t address = 0;  // 48 bits, the first byte of the air address lowest
  std::string name;      // UTF-8, as the device reports it; empty when unknown
};

// Runs one inquiry of `length` × 1.28 s for at most `max_responses` devices and
// reads their names. 0 or an errno value (EAFNOSUPPORT without Bluetooth,
// ENODEV without an adapter).
[[nodiscard]] int BluetoothInquiry(int length, int max_responses,
                                   std::vector<BluetoothDevice>* found);

// Connects an RFCOMM stream socket to the Serial Port service of `address`.
// The connected descriptor in *fd, or an errno value.
[[nodiscard]] int BluetoothConnectSerialPort(uint64_t address, int* fd);

// "AA:BB:CC:DD:EE:FF" <-> address. Parse: 0 or EINVAL.
std::string FormatBluetoothAddress(uint64_t address);
[[nodiscard]] int ParseBluetoothAddress(const std::string& text, uint64_t* address);
