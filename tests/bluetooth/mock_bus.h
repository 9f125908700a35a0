// A private message bus standing in for the system bus, and the stand-in
// bluetoothd (mock_bluez.py on python3-dbusmock) on it. While it lives,
// DBUS_SYSTEM_BUS_ADDRESS points at the private bus; every process it starts
// is ended when it goes.
#pragma once

#include <sys/types.h>

#include <string>

class MockBus {
 public:
  MockBus();
  ~MockBus();
  MockBus(const MockBus&) = delete;
  MockBus& operator=(const MockBus&) = delete;

  // Starts dbus-daemon; false with *why when it cannot.
  bool StartBus(std::string* why);
  // Starts the stand-in bluetoothd with a scenario (the template's JSON
  // parameters) and waits until it is on the bus.
  bool StartBluez(const std::string& scenario, std::string* why);
  // Ends the stand-in bluetoothd (and the devices it started).
  void StopBluez();
  // The stand-in's log of the calls it received.
  std::string CallLog() const;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string saved_address_;
  bool had_address_ = false;
  pid_t bus_ = -1;
  pid_t bluez_ = -1;
  int bluez_out_ = -1;
};

// Reads a whole file; empty when it cannot.
std::string ReadWholeFile(const std::string& path);
