// Bluetooth through BlueZ: an HCI inquiry with remote names, and an RFCOMM
// stream socket to a device's Serial Port service, its channel found by SDP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// General inquiry access code.
constexpr uint32_t kInquiryLap = 0x9E8B33;
// The Serial Port service class, as bluetoothd names it.
constexpr char kSerialPortUuid[] = "00001101-0000-1000-8000-00805f9b34fb";

// Why Bluetooth could not be used, where an errno value would not tell it
// apart from the same value of another kind of link. Both Bluetooth paths
// (bluetoothd and the raw sockets) give these; they fit in 16 bits.
constexpr int kBtNoService = 0x4201;     // bluetoothd is not running
constexpr int kBtNoAdapter = 0x4202;     // no Bluetooth adapter
constexpr int kBtAdapterOff = 0x4203;    // the adapter is switched off
constexpr int kBtBlocked = 0x4204;       // the radio is blocked by rfkill
constexpr int kBtNotPaired = 0x4205;     // not paired, or authentication failed
constexpr int kBtOutOfRange = 0x4206;    // the device does not answer
constexpr int kBtNoSerialPort = 0x4207;  // the device offers no Serial Port service
constexpr int kBtNotAllowed = 0x4208;    // the system refuses this user
constexpr int kBtBusy = 0x4209;          // another connection or operation is under way
constexpr int kBtFailed = 0x420A;        // bluetoothd failed for another reason
constexpr int kBtNoAnswer = 0x420B;      // bluetoothd (or the bus) did not answer in time

struct BluetoothDevice {
  uint64_t address = 0;  // 48 bits, the first byte of the air address lowest
  std::string name;      // UTF-8, as the device reports it; empty when unknown
};

// Runs one inquiry of `length` × 1.28 s for at most `max_responses` devices and
// reads their names. 0, one of the kBt causes (kBtNoService without Bluetooth
// sockets, kBtNoAdapter, kBtAdapterOff, kBtBlocked) or an errno value.
[[nodiscard]] int BluetoothInquiry(int length, int max_responses,
                                   std::vector<BluetoothDevice>* found);

// Connects an RFCOMM stream socket to the Serial Port service of `address`.
// The connected descriptor in *fd, or one of the kBt causes or an errno value.
[[nodiscard]] int BluetoothConnectSerialPort(uint64_t address, int* fd);

// "AA:BB:CC:DD:EE:FF" <-> address. Parse: 0 or EINVAL.
std::string FormatBluetoothAddress(uint64_t address);
[[nodiscard]] int ParseBluetoothAddress(const std::string& text, uint64_t* address);
