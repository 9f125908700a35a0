#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/io/bluetooth.h"
#include "platform/io/stream.h"

namespace {

// An inquiry source that reports a fixed list of devices.
struct FakeRadio {
  int begin_error = 0;
  std::vector<InquiryResult> in_range;
  int fail_at = -1;  // next() fails with fail_code at this index
  int fail_code = 0;
  size_t next = 0;
  int ends = 0;
};

int FakeBegin(void* context, int) {
  auto* radio = static_cast<FakeRadio*>(context);
  radio->next = 0;
  return radio->begin_error;
}

int FakeNext(void* context, InquiryResult* result) {
  auto* radio = static_cast<FakeRadio*>(context);
  if (static_cast<int>(radio->next) == radio->fail_at) return radio->fail_code;
  if (radio->next >= radio->in_range.size()) return kInquiryNoMore;
  *result = radio->in_range[radio->next++];
  return 0;
}

void FakeEnd(void* context) {
  ++static_cast<FakeRadio*>(context)->ends;
}

InquiryResult Device(const std::u16string& name, LinkAddress link = {}) {
  InquiryResult result;
  result.name = name;
  result.address = 0x0000112233445566;
  result.link = link;
  return result;
}

std::u16string Numbered(int i) {
  return u"Device " + std::u16string(1, u'A' + i);
}

LinkAddress Tcp(uint16_t port) {
  LinkAddress link;
  link.kind = LinkKind::kTcp;
  link.host = "127.0.0.1";
  link.port = port;
  return link;
}

// A loopback listener; closing it leaves a port that refuses connections.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd, 4);
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Listener() { Close(); }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseConnection();
    ClearConfiguredDevices();
    source_ = {FakeBegin, FakeNext, FakeEnd, &radio_};
    SetInquirySource(&source_);
  }
  void TearDown() override {
    CloseConnection();
    ClearConfiguredDevices();
    SetInquirySource(nullptr);
  }
  FakeRadio radio_;
  InquirySource source_;
};

TEST_F(LinkTest, RecordsTheFirstSixteenInReportedOrder) {
  for (int i = 0; i < 20; ++i) radio_.in_range.push_back(Device(Numbered(i)));
  EXPECT_EQ(InquireDevices(kInquiryLength), 0);
  const DeviceTable& table = GetDeviceTable();
  ASSERT_EQ(table.count, 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table.devices[i].name, Numbered(i));
  EXPECT_EQ(table.devices[0].address, 0x0000112233445566u);
  EXPECT_EQ(radio_.ends, 1);
  EXPECT_EQ(GetDevice(16), nullptr);
}

// Devices handed over by later copies: one already listed is not added
// again, and only the newest that the table can list are kept, however many
// come.
TEST_F(LinkTest, HandedDevicesAreListedOnceAndBounded) {
  AddConfiguredDevice(u"Bench", Tcp(7000));
  EXPECT_FALSE(AddHandedDevice(u"Bench", Tcp(7000)));
  EXPECT_TRUE(AddHandedDevice(u"Bench", Tcp(7001)));  // another address
  EXPECT_FALSE(AddHandedDevice(u"Bench", Tcp(7001)));
  for (int i = 0; i < 30000; ++i) AddHandedDevice(u"Flood", Tcp(static_cast<uint16_t>(i + 1)));
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  const DeviceTable& table = GetDeviceTable();
  ASSERT_EQ(table.count, static_cast<uint32_t>(kMaxDevices));
  EXPECT_EQ(table.devices[0].name, u"Bench");
  EXPECT_EQ(table.devices[0].link.port, 7000);
  // The newest handed over stay: ports 29986 to 30000 after the first.
  EXPECT_EQ(table.devices[1].link.port, 30000 - kMaxDevices + 2);
  EXPECT_EQ(table.devices[kMaxDevices - 1].link.port, 30000);
}

// A failed connect names what was tried, and for a stopped bluetoothd how
// to start it.
TEST(LinkFailure, NamesWhatWasTriedAndWhy) {
  DeviceEntry tcp{u"Bench", 0, Tcp(5577)};
  DeviceEntry ipv6{u"Local", 0, Tcp(7000)};
  ipv6.link.host = "::1";
  DeviceEntry serial{u"Cable", 0, {}};
  serial.link.kind = LinkKind::kSerial;
  serial.link.path = "/dev/ttyUSB0";
  serial.link.baud = 115200;
  DeviceEntry radio{u"Sensor", 0x001A7DDA7113, {}};
  radio.link.bluetooth = 0x001A7DDA7113;
  DeviceEntry demo{u"Demo", 0, {}};
  demo.link.kind = LinkKind::kDemo;
  struct Case {
    const DeviceEntry* device;
    int error;
    const char16_t* text;
  } cases[] = {
      {&tcp, ECONNREFUSED, u"127.0.0.1:5577: The device refused the connection."},
      {&ipv6, ETIMEDOUT, u"[::1]:7000: The device did not answer in time."},
      {&serial, ENOENT, u"/dev/ttyUSB0: There is no serial port of that name."},
      {&radio, kBtNoService,
       u"00:1A:7D:DA:71:13: bluetoothd is not running. Start it with: systemctl start bluetooth"},
      {&tcp, 0, u"127.0.0.1:5577"},
      {&demo, ECONNREFUSED, u"The device refused the connection."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeConnectFailure(*c.device, c.error), c.text);
  }
}

TEST_F(LinkTest, NoneInRangeEmptiesTheTable) {
  radio_.in_range = {Device(u"One"), Device(u"Two")};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  radio_.in_range.clear();
  EXPECT_EQ(InquireDevices(kInquiryLength), 0);
  EXPECT_EQ(GetDeviceTable().count, 0u);
  EXPECT_EQ(GetDevice(0), nullptr);
}

TEST_F(LinkTest, LongNamesKeepTheFirst255Characters) {
  std::u16string name(300, u'x');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(u'a' + i % 26);
  radio_.in_range = {Device(name)};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  EXPECT_EQ(GetDeviceTable().devices[0].name, name.substr(0, 255));
}

TEST_F(LinkTest, RadioFailureIsTheResultOnlyWithoutOtherDevices) {
  radio_.begin_error = EAFNOSUPPORT;
  EXPECT_EQ(InquireDevices(kInquiryLength), EAFNOSUPPORT);
  EXPECT_EQ(LastLinkError(), EAFNOSUPPORT);

  AddConfiguredDevice(u"Bench", Tcp(9000));
  EXPECT_EQ(InquireDevices(kInquiryLength), 0);
  ASSERT_EQ(GetDeviceTable().count, 1u);
  EXPECT_EQ(GetDeviceTable().devices[0].name, u"Bench");
  EXPECT_EQ(GetDeviceTable().devices[0].link.port, 9000);
}

TEST_F(LinkTest, ErrorsAreReducedToSixteenBitsSignExtended) {
  radio_.begin_error = 0x1fffe;
  EXPECT_EQ(InquireDevices(kInquiryLength), -2);
}

TEST_F(LinkTest, FailureMidwayKeepsWhatWasRecorded) {
  radio_.in_range = {Device(u"One"), Device(u"Two"), Device(u"Three")};
  radio_.fail_at = 2;
  radio_.fail_code = EIO;
  EXPECT_EQ(InquireDevices(kInquiryLength), EIO);
  EXPECT_EQ(GetDeviceTable().count, 2u);
}

TEST_F(LinkTest, ConfiguredDevicesComeFirstWithinTheLimit) {
  for (int i = 0; i < 10; ++i) AddConfiguredDevice(Numbered(i), Tcp(1000 + i));
  for (int i = 0; i < 10; ++i) radio_.in_range.push_back(Device(u"Radio " + Numbered(i)));
  EXPECT_EQ(InquireDevices(kInquiryLength), 0);
  const DeviceTable& table = GetDeviceTable();
  ASSERT_EQ(table.count, 16u);
  EXPECT_EQ(table.devices[9].name, Numbered(9));
  EXPECT_EQ(table.devices[10].name, u"Radio " + Numbered(0));
  EXPECT_EQ(table.devices[15].name, u"Radio " + Numbered(5));
}

TEST_F(LinkTest, ADeviceGivenByAddressIsListedOnceAndThoseWithoutSerialPortLast) {
  LinkAddress bt;
  bt.kind = LinkKind::kBluetooth;
  bt.bluetooth = 0x0000112233445566;
  AddConfiguredDevice(u"Sensor", bt);
  InquiryResult headset = Device(u"Headset", bt);
  headset.link.bluetooth = 0x1;
  headset.no_serial_port = true;
  radio_.in_range = {headset, Device(u"Sensor's own name", bt), Device(u"Bench", Tcp(9000))};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  ASSERT_EQ(GetDeviceTable().count, 3u);
  EXPECT_EQ(GetDeviceTable().devices[0].name, u"Sensor");
  EXPECT_EQ(GetDeviceTable().devices[1].name, u"Bench");
  EXPECT_EQ(GetDeviceTable().devices[2].name, u"Headset");
}

TEST_F(LinkTest, RefusedConnectLeavesTheTableReady) {
  Listener closed;
  closed.Close();
  Listener open;
  radio_.in_range = {Device(u"Refuses", Tcp(closed.port)), Device(u"Answers", Tcp(open.port))};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);

  EXPECT_EQ(ConnectDevice(0), nullptr);
  EXPECT_EQ(LastLinkError(), ECONNREFUSED);
  EXPECT_EQ(GetDeviceTable().socket, nullptr);

  std::shared_ptr<ByteStream> stream = ConnectDevice(1);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(GetDeviceTable().socket, stream);
}

TEST_F(LinkTest, SecondConnectIsRefusedAndTheFirstUntouched) {
  Listener open;
  radio_.in_range = {Device(u"A", Tcp(open.port)), Device(u"B", Tcp(open.port))};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  std::shared_ptr<ByteStream> first = ConnectDevice(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ConnectDevice(1), nullptr);
  EXPECT_EQ(GetDeviceTable().socket, first);
  EXPECT_FALSE(IsStreamClosed(*first));
  EXPECT_EQ(StreamWrite(*first, "x", 1), 0);
}

TEST_F(LinkTest, CloseWakesTheReaderAndAllowsANewConnect) {
  Listener open;
  radio_.in_range = {Device(u"A", Tcp(open.port))};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  CloseConnection();  // not connected: nothing happens
  std::shared_ptr<ByteStream> stream = ConnectDevice(0);
  ASSERT_NE(stream, nullptr);
  CloseConnection();
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
  char byte;
  EXPECT_EQ(StreamRead(*stream, &byte, 1), -1);
  CloseConnection();
  EXPECT_NE(ConnectDevice(0), nullptr);
}

TEST_F(LinkTest, ConnectOutsideTheTableIsRefused) {
  radio_.in_range = {Device(u"A")};
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  EXPECT_EQ(ConnectDevice(-1), nullptr);
  EXPECT_EQ(ConnectDevice(1), nullptr);
}

// The demo device runs on the far end of a socket pair and is stopped when the
// connection closes.
struct DemoProbe {
  int fd = -1;
  int starts = 0;
  int stops = 0;
} probe;

void* ProbeStart(int fd) {
  probe.fd = fd;
  ++probe.starts;
  return &probe;
}

void ProbeStop(void* device) {
  auto* p = static_cast<DemoProbe*>(device);
  close(p->fd);
  ++p->stops;
}

TEST_F(LinkTest, DemoDeviceTalksOverASocketPair) {
  probe = {};
  AddDemoDevice(u"Demo", {ProbeStart, ProbeStop});
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  EXPECT_EQ(GetDeviceTable().devices[0].link.kind, LinkKind::kDemo);
  std::shared_ptr<ByteStream> stream = ConnectDevice(0);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(probe.starts, 1);
  ASSERT_EQ(write(probe.fd, "hi", 2), 2);
  char got[2];
  ASSERT_EQ(StreamRead(*stream, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  CloseConnection();
  EXPECT_EQ(probe.stops, 1);
}

}  // namespace

namespace {

int NoneInRange(void*, int) {
  return 0;
}
int NoMore(void*, InquiryResult*) {
  return kInquiryNoMore;
}
const InquirySource kNoRadio = {NoneInRange, NoMore, nullptr, nullptr};

// The links the user names fail for reasons the connect box puts into words:
// each configured link that cannot be made records the errno its cause
// comes from.
TEST(DescribeLinkError, ConnectFailuresInTheUsersWords) {
  char folder[] = "/tmp/kvt_link_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string plain = std::string(folder) + "/plain";
  FILE* f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  struct Case {
    const char* what;
    LinkAddress link;
    const char16_t* cause;
  };
  LinkAddress refused;
  refused.kind = LinkKind::kTcp;
  refused.host = "127.0.0.1";
  refused.port = 1;  // nothing listens there
  LinkAddress missing;
  missing.kind = LinkKind::kSerial;
  missing.path = std::string(folder) + "/ttyNone";
  LinkAddress not_a_port = missing;
  not_a_port.path = plain;
  const Case cases[] = {
      {"refused", refused, u"The device refused the connection."},
      {"no such serial port", missing, u"There is no serial port of that name."},
      {"not a serial port", not_a_port, u"That file is not a serial port."},
  };
  SetInquirySource(&kNoRadio);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearConfiguredDevices();
    AddConfiguredDevice(u"Target", c.link);
    ASSERT_EQ(InquireDevices(kInquiryLength), 0);
    EXPECT_EQ(ConnectDevice(0), nullptr);
    EXPECT_EQ(DescribeLinkError(LastLinkError()), c.cause);
  }
  ClearConfiguredDevices();
  SetInquirySource(nullptr);
  std::remove(plain.c_str());
  rmdir(folder);
  // The other causes by their errno values; 0 has none.
  const std::pair<int, const char16_t*> more[] = {
      {0, u""},
      {ETIMEDOUT, u"The device did not answer in time."},
      {EACCES, u"Permission to use the port was denied."},
      {EBUSY, u"The port is in use by another program."},
      {EHOSTDOWN, u"The device is out of range or switched off."},
  };
  for (const auto& [error, cause] : more) EXPECT_EQ(DescribeLinkError(error), cause) << error;
}

}  // namespace
