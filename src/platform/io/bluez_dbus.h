// Bluetooth through the system's bluetoothd over D-Bus (sd-bus): the devices
// it already knows, a BR/EDR discovery for more, and Serial Port connections
// that bluetoothd makes and hands over to a client profile registered here.
// Everything runs on the calling thread; the bus is read only inside these
// calls, and every wait on it is bounded. Errors are the kBt causes of
// bluetooth.h or errno values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BluezDevice {
  uint64_t address = 0;
  std::string name;  // UTF-8: the alias bluetoothd shows, else the device's name
  bool paired = false;
  bool services_known = false;  // bluetoothd has the device's list of services
  bool serial_port = false;     // ... and the Serial Port service is in it
};

// Whether bluetoothd holds its name on the system bus, or the bus starts it
// on demand. Opens the bus once; a bus that has gone away is opened again at
// the next call.
bool BluezRunning();

// Begins an inquiry on the first powered adapter: lists the devices
// bluetoothd knows (paired ones first) and starts a discovery of BR/EDR
// devices. 0, or a cause when no adapter can be used. A discovery that cannot
// be started leaves the known devices listed.
int BluezBeginInquiry();
// Handles what bluetoothd has reported since, without waiting. True when the
// list of devices changed.
bool BluezPollInquiry();
// The devices of the inquiry: the known ones, then the ones found, in the
// order first seen; at most kBluezMaxSeen.
constexpr size_t kBluezMaxSeen = 64;
const std::vector<BluezDevice>& BluezInquiryDevices();
// Stops the discovery; the list stays readable.
void BluezEndInquiry();

// Connects to the Serial Port service of `address`: bluetoothd finds its
// channel, connects (asking the system's pairing agent when the device needs
// it) and hands the socket to our profile. A device bluetoothd does not know
// yet is looked for by a discovery of at most `search_ms`. The connected
// stream socket in *fd (blocking, close-on-exec) within `timeout_ms`, else a
// cause.
int BluezConnectSerialPort(uint64_t address, int search_ms, int timeout_ms, int* fd);

// Drops the bus connection and everything on it (tests that start a new bus).
void BluezCloseBus();
