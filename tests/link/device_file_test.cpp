#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "link/device_file.h"

namespace {

struct SpecCase {
  const char* text;
  bool ok;
  LinkKind kind;
  const char* where;  // host or path
  int number;         // port or baud
};

TEST(DeviceSpec, ParsesEachAddressForm) {
  const SpecCase cases[] = {
      {"Bench=tcp:127.0.0.1:7000", true, LinkKind::kTcp, "127.0.0.1", 7000},
      {" Lab rig = tcp:lab.example:65535 ", true, LinkKind::kTcp, "lab.example", 65535},
      {"V6=tcp:[::1]:80", true, LinkKind::kTcp, "::1", 80},
      {"Cable=serial:/dev/ttyUSB0", true, LinkKind::kSerial, "/dev/ttyUSB0", 115200},
      {"Slow=serial:/dev/rfcomm0@9600", true, LinkKind::kSerial, "/dev/rfcomm0", 9600},
      {"Phone=bt:00:1A:7D:DA:71:13", true, LinkKind::kBluetooth, "", 0},
      {"tcp:127.0.0.1:7000", false, {}, "", 0},
      {"=tcp:h:1", false, {}, "", 0},
      {"X=tcp:h:0", false, {}, "", 0},
      {"X=tcp:h:65536", false, {}, "", 0},
      {"X=tcp::80", false, {}, "", 0},
      {"X=tcp:h:8x", false, {}, "", 0},
      {"X=tcp:::1:80", false, {}, "", 0},
      {"X=serial:ttyS0", false, {}, "", 0},
      {"X=serial:/dev/ttyS0@12345", false, {}, "", 0},
      {"X=bt:00:1A:7D:DA:71", false, {}, "", 0},
      {"X=bt:00-1A-7D-DA-71-13", false, {}, "", 0},
      {"X=udp:h:1", false, {}, "", 0},
  };
  for (const SpecCase& c : cases) {
    NamedDevice device;
    std::string error;
    ASSERT_EQ(ParseDeviceSpec(c.text, &device, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(device.link.kind, c.kind) << c.text;
    if (c.kind == LinkKind::kTcp) {
      EXPECT_EQ(device.link.host, c.where) << c.text;
      EXPECT_EQ(device.link.port, c.number) << c.text;
    } else if (c.kind == LinkKind::kSerial) {
      EXPECT_EQ(device.link.path, c.where) << c.text;
      EXPECT_EQ(device.link.baud, c.number) << c.text;
    }
  }
}

TEST(DeviceSpec, BluetoothAddressMostSignificantFirst) {
  NamedDevice device;
  std::string error;
  ASSERT_TRUE(ParseDeviceSpec("Phone=bt:00:1a:7D:DA:71:13", &device, &error));
  EXPECT_EQ(device.link.bluetooth, 0x001A7DDA7113u);
  EXPECT_EQ(device.name, u"Phone");
}

TEST(DeviceSpec, NamesAreUtf8) {
  NamedDevice device;
  std::string error;
  ASSERT_TRUE(ParseDeviceSpec("Kühlraum ✓=tcp:h:1", &device, &error));
  EXPECT_EQ(device.name, u"Kühlraum ✓");
}

TEST(DeviceFile, SkipsCommentsAndReportsBadLinesByNumber) {
  char path[] = "/tmp/kvt-devices-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "# my devices\n"
                         "\n"
                         "Bench=tcp:localhost:7000\n"
                         "broken line\n"
                         "Cable=serial:/dev/ttyUSB0@57600\r\n";
  std::vector<NamedDevice> devices;
  std::vector<std::string> errors;
  LoadDeviceFile(path, &devices, &errors);
  std::remove(path);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, u"Bench");
  EXPECT_EQ(devices[1].link.baud, 57600);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(std::string(path) + ":4: ", 0), 0u) << errors[0];
}

TEST(DeviceFile, MissingFileGivesNothing) {
  std::vector<NamedDevice> devices;
  std::vector<std::string> errors;
  LoadDeviceFile("/nonexistent/korvathene/devices", &devices, &errors);
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
