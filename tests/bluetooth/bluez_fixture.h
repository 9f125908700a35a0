// The Bluetooth tests' fixture: a private bus, a stand-in bluetoothd with the
// adapters, devices and lies each test gives it (mock_bluez.py), and helpers
// that run the link against it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "mock_bus.h"

inline constexpr char kSerialPort[] = "00001101-0000-1000-8000-00805f9b34fb";
inline constexpr char kAudioSink[] = "0000110b-0000-1000-8000-00805f9b34fb";

std::string Quote(const std::string& text);
std::string Adapter(bool powered = true, const std::string& power_state = "");

struct Dev {
  std::string address;
  std::string alias;
  bool paired = false;
  std::vector<std::string> uuids;
  std::string connect = "serve";
  int delay_ms = 50;  // for devices that appear during a discovery
};
std::string Json(const Dev& d);
std::string List(const std::vector<Dev>& devices);
LinkAddress Bt(uint64_t address);

class BluezTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the stand-in with the adapters and devices; `lies` adds the
  // scenario's other fields (",\"silent\": [...]" and the like).
  void Start(const std::string& adapters, const std::vector<Dev>& devices,
             const std::vector<Dev>& in_range = {}, const std::string& lies = "");
  std::string DeviceLogPath() const { return bus_.folder() + "/device.log"; }

  // An inquiry as the device list runs it: InquireDevices, then its updates
  // until bluetoothd's first answer is in (or `within_ms` passes). The
  // inquiry's error: at once, or of a source that failed on the way.
  int Inquire(int within_ms = 20000);
  // Takes in what the discovery finds until `done` holds.
  bool UntilTable(const std::function<bool()>& done, int within_ms = 20000);
  bool UntilCount(uint32_t count) {
    return UntilTable([&] { return GetDeviceTable().count == count; });
  }
  // Until the stand-in's call log holds `text`.
  bool UntilCalled(const std::string& text, int within_ms = 20000);

  std::vector<std::u16string> Names() const;

  MockBus bus_;
};
