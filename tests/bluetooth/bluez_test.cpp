// The Bluetooth path end to end without a radio: a private bus, a stand-in
// bluetoothd with the adapters and devices each test gives it, and the link
// (and in the last test the whole program) talking to it.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bluez_fixture.h"
#include "common/headless.h"
#include "common/peer.h"
#include "device.h"
#include "link/link.h"
#include "platform/io/bluetooth.h"
#include "platform/io/stream.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
#include "shell/shell.h"

namespace {

TEST_F(BluezTest, KnownDevicesAreListedAtOnceThoseWithoutSerialPortLast) {
  Start(Adapter(), {{"00:11:22:33:44:01", "Headset", true, {kAudioSink}},
                    {"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}},
                    {"00:11:22:33:44:03", "Weather", false, {}}});
  ASSERT_EQ(Inquire(), 0);
  // Listed while the discovery still runs: the inquiry did not wait for it.
  EXPECT_TRUE(InquiryRunning());
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Greenhouse", u"Weather", u"Headset"}));
  const DeviceEntry* first = GetDevice(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->link.kind, LinkKind::kBluetooth);
  EXPECT_EQ(first->link.bluetooth, 0x001122334402u);
  EXPECT_EQ(first->address, 0x001122334402u);
  EXPECT_TRUE(UntilCalled("StartDiscovery")) << bus_.CallLog();
  const std::string calls = bus_.CallLog();
  EXPECT_NE(calls.find("SetDiscoveryFilter"), std::string::npos) << calls;
  EXPECT_NE(calls.find("bredr"), std::string::npos) << calls;
}

TEST_F(BluezTest, DiscoveryAddsDevicesAsTheyAppear) {
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}}},
        {{"00:11:22:33:44:21", "Phone", false, {kAudioSink}, "serve", 50},
         {"00:11:22:33:44:22", "Module", false, {}, "serve", 250}});
  ASSERT_EQ(Inquire(), 0);
  ASSERT_FALSE(Names().empty());
  EXPECT_EQ(Names()[0], u"Greenhouse");  // the known device, before any found
  ASSERT_TRUE(UntilCount(3)) << GetDeviceTable().count;
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Greenhouse", u"Module", u"Phone"}));
  StopInquiry();
  EXPECT_FALSE(InquiryRunning());
  EXPECT_TRUE(UntilCalled("StopDiscovery"));
  EXPECT_EQ(GetDeviceTable().count, 3u);  // the table keeps what was found
}

TEST_F(BluezTest, AnAdapterThatCannotBeUsedSaysWhy) {
  struct Case {
    std::string adapters;
    int cause;
  } cases[] = {
      {"", kBtNoAdapter},
      {Adapter(false), kBtAdapterOff},
      {Adapter(false, "off-blocked"), kBtBlocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapters);
    ClearConfiguredDevices();
    std::vector<Dev> devices;
    if (!c.adapters.empty())
      devices.push_back({"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}});
    Start(c.adapters, devices);
    EXPECT_EQ(Inquire(), c.cause);
    EXPECT_EQ(LastLinkError(), c.cause);
    EXPECT_FALSE(DescribeLinkError(c.cause).empty());
    // A device given by address meets the same cause when connecting.
    AddConfiguredDevice(u"Module", Bt(0x001122334402));
    ASSERT_EQ(InquireDevices(kInquiryLength), 0);
    EXPECT_EQ(ConnectDevice(0), nullptr);
    EXPECT_EQ(LastLinkError(), c.cause);
    bus_.StopBluez();
  }
}

TEST_F(BluezTest, AFailedConnectSaysWhy) {
  struct Case {
    uint64_t address;
    bool paired;
    std::string connect;
    int cause;
  } cases[] = {
      {0x001122334411, true, "org.bluez.Error.Failed|br-connection-page-timeout", kBtOutOfRange},
      {0x001122334412, true, "org.bluez.Error.AuthenticationFailed|Authentication Failed",
       kBtNotPaired},
      {0x001122334413, true, "org.bluez.Error.InvalidArguments|br-connection-profile-unavailable",
       kBtNoSerialPort},
      // Unpaired, bluetoothd has not read the services: pairing is what is missing.
      {0x001122334414, false, "org.bluez.Error.InvalidArguments|br-connection-profile-unavailable",
       kBtNotPaired},
      {0x001122334415, true, "org.bluez.Error.InProgress|In Progress", kBtBusy},
      {0x001122334416, true, "org.freedesktop.DBus.Error.AccessDenied|Rejected", kBtNotAllowed},
  };
  std::vector<Dev> devices;
  for (const Case& c : cases) {
    devices.push_back(
        {FormatBluetoothAddress(c.address), "Module", c.paired, {kSerialPort}, c.connect});
    AddConfiguredDevice(Utf8ToUtf16(FormatBluetoothAddress(c.address)), Bt(c.address));
  }
  Start(Adapter(), devices);
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].connect);
    EXPECT_EQ(ConnectDevice(static_cast<int>(i)), nullptr);
    EXPECT_EQ(LastLinkError(), cases[i].cause);
    EXPECT_FALSE(DescribeLinkError(cases[i].cause).empty());
    EXPECT_EQ(GetDeviceTable().socket, nullptr);
  }
  EXPECT_NE(bus_.CallLog().find("RegisterProfile"), std::string::npos);
}

TEST_F(BluezTest, OnlyBluetoothdMayHandTheConnectionOver) {
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}, "impostor"}});
  ASSERT_EQ(Inquire(), 0);
  EXPECT_EQ(ConnectDevice(0), nullptr);
  EXPECT_EQ(LastLinkError(), ETIMEDOUT);
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
}

TEST_F(BluezTest, ADeviceBluetoothdFindsOnlyByDiscoveryConnects) {
  Start(Adapter(), {}, {{"00:11:22:33:44:31", "Module", false, {}, "serve", 200}});
  AddConfiguredDevice(u"Module", Bt(0x001122334431));
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  std::shared_ptr<ByteStream> stream = ConnectDevice(0);
  ASSERT_NE(stream, nullptr) << LastLinkError();
  // The device behind it answers MsgHello.
  const std::string hello = peer::ClientHead(MsgHello);
  ASSERT_EQ(StreamWrite(*stream, hello.data(), hello.size()), 0);
  pollfd ready{StreamFd(*stream), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  char answer[64];
  EXPECT_GT(StreamRead(*stream, answer, sizeof(answer)), 0);
  CloseConnection();
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
}

TEST_F(BluezTest, WithoutBluetoothdTheSocketsAreUsedAndThatIsSaidOnce) {
  AddConfiguredDevice(u"Module", Bt(0x001122334402));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Inquire(), 0);
  const std::string first = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConnectDevice(0), nullptr);
  ClearConfiguredDevices();
  int result = Inquire();
  const std::string later = testing::internal::GetCapturedStderr();
  const std::string note = "using Bluetooth sockets directly";
  EXPECT_NE(first.find(note), std::string::npos) << first;
  EXPECT_EQ(first.find(note), first.rfind(note));
  EXPECT_EQ(later.find(note), std::string::npos) << later;
  // No radio here either: the raw path fails, with a cause to show.
  EXPECT_NE(result, 0);
  EXPECT_FALSE(DescribeLinkError(LastLinkError()).empty()) << LastLinkError();
}

// The whole program over the Bluetooth path: the device list from bluetoothd,
// the panel over the socket its profile was handed, an edit, Done.
TEST_F(BluezTest, AWholeSessionOverBluetooth) {
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}},
                    {"00:11:22:33:44:03", "Weather", true, {kSerialPort}}});
  HeadlessProgram program([] {
    ShellConfig config;
    config.single_instance = false;
    return RunShell(config);
  });
  ASSERT_TRUE(program.Until("dialog 107"));
  ASSERT_TRUE(program.Until("rows 2"));
  EXPECT_EQ(RowText(program.Screen(), 0), u" Greenhouse");
  EXPECT_EQ(RowText(program.Screen(), 1), u" Weather");

  program.Key("1");
  ASSERT_TRUE(program.Until("dialog 108", 10000)) << program.Dump();
  ASSERT_TRUE(program.Until("row 1 \"Sown 2 Nov\"", 10000)) << program.Dump();
  program.Keys("down action");
  ASSERT_TRUE(program.Until("dialog 110")) << program.Dump();
  program.Type("!");
  program.Key("soft1");
  ASSERT_TRUE(program.Until("dialog 108")) << program.Dump();
  // The device got the new text.
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    program.Wait(50);
    stored = ReadWholeFile(DeviceLogPath()).find("!\"") != std::string::npos;
  }
  EXPECT_TRUE(stored) << ReadWholeFile(DeviceLogPath());

  // Done closes the open sections one by one, then ends the session.
  for (int i = 0; i < 10 && !program.Holds("dialog 107"); ++i) {
    program.Key("soft1");
    program.Wait(100);
  }
  ASSERT_TRUE(program.Until("dialog 107")) << program.Dump();
  bool disconnected = false;
  for (int i = 0; i < 100 && !disconnected; ++i) {
    program.Wait(50);
    disconnected = ReadWholeFile(DeviceLogPath()).find("MsgDisconnect") != std::string::npos;
  }
  EXPECT_TRUE(disconnected) << ReadWholeFile(DeviceLogPath());
  program.Key("soft1");  // Done on the list ends the program
  for (int i = 0; i < 20 && !program.Ended(); ++i) program.Wait(50);
  EXPECT_TRUE(program.Ended());
  EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
