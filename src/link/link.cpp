#include "link/link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/io/bluetooth.h"
#include "platform/io/bluez_dbus.h"
#include "platform/io/serial.h"
#include "platform/io/tcp.h"
#include "platform/sys/utf8.h"
#include "platform/ui/ui.h"
#include "resources/texts_link.h"

namespace {

struct Configured {
  std::u16string name;
  LinkAddress link;
};

// Results read from a source at one time: enough for a table's worth of
// devices with a serial port after any number without one.
constexpr size_t kMaxResultsRead = 64;

struct InquiryState {
  bool running = false;
  uint64_t deadline = 0;  // on the toolkit's clock
  uint32_t first = 0;     // table index of the first source result
};

// bluetoothd when it is on the system bus, else the raw sockets; the second
// case is said once on standard error.
bool UseBluez() {
  static bool noted = false;
  if (BluezRunning()) return true;
  if (!noted) {
    std::fprintf(stderr,
                 "korvathene: bluetoothd is not running; using Bluetooth sockets directly\n");
    noted = true;
  }
  return false;
}

// The Bluetooth source: bluetoothd's known devices and discovery, or one raw
// inquiry; the results handed out one by one.
struct RadioInquiry {
  bool bluez = false;
  std::vector<BluetoothDevice> found;  // the raw inquiry's
  size_t next = 0;
};
RadioInquiry radio;

int RadioBegin(void* context, int duration) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  inquiry->next = 0;
  inquiry->found.clear();
  inquiry->bluez = UseBluez();
  if (inquiry->bluez) return BluezBeginInquiry();
  return BluetoothInquiry(duration, kMaxDevices, &inquiry->found);
}

void FillRadioResult(uint64_t address, const std::string& name, InquiryResult* result) {
  result->name = Utf8ToUtf16(name.empty() ? FormatBluetoothAddress(address) : name);
  result->address = address;
  result->link = LinkAddress{};
  result->link.kind = LinkKind::kBluetooth;
  result->link.bluetooth = address;
  result->no_serial_port = false;
}

int RadioNext(void* context, InquiryResult* result) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  if (inquiry->bluez) {
    const std::vector<BluezDevice>& devices = BluezInquiryDevices();
    if (inquiry->next >= devices.size()) return kInquiryNoMore;
    const BluezDevice& device = devices[inquiry->next++];
    FillRadioResult(device.address, device.name, result);
    result->no_serial_port = device.services_known && !device.serial_port;
    return 0;
  }
  if (inquiry->next >= inquiry->found.size()) return kInquiryNoMore;
  const BluetoothDevice& device = inquiry->found[inquiry->next++];
  FillRadioResult(device.address, device.name, result);
  return 0;
}

int RadioUpdate(void* context) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  if (!inquiry->bluez) return kInquiryNoMore;
  if (!BluezPollInquiry()) return 0;
  inquiry->next = 0;
  return kInquiryChanged;
}

void RadioEnd(void* context) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  if (inquiry->bluez) BluezEndInquiry();
  inquiry->found.clear();
}

const InquirySource radio_source = {RadioBegin, RadioNext, RadioEnd, &radio, RadioUpdate};

// The devices the program can reach and its one connection: one device list
// for the process, used on the user-interface thread.
struct DeviceList {
  DeviceTable table;
  std::vector<Configured> configured;
  DemoDevice demo_hooks;
  void* running_demo = nullptr;
  int last_error = 0;
  InquiryState inquiry;
  InquirySource source = radio_source;
};
DeviceList g_devices;

// Error codes travel as 16-bit values, sign-extended.
int Reduce(int error) {
  return static_cast<int16_t>(error & 0xffff);
}

std::u16string CutName(const std::u16string& name) {
  return name.size() > kMaxDeviceName ? name.substr(0, kMaxDeviceName) : name;
}

void Record(uint32_t k, const std::u16string& name, uint64_t address, const LinkAddress& link) {
  DeviceEntry& entry = g_devices.table.devices[k];
  entry.name = CutName(name);
  entry.address = address;
  entry.link = link;
}

int ConnectDemo(int* fd) {
  if (!g_devices.demo_hooks.start) return ENODEV;
  if (g_devices.running_demo && g_devices.demo_hooks.stop)
    g_devices.demo_hooks.stop(g_devices.running_demo);
  g_devices.running_demo = nullptr;
  int device_fd = -1;
  int error = OpenSocketPair(fd, &device_fd);
  if (error != 0) return error;
  g_devices.running_demo = g_devices.demo_hooks.start(device_fd);
  if (!g_devices.running_demo) {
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
      if (UseBluez()) {
        return BluezConnectSerialPort(link.bluetooth, kInquiryLength * kInquiryUnitMs,
                                      kBluetoothConnectTimeoutMs, fd);
      }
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

int ConnectLinkAddress(const LinkAddress& link, int* fd) {
  // The demo device belongs to the device list, one at a time.
  if (link.kind == LinkKind::kDemo) return EINVAL;
  return ConnectLink(link, fd);
}

const DeviceTable& GetDeviceTable() {
  return g_devices.table;
}

const DeviceEntry* GetDevice(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= g_devices.table.count) return nullptr;
  return &g_devices.table.devices[index];
}

int LastLinkError() {
  return g_devices.last_error;
}

// Whether a Bluetooth result is one of the first `count` entries (the
// configured devices), given by its address: it is listed once, by its
// configured name.
bool IsConfiguredBluetooth(uint32_t count, const LinkAddress& link) {
  if (link.kind != LinkKind::kBluetooth) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const LinkAddress& other = g_devices.table.devices[i].link;
    if (other.kind == LinkKind::kBluetooth && other.bluetooth == link.bluetooth) return true;
  }
  return false;
}

// Records the source's current results after the configured devices, those
// known to lack a serial port last. 0, or the error that stopped the source.
int RecordResults(uint32_t first) {
  std::vector<InquiryResult> results;
  int status = kInquiryNoMore;
  while (results.size() < kMaxResultsRead) {
    InquiryResult result;
    status = g_devices.source.next(g_devices.source.context, &result);
    if (status != 0) break;
    results.push_back(std::move(result));
  }
  std::stable_partition(results.begin(), results.end(),
                        [](const InquiryResult& r) { return !r.no_serial_port; });
  uint32_t k = first;
  for (const InquiryResult& result : results) {
    if (k == kMaxDevices) break;
    if (!IsConfiguredBluetooth(first, result.link))
      Record(k++, result.name, result.address, result.link);
  }
  g_devices.table.count = k;
  return status == 0 || status == kInquiryNoMore ? 0 : status;
}

int InquireDevices(int duration) {
  WaitCursor busy;
  StopInquiry();
  uint32_t k = 0;
  for (const Configured& device : g_devices.configured) {
    if (k == kMaxDevices) break;
    Record(k++, device.name, 0, device.link);
  }
  if (k == kMaxDevices) {
    g_devices.table.count = k;
    return 0;
  }
  int error =
      g_devices.source.begin ? g_devices.source.begin(g_devices.source.context, duration) : ENODEV;
  if (error != 0) {
    g_devices.last_error = error;
    if (k == 0) return Reduce(error);  // the table keeps the last inquiry's devices
    g_devices.table.count = k;
    const std::string cause = Utf16ToUtf8(DescribeLinkError(error));
    std::fprintf(stderr, "korvathene: Bluetooth inquiry failed (%s); listing the other devices\n",
                 cause.empty() ? std::strerror(error) : cause.c_str());
    return 0;
  }
  int status = RecordResults(k);
  g_devices.inquiry.first = k;
  if (status != 0 || !g_devices.source.update) {
    if (g_devices.source.end) g_devices.source.end(g_devices.source.context);
  } else {
    g_devices.inquiry.running = true;
    g_devices.inquiry.deadline =
        NowMs() + static_cast<uint64_t>(std::max(duration, 0)) * kInquiryUnitMs;
  }
  if (status == 0) return 0;
  g_devices.last_error = status;
  return Reduce(status);
}

bool UpdateInquiry() {
  if (!g_devices.inquiry.running) return false;
  int state = g_devices.source.update(g_devices.source.context);
  bool changed = false;
  if (state == kInquiryChanged) {
    RecordResults(g_devices.inquiry.first);
    changed = true;
  }
  if (state == kInquiryNoMore || NowMs() >= g_devices.inquiry.deadline) StopInquiry();
  return changed;
}

bool InquiryRunning() {
  return g_devices.inquiry.running;
}

void StopInquiry() {
  if (!g_devices.inquiry.running) return;
  g_devices.inquiry.running = false;
  if (g_devices.source.end) g_devices.source.end(g_devices.source.context);
}

std::u16string DescribeLinkError(int error) {
  switch (error) {
    case kBtNoService:
      return kTextBtNoService;
    case kBtNoAdapter:
      return kTextBtNoAdapter;
    case kBtAdapterOff:
      return kTextBtAdapterOff;
    case kBtBlocked:
      return kTextBtBlocked;
    case kBtNotPaired:
      return kTextBtNotPaired;
    case kBtOutOfRange:
      return kTextBtOutOfRange;
    case kBtNoSerialPort:
      return kTextBtNoSerialPort;
    case kBtNotAllowed:
      return kTextBtNotAllowed;
    case kBtBusy:
      return kTextBtBusy;
    case kBtFailed:
      return kTextBtFailed;
    // The errno values of TCP and serial links (and of raw RFCOMM sockets).
    case ECONNREFUSED:
      return kTextLinkRefused;
    case ETIMEDOUT:
      return kTextLinkTimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
      return kTextLinkUnreachable;
    case EHOSTDOWN:
      return kTextLinkOutOfRange;
    case ENOENT:
      return kTextLinkNoPort;
    case ENOTTY:
      return kTextLinkNotAPort;
    case EACCES:
    case EPERM:
      return kTextLinkPermission;
    case EBUSY:
      return kTextLinkBusy;
    case EINVAL:
      return kTextLinkBadSpeed;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return kTextLinkClosed;
    default:
      return {};
  }
}

std::shared_ptr<ByteStream> ConnectDevice(int index) {
  g_devices.last_error = 0;
  if (g_devices.table.socket) return nullptr;
  const DeviceEntry* entry = GetDevice(index);
  if (!entry) return nullptr;
  StopInquiry();  // a discovery slows the connection down
  int fd = -1;
  int error = ConnectLink(entry->link, &fd);
  if (error != 0) {
    g_devices.last_error = error;
    const std::string cause = Utf16ToUtf8(DescribeLinkError(error));
    std::fprintf(stderr, "korvathene: cannot connect to %s: %s\n", Utf16ToUtf8(entry->name).c_str(),
                 cause.empty() ? std::strerror(error) : cause.c_str());
    return nullptr;
  }
  g_devices.table.socket = MakeFdStream(fd);
  return g_devices.table.socket;
}

void CloseConnection() {
  if (!g_devices.table.socket) return;
  CloseStream(*g_devices.table.socket);
  g_devices.table.socket.reset();
  if (g_devices.running_demo && g_devices.demo_hooks.stop)
    g_devices.demo_hooks.stop(g_devices.running_demo);
  g_devices.running_demo = nullptr;
}

void AddConfiguredDevice(const std::u16string& name, const LinkAddress& link) {
  g_devices.configured.push_back({CutName(name), link});
}

void ClearConfiguredDevices() {
  g_devices.configured.clear();
  g_devices.demo_hooks = DemoDevice{};
}

void AddDemoDevice(const std::u16string& name, const DemoDevice& demo) {
  g_devices.demo_hooks = demo;
  LinkAddress link;
  link.kind = LinkKind::kDemo;
  AddConfiguredDevice(name, link);
}

void SetInquirySource(const InquirySource* replacement) {
  StopInquiry();
  g_devices.source = replacement ? *replacement : radio_source;
}
