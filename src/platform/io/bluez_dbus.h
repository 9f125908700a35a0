// Bluetooth through the system's bluetoothd over D-Bus: the devices it
// already knows, a BR/EDR discovery for more, and Serial Port connections
// that bluetoothd makes and hands over to a client profile registered here.
// Every exchange runs on the bus thread (bus_thread.h); these calls only hand
// it work or read what it found, and never wait on the bus. Each call to the
// bus has a bound; errors are the kBt causes of bluetooth.h or errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct BluezDevice {
  uint64_t address = 0;
  std::string name;  // UTF-8: the alias bluetoothd shows, else the device's name
  bool paired = false;
  bool services_known = false;  // bluetoothd has the device's list of services
  bool serial_port = false;     // ... and the Serial Port service is in it
};

// The devices an inquiry keeps, at most. When more are there, paired ones and
// ones that may offer a serial port are kept before ones known to offer none.
constexpr size_t kBluezMaxSeen = 64;

// Begins an inquiry on the first powered adapter: bluetoothd is asked for the
// devices it knows (paired ones first), then a discovery of BR/EDR devices
// runs until BluezEndInquiry. Nothing is waited for: what comes is read with
// BluezPollInquiry. A discovery that cannot be started leaves the known
// devices listed. A running inquiry is ended first.
void BluezBeginInquiry();
struct BluezInquiryNews {
  bool answered = false;  // the known devices are listed, or the inquiry failed
  bool changed = false;   // the list changed since the last poll (also when answered)
  int error = 0;          // why the inquiry failed: no adapter, bluetoothd not answering...
  bool absent = false;    // bluetoothd is not on the bus (error is kBtNoService)
};
// What the inquiry found since the last poll; never waits.
BluezInquiryNews BluezPollInquiry();
// The devices of the inquiry: the known ones, then the ones found, in the
// order first seen; at most kBluezMaxSeen.
std::vector<BluezDevice> BluezInquiryDevices();
// Stops the discovery; the list stays readable.
void BluezEndInquiry();

// A connection to the Serial Port service of a device, under way.
struct BluezConnectOp;
using BluezConnect = std::shared_ptr<BluezConnectOp>;
// Begins connecting `address`: bluetoothd finds its channel, connects (asking
// the system's pairing agent when the device needs it) and hands the socket
// to our profile. A device bluetoothd does not know yet is looked for by a
// discovery of at most `search_ms`; the whole connect takes at most
// `timeout_ms`. `done` is called once, on the bus thread, when the result is
// there, unless the connect is cancelled first. Never null.
BluezConnect BluezBeginConnect(uint64_t address, int search_ms, int timeout_ms,
                               std::function<void()> done);
// The result once `done` was called: 0 with the connected stream socket in
// *fd (blocking, close-on-exec, the caller's), or a cause; *absent is set
// when bluetoothd is not on the bus. EINPROGRESS while it is under way. The
// socket is handed out once.
int BluezTakeConnection(const BluezConnect& connect, int* fd, bool* absent);
// Drops a connect: a call in flight is dropped, a discovery stopped, the
// profile unregistered (so that bluetoothd hands nothing over), a socket
// already handed over closed; `done` is not called once this has returned,
// unless it was already being called.
void BluezCancelConnect(const BluezConnect& connect);

// Ends the bus thread and drops the bus and everything on it: connects under
// way fail with kBtNoService, the inquiry ends (tests that start a new bus).
void BluezCloseBus();

// What the Bluetooth path holds, for tests of floods: the device records
// held now and at most at once (an inquiry's list, the candidates read of a
// listing), since the last reset; and the messages read from the bus and
// not yet handled, at most.
struct BluezHeld {
  size_t records = 0;
  size_t peak_records = 0;
  uint64_t peak_queued = 0;
};
BluezHeld BluezHeldNow();
void ResetBluezHeld();
