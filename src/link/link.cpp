#include "link/link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/io/bluetooth.h"
#include "platform/io/serial.h"
#include "platform/io/tcp.h"
#include "platform/sys/utf8.h"
#include "platform/ui/ui.h"

namespace {

struct Configured {
  std::u16string name;
  LinkAddress link;
};

DeviceTable table;
std::vector<Configured> configured;
DemoDevice demo_hooks;
void* running_demo = nullptr;
int last_error = 0;

// The Bluetooth source: one BlueZ inquiry, its results handed out one by one.
struct RadioInquiry {
  std::vector<BluetoothDevice> found;
  size_t next = 0;
};
RadioInquiry radio;

int RadioBegin(void* context, int duration) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  inquiry->next = 0;
  return BluetoothInquiry(duration, kMaxDevices, &inquiry->found);
}

int RadioNext(void* context, InquiryResult* result) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  if (inquiry->next >= inquiry->found.size()) return kInquiryNoMore;
  const BluetoothDevice& device = inquiry->found[inquiry->next++];
  result->name = device.name.empty() ? Utf8ToUtf16(FormatBluetoothAddress(device.address))
                                     : Utf8ToUtf16(device.name);
  result->address = device.address;
  result->link = LinkAddress{};
  result->link.kind = LinkKind::kBluetooth;
  result->link.bluetooth = device.address;
  return 0;
}

void RadioEnd(void* context) {
  static_cast<RadioInquiry*>(context)->found.clear();
}

const InquirySource radio_source = {RadioBegin, RadioNext, RadioEnd, &radio};
InquirySource source = radio_source;

// Error codes travel as 16-bit values, sign-extended.
int Reduce(int error) {
  return static_cast<int16_t>(error & 0xffff);
}

std::u16string CutName(const std::u16string& name) {
  return name.size() > kMaxDeviceName ? name.substr(0, kMaxDeviceName) : name;
}

void Record(uint32_t k, const std::u16string& name, uint64_t address, const LinkAddress& link) {
  DeviceEntry& entry = table.devices[k];
  entry.name = CutName(name);
  entry.address = address;
  entry.link = link;
}

int ConnectDemo(int* fd) {
  if (!demo_hooks.start) return ENODEV;
  if (running_demo && demo_hooks.stop) demo_hooks.stop(running_demo);
  running_demo = nullptr;
  int device_fd = -1;
  int error = OpenSocketPair(fd, &device_fd);
  if (error != 0) return error;
  running_demo = demo_hooks.start(device_fd);
  if (!running_demo) {
    // The device has closed its end; dropping a stream made of ours closes it.
    MakeFdStream(*fd).reset();
    *fd = -1;
    return ECONNREFUSED;
  }
  return 0;
}

int ConnectLink(const LinkAddress& link, int* fd) {
  switch (link.kind) {
    case LinkKind::kBluetooth:
      return BluetoothConnectSerialPort(link.bluetooth, fd);
    case LinkKind::kTcp:
      return TcpConnect(link.host, link.port, kConnectTimeoutMs, fd);
    case LinkKind::kSerial:
      return SerialOpen(link.path, link.baud ? link.baud : kDefaultBaud, fd);
    case LinkKind::kDemo:
      return ConnectDemo(fd);
  }
  return EINVAL;
}

}  // namespace

const DeviceTable& GetDeviceTable() {
  return table;
}

const DeviceEntry* GetDevice(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= table.count) return nullptr;
  return &table.devices[index];
}

int LastLinkError() {
  return last_error;
}

int InquireDevices(int duration) {
  WaitCursor busy;
  uint32_t k = 0;
  for (const Configured& device : configured) {
    if (k == kMaxDevices) break;
    Record(k++, device.name, 0, device.link);
  }
  if (k == kMaxDevices) {
    table.count = k;
    return 0;
  }
  int error = source.begin ? source.begin(source.context, duration) : ENODEV;
  if (error != 0) {
    last_error = error;
    if (k == 0) return Reduce(error);
    std::fprintf(stderr, "korvathene: Bluetooth inquiry failed (%s); listing the other devices\n",
                 std::strerror(error));
    table.count = k;
    return 0;
  }
  int status = kInquiryNoMore;
  while (k < kMaxDevices) {
    InquiryResult result;
    status = source.next(source.context, &result);
    if (status != 0) break;
    Record(k++, result.name, result.address, result.link);
  }
  table.count = k;
  if (source.end) source.end(source.context);
  if (status == 0 || status == kInquiryNoMore) return 0;
  last_error = status;
  return Reduce(status);
}

std::shared_ptr<ByteStream> ConnectDevice(int index) {
  if (table.socket) return nullptr;
  const DeviceEntry* entry = GetDevice(index);
  if (!entry) return nullptr;
  int fd = -1;
  int error = ConnectLink(entry->link, &fd);
  if (error != 0) {
    last_error = error;
    std::fprintf(stderr, "korvathene: cannot connect to %s: %s\n", Utf16ToUtf8(entry->name).c_str(),
                 std::strerror(error));
    return nullptr;
  }
  table.socket = MakeFdStream(fd);
  return table.socket;
}

void CloseConnection() {
  if (!table.socket) return;
  CloseStream(*table.socket);
  table.socket.reset();
  if (running_demo && demo_hooks.stop) demo_hooks.stop(running_demo);
  running_demo = nullptr;
}

void AddConfiguredDevice(const std::u16string& name, const LinkAddress& link) {
  configured.push_back({CutName(name), link});
}

void ClearConfiguredDevices() {
  configured.clear();
  demo_hooks = DemoDevice{};
}

void AddDemoDevice(const std::u16string& name, const DemoDevice& demo) {
  demo_hooks = demo;
  LinkAddress link;
  link.kind = LinkKind::kDemo;
  AddConfiguredDevice(name, link);
}

void SetInquirySource(const InquirySource* replacement) {
  source = replacement ? *replacement : radio_source;
}
