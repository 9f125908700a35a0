#include "link/link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/io/bluetooth.h"
#include "platform/io/bluez_dbus.h"
#include "platform/io/serial.h"
#include "platform/io/tcp.h"
#include "platform/sys/fill_text.h"
#include "platform/sys/utf8.h"
#include "platform/ui/ui.h"
#include "resources/texts_link.h"

namespace {

struct Configured {
  std::u16string name;
  LinkAddress link;
  bool handed = false;  // handed over by a later copy of the program
};

// Results read from a source at one time: enough for a table's worth of
// devices with a serial port after any number without one.
constexpr size_t kMaxResultsRead = 64;

struct InquiryState {
  bool running = false;
  bool pending = false;  // the source's first results are still to come
  int duration = 0;
  uint64_t deadline = 0;               // on the toolkit's clock, from the first results on
  uint32_t first = 0;                  // table index of the first source result
  std::vector<InquiryResult> results;  // the source's results as last read
  int failure = 0;                     // a source that failed on the way
  std::optional<WaitCursor> busy;      // while the first results are to come
};

// The connect under way: through bluetoothd, or a result made at once.
struct PendingConnect {
  bool active = false;
  std::u16string name;
  LinkAddress link;
  BluezConnect bluez;  // null unless through bluetoothd
  int error = 0;       // the result made at once
  int fd = -1;
};

// Without bluetoothd on the bus the raw sockets are used; said once on
// standard error.
void NoteNoBluez() {
  static bool noted = false;
  if (noted) return;
  std::fprintf(stderr, "korvathene: bluetoothd is not running; using Bluetooth sockets directly\n");
  noted = true;
}

// The Bluetooth source: bluetoothd's known devices and discovery, asked
// without waiting, or, when bluetoothd is not there, one raw inquiry; the
// results handed out one by one.
struct RadioInquiry {
  bool bluez = false;
  int duration = 0;
  std::vector<BluezDevice> known;      // bluetoothd's, as last polled
  std::vector<BluetoothDevice> found;  // the raw inquiry's
  size_t next = 0;
};
RadioInquiry radio;

int RadioBegin(void* context, int duration) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  inquiry->next = 0;
  inquiry->duration = duration;
  inquiry->known.clear();
  inquiry->found.clear();
  inquiry->bluez = true;
  BluezBeginInquiry();
  return kInquiryPending;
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
    if (inquiry->next >= inquiry->known.size()) return kInquiryNoMore;
    const BluezDevice& device = inquiry->known[inquiry->next++];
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
  const BluezInquiryNews news = BluezPollInquiry();
  if (news.absent) {
    BluezEndInquiry();
    inquiry->bluez = false;
    NoteNoBluez();
    inquiry->next = 0;
    int error = BluetoothInquiry(inquiry->duration, kMaxDevices, &inquiry->found);
    return error != 0 ? error : kInquiryChanged;
  }
  if (news.error != 0) return news.error;
  if (!news.changed) return 0;
  inquiry->known = BluezInquiryDevices();
  inquiry->next = 0;
  return kInquiryChanged;
}

void RadioEnd(void* context) {
  auto* inquiry = static_cast<RadioInquiry*>(context);
  if (inquiry->bluez) BluezEndInquiry();
  inquiry->known.clear();
  inquiry->found.clear();
}

const InquirySource radio_source = {RadioBegin, RadioNext, RadioEnd, &radio, RadioUpdate};

// The devices the program can reach, the inquiry that finds them and the one
// connection: one device list for the process, used on the user-interface
// thread.
struct DeviceList {
  DeviceTable table;
  std::vector<Configured> configured;
  DemoDevice demo_hooks;
  void* running_demo = nullptr;
  int last_error = 0;
  InquiryState inquiry;
  PendingConnect connecting;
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

// The links whose connect gives its result at once.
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

// Through bluetoothd, waiting for its answer (within the connect's bound);
// the raw sockets when bluetoothd is not on the bus.
int ConnectBluetoothWaiting(uint64_t address, int* fd) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable came;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  constexpr int kSearchMs = kInquiryLength * kInquiryUnitMs;
  BluezConnect op = BluezBeginConnect(address, kSearchMs, kBluetoothConnectTimeoutMs, [answer] {
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->done = true;
    answer->came.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(answer->mutex);
    answer->came.wait_for(lock, std::chrono::milliseconds(kSearchMs + kBluetoothConnectTimeoutMs),
                          [&] { return answer->done; });
  }
  bool absent = false;
  int error = BluezTakeConnection(op, fd, &absent);
  if (error == EINPROGRESS) {
    BluezCancelConnect(op);
    return ETIMEDOUT;
  }
  if (absent) return BluetoothConnectSerialPort(address, fd);
  return error;
}

}  // namespace

int ConnectLinkAddress(const LinkAddress& link, int* fd) {
  // The demo device belongs to the device list, one at a time.
  if (link.kind == LinkKind::kDemo) return EINVAL;
  if (link.kind == LinkKind::kBluetooth) return ConnectBluetoothWaiting(link.bluetooth, fd);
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

// Reads the source's current results. 0, or the error that stopped the
// source.
int ReadResults() {
  g_devices.inquiry.results.clear();
  int status = kInquiryNoMore;
  while (g_devices.inquiry.results.size() < kMaxResultsRead) {
    InquiryResult result;
    status = g_devices.source.next(g_devices.source.context, &result);
    if (status != 0) break;
    g_devices.inquiry.results.push_back(std::move(result));
  }
  std::stable_partition(g_devices.inquiry.results.begin(), g_devices.inquiry.results.end(),
                        [](const InquiryResult& r) { return !r.no_serial_port; });
  return status == 0 || status == kInquiryNoMore ? 0 : status;
}

// Records the results read last after the configured devices, those known
// to lack a serial port last.
void RecordResults(uint32_t first) {
  uint32_t k = first;
  for (const InquiryResult& result : g_devices.inquiry.results) {
    if (k == kMaxDevices) break;
    if (!IsConfiguredBluetooth(first, result.link))
      Record(k++, result.name, result.address, result.link);
  }
  g_devices.table.count = k;
}

// A source that failed: beside configured devices the table lists those and
// standard error says why; without any the table keeps what it had. The
// error, or 0 when it was only noted.
int SourceFailed(int error, uint32_t configured_count) {
  g_devices.last_error = error;
  if (configured_count == 0) return error;
  g_devices.table.count = configured_count;
  const std::string cause = Utf16ToUtf8(DescribeLinkError(error));
  std::fprintf(stderr, "korvathene: Bluetooth inquiry failed (%s); listing the other devices\n",
               cause.empty() ? std::strerror(error) : cause.c_str());
  return 0;
}

int InquireDevices(int duration) {
  WaitCursor busy;
  StopInquiry();
  g_devices.inquiry.failure = 0;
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
  g_devices.inquiry.first = k;
  g_devices.inquiry.duration = duration;
  if (error == kInquiryPending) {
    g_devices.inquiry.running = true;
    g_devices.inquiry.pending = true;
    g_devices.inquiry.busy.emplace();
    RecordResults(k);  // the last results stay listed until the new ones come
    return 0;
  }
  if (error != 0) return Reduce(SourceFailed(error, k));
  int status = ReadResults();
  RecordResults(k);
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
  if (state != 0 && state != kInquiryChanged && state != kInquiryNoMore) {
    StopInquiry();
    const uint32_t before = g_devices.table.count;
    g_devices.inquiry.failure = SourceFailed(state, g_devices.inquiry.first);
    return g_devices.table.count != before;
  }
  bool changed = false;
  if (state == kInquiryChanged) {
    if (g_devices.inquiry.pending) {
      g_devices.inquiry.pending = false;
      g_devices.inquiry.busy.reset();
      g_devices.inquiry.deadline =
          NowMs() + static_cast<uint64_t>(std::max(g_devices.inquiry.duration, 0)) * kInquiryUnitMs;
    }
    ReadResults();
    RecordResults(g_devices.inquiry.first);
    changed = true;
  }
  if (state == kInquiryNoMore ||
      (!g_devices.inquiry.pending && NowMs() >= g_devices.inquiry.deadline))
    StopInquiry();
  return changed;
}

bool InquiryPending() {
  return g_devices.inquiry.running && g_devices.inquiry.pending;
}

int TakeInquiryFailure() {
  int failure = g_devices.inquiry.failure;
  g_devices.inquiry.failure = 0;
  return failure;
}

bool InquiryRunning() {
  return g_devices.inquiry.running;
}

void StopInquiry() {
  if (!g_devices.inquiry.running) return;
  g_devices.inquiry.running = false;
  g_devices.inquiry.pending = false;
  g_devices.inquiry.busy.reset();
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
    case kBtNoAnswer:
      return kTextBtNoAnswer;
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

std::u16string DescribeLinkAddress(const LinkAddress& link) {
  switch (link.kind) {
    case LinkKind::kTcp: {
      const bool ipv6 = link.host.find(':') != std::string::npos;
      const std::string host = ipv6 ? "[" + link.host + "]" : link.host;
      return Utf8ToUtf16(host + ":" + std::to_string(link.port));
    }
    case LinkKind::kSerial:
      return Utf8ToUtf16(link.path);
    case LinkKind::kBluetooth:
      return Utf8ToUtf16(FormatBluetoothAddress(link.bluetooth));
    case LinkKind::kDemo:
      break;
  }
  return {};
}

std::u16string DescribeConnectFailure(const DeviceEntry& device, int error) {
  const std::u16string tried = DescribeLinkAddress(device.link);
  const std::u16string cause = DescribeLinkError(error);
  if (tried.empty() || cause.empty()) return tried + cause;
  return FillText(kTextLinkTried, {tried, cause});
}

int BeginConnect(int index, std::function<void()> done) {
  g_devices.last_error = 0;
  if (g_devices.table.socket || g_devices.connecting.active) return 0;
  const DeviceEntry* entry = GetDevice(index);
  if (!entry) return 0;
  StopInquiry();  // a discovery slows the connection down
  g_devices.connecting = PendingConnect{};
  g_devices.connecting.active = true;
  g_devices.connecting.name = entry->name;
  g_devices.connecting.link = entry->link;
  if (entry->link.kind == LinkKind::kBluetooth) {
    g_devices.connecting.bluez =
        BluezBeginConnect(entry->link.bluetooth, kInquiryLength * kInquiryUnitMs,
                          kBluetoothConnectTimeoutMs, std::move(done));
    return kConnectPending;
  }
  g_devices.connecting.error = ConnectLink(entry->link, &g_devices.connecting.fd);
  return 0;
}

std::shared_ptr<ByteStream> FinishConnect() {
  if (!g_devices.connecting.active) return nullptr;
  int fd = g_devices.connecting.fd;
  int error = g_devices.connecting.error;
  if (g_devices.connecting.bluez) {
    bool absent = false;
    error = BluezTakeConnection(g_devices.connecting.bluez, &fd, &absent);
    if (error == EINPROGRESS) return nullptr;
    if (absent) {
      NoteNoBluez();
      error = BluetoothConnectSerialPort(g_devices.connecting.link.bluetooth, &fd);
    }
  }
  const std::u16string name = g_devices.connecting.name;
  const LinkAddress link = g_devices.connecting.link;
  g_devices.connecting = PendingConnect{};
  if (error != 0) {
    g_devices.last_error = error;
    const std::string cause = Utf16ToUtf8(DescribeLinkError(error));
    const std::string tried = Utf16ToUtf8(DescribeLinkAddress(link));
    std::fprintf(stderr, "korvathene: cannot connect to %s%s%s%s: %s\n", Utf16ToUtf8(name).c_str(),
                 tried.empty() ? "" : " (", tried.c_str(), tried.empty() ? "" : ")",
                 cause.empty() ? std::strerror(error) : cause.c_str());
    return nullptr;
  }
  g_devices.table.socket = MakeFdStream(fd);
  return g_devices.table.socket;
}

bool ConnectPending() {
  return g_devices.connecting.active && g_devices.connecting.bluez != nullptr;
}

void CancelConnect() {
  if (!g_devices.connecting.active) return;
  if (g_devices.connecting.bluez) BluezCancelConnect(g_devices.connecting.bluez);
  if (g_devices.connecting.fd >= 0) MakeFdStream(g_devices.connecting.fd).reset();
  g_devices.connecting = PendingConnect{};
}

std::shared_ptr<ByteStream> ConnectDevice(int index) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  if (BeginConnect(index, [wait] {
        std::lock_guard lock(wait->m);
        wait->done = true;
        wait->cv.notify_all();
      }) == kConnectPending) {
    // The connect keeps its own bound; this one only guards against a bus
    // thread that is gone.
    const auto bound = std::chrono::milliseconds(kBluetoothConnectTimeoutMs + kConnectTimeoutMs);
    std::unique_lock lock(wait->m);
    if (!wait->cv.wait_for(lock, bound, [&] { return wait->done; })) {
      lock.unlock();
      CancelConnect();
      g_devices.last_error = ETIMEDOUT;
      return nullptr;
    }
  }
  return FinishConnect();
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

namespace {

bool SameLink(const LinkAddress& a, const LinkAddress& b) {
  return a.kind == b.kind && a.bluetooth == b.bluetooth && a.host == b.host && a.port == b.port &&
         a.path == b.path && a.baud == b.baud;
}

}  // namespace

bool AddHandedDevice(const std::u16string& name, const LinkAddress& link) {
  const std::u16string cut = CutName(name);
  for (const Configured& device : g_devices.configured) {
    if (device.name == cut && SameLink(device.link, link)) return false;
  }
  // The table lists kMaxDevices at most: older devices handed over make room.
  auto is_handed = [](const Configured& device) { return device.handed; };
  while (g_devices.configured.size() >= static_cast<size_t>(kMaxDevices)) {
    auto oldest = std::find_if(g_devices.configured.begin(), g_devices.configured.end(), is_handed);
    if (oldest == g_devices.configured.end()) break;
    g_devices.configured.erase(oldest);
  }
  g_devices.configured.push_back({cut, link, true});
  return true;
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
  g_devices.inquiry.results.clear();
  g_devices.source = replacement ? *replacement : radio_source;
}
