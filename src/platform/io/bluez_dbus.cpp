#include "platform/io/bluez_dbus.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/io/bluetooth.h"
#include "platform/io/bluez_objects.h"
#include "platform/io/bus_thread.h"
#include "platform/io/stream.h"

namespace {

constexpr char kProfilePath[] = "/org/korvathene/serial_port";
constexpr char kProfileName[] = "Korvathene serial port";
constexpr char kProfileManagerInterface[] = "org.bluez.ProfileManager1";
// bluetoothd hands the socket over before ConnectProfile returns; one that
// comes later gets this long.
constexpr uint64_t kLateHandOverUs = 2'000'000;

constexpr char kAddedRule[] =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesAdded'";
constexpr char kChangedRule[] =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',arg0='org.bluez.Device1'";

uint64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

bool SameText(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// --- What is held -----------------------------------------------------------

std::atomic<size_t> g_records{0};
std::atomic<size_t> g_peak_records{0};

void NoteRecords(size_t records) {
  g_records = records;
  size_t peak = g_peak_records.load();
  while (records > peak && !g_peak_records.compare_exchange_weak(peak, records)) {
  }
}

// --- Devices ----------------------------------------------------------------

struct Entry {
  std::string path;
  BluezDevice device;
};

void Apply(const BluezProps& props, BluezDevice* device) {
  // A device whose address does not parse keeps address 0 and is not listed.
  if (props.has_address && ParseBluetoothAddress(props.address, &device->address) != 0)
    device->address = 0;
  if (props.has_alias && !props.alias.empty()) {
    device->name = props.alias;
  } else if (props.has_name && !props.name.empty()) {
    device->name = props.name;
  }
  if (props.has_paired) device->paired = props.paired;
  if (props.has_uuids && !props.uuids.empty()) {
    device->services_known = true;
    device->serial_port =
        std::any_of(props.uuids.begin(), props.uuids.end(),
                    [](const std::string& u) { return SameText(u, kSerialPortUuid); });
  }
}

bool SameShown(const BluezDevice& a, const BluezDevice& b) {
  return a.name == b.name && a.paired == b.paired && a.services_known == b.services_known &&
         a.serial_port == b.serial_port;
}

// How much a device is worth keeping when there are more than the list
// holds: paired or with a serial port, then not yet known, then known to
// offer no serial port.
int Worth(const BluezDevice& d) {
  if (d.paired || d.serial_port) return 2;
  return d.services_known ? 0 : 1;
}

// The order in which a listing keeps devices: more worth, then path.
bool Better(const Entry& a, const Entry& b) {
  int wa = Worth(a.device), wb = Worth(b.device);
  return wa != wb ? wa > wb : a.path < b.path;
}

// --- The inquiry ------------------------------------------------------------

// The list and the news, shared by the bus thread (which writes them) and
// the thread that polls. Each inquiry has a generation; the bus thread only
// changes the list for the current one.
struct Shared {
  std::mutex m;
  std::vector<Entry> entries;  // guarded by m
  BluezInquiryNews news;       // guarded by m
};
Shared& S() {
  static Shared& shared = *new Shared;
  return shared;
}
std::atomic<uint64_t> g_generation{0};

// The inquiry on the bus thread.
struct Run {
  uint64_t generation = 0;
  sd_bus* bus = nullptr;  // while it runs
  BusCall call;
  BusMatch added, changed;
  std::string adapter_path;
  bool discovery_asked = false;
};
Run g_run;

void SendAdapterCall(sd_bus* bus, const std::string& adapter, const char* member) {
  sd_bus_message* m = nullptr;
  if (NewBusCall(bus, &m, kBluezService, adapter.c_str(), kAdapterInterface, member) >= 0)
    SendBusCall(bus, m);
  sd_bus_message_unref(m);
}

void EndRun() {
  if (g_run.bus && g_run.discovery_asked)
    SendAdapterCall(g_run.bus, g_run.adapter_path, "StopDiscovery");
  g_run.call.Drop();
  g_run.added.Drop();
  g_run.changed.Drop();
  g_run.discovery_asked = false;
  g_run.bus = nullptr;
  g_run.generation = 0;
}

// Changes the shared list under its lock, if the run is still the current
// inquiry; `change` returns true when the list changed.
template <typename F>
void ChangeList(uint64_t generation, F change) {
  Shared& s = S();
  std::lock_guard lock(s.m);
  if (generation != g_generation.load()) return;
  if (change(s)) s.news.changed = true;
  NoteRecords(s.entries.size());
}

void FailRun(uint64_t generation, int cause, bool absent) {
  ChangeList(generation, [&](Shared& s) {
    s.news.answered = true;
    s.news.error = cause;
    s.news.absent = absent;
    return false;
  });
  if (g_run.generation == generation) EndRun();
}

// Adds a device that appeared, or takes in a change to a listed one. A full
// list makes room by dropping the last seen of its least worth, when the
// new device is worth more.
void TakeDevice(uint64_t generation, const std::string& path, const BluezProps& props, bool added) {
  ChangeList(generation, [&](Shared& s) {
    auto it = std::find_if(s.entries.begin(), s.entries.end(),
                           [&](const Entry& e) { return e.path == path; });
    if (it != s.entries.end()) {
      BluezDevice before = it->device;
      Apply(props, &it->device);
      return !SameShown(before, it->device);
    }
    if (!added || props.adapter != g_run.adapter_path) return false;
    Entry entry{path, {}};
    Apply(props, &entry.device);
    if (entry.device.address == 0) return false;
    if (s.entries.size() >= kBluezMaxSeen) {
      auto least = s.entries.begin();
      for (auto e = s.entries.begin(); e != s.entries.end(); ++e)
        if (Worth(e->device) <= Worth(least->device)) least = e;
      if (Worth(entry.device) <= Worth(least->device)) return false;
      s.entries.erase(least);
    }
    s.entries.push_back(std::move(entry));
    return true;
  });
}

void OnInterfacesAdded(uint64_t generation, sd_bus_message* m) {
  BluezObject object;
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path) < 0 || !path) return;
  object.path = path;
  if (ReadBluezInterfaces(m, &object) < 0 || !object.is_device) return;
  TakeDevice(generation, object.path, object.props, true);
}

void OnPropertiesChanged(uint64_t generation, sd_bus_message* m) {
  const char* interface = nullptr;
  const char* path = sd_bus_message_get_path(m);
  if (!path || sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface) < 0) return;
  if (!interface || std::strcmp(interface, kDeviceInterface) != 0) return;
  BluezProps props;
  if (ReadBluezProps(m, &props) < 0) return;
  TakeDevice(generation, path, props, false);
}

// The devices of a listing on the chosen adapter: the kBluezMaxSeen worth
// keeping most, read one at a time, so that a bluetoothd that knows
// thousands costs no more than the list; paired ones first, then by path.
int ListKnown(sd_bus_message* reply, std::vector<Entry>* kept) {
  auto worst_first = [](const Entry& a, const Entry& b) { return Better(a, b); };
  int r = ForEachBluezObject(reply, [&](BluezObject& object) {
    if (!object.is_device || object.props.adapter != g_run.adapter_path) return;
    Entry entry{std::move(object.path), {}};
    Apply(object.props, &entry.device);
    if (entry.device.address == 0) return;
    if (kept->size() < kBluezMaxSeen) {
      kept->push_back(std::move(entry));
      std::push_heap(kept->begin(), kept->end(), worst_first);
    } else if (Better(entry, kept->front())) {
      std::pop_heap(kept->begin(), kept->end(), worst_first);
      kept->back() = std::move(entry);
      std::push_heap(kept->begin(), kept->end(), worst_first);
    }
    NoteRecords(kept->size());
  });
  std::sort(kept->begin(), kept->end(), [](const Entry& a, const Entry& b) {
    return a.device.paired != b.device.paired ? a.device.paired : a.path < b.path;
  });
  return r < 0 ? kBtFailed : 0;
}

void StartDiscovery() {
  sd_bus* bus = g_run.bus;
  sd_bus_message* m = nullptr;
  const char* adapter = g_run.adapter_path.c_str();
  if (NewBusCall(bus, &m, kBluezService, adapter, kAdapterInterface, "SetDiscoveryFilter") >= 0 &&
      sd_bus_message_append(m, "a{sv}", 1, "Transport", "s", "bredr") >= 0) {
    SendBusCall(bus, m);
  }
  m = sd_bus_message_unref(m);
  if (NewBusCall(bus, &m, kBluezService, adapter, kAdapterInterface, "StartDiscovery") >= 0) {
    // Another program's discovery (InProgress) reaches us too; a discovery
    // that cannot start leaves the known devices listed.
    g_run.discovery_asked =
        g_run.call.Start(bus, m, kBluezCallTimeoutUs, [](sd_bus_message*) {}) >= 0;
  }
  sd_bus_message_unref(m);
}

void OnListing(uint64_t generation, int cause, sd_bus_message* reply) {
  std::vector<BluezObject> adapters;
  if (cause == 0 && ReadBluezAdapters(reply, &adapters) < 0) cause = kBtFailed;
  if (cause == 0) cause = ChooseBluezAdapter(adapters, &g_run.adapter_path);
  std::vector<Entry> kept;
  if (cause == 0) cause = ListKnown(reply, &kept);
  if (cause != 0) {
    FailRun(generation, cause, false);
    return;
  }
  ChangeList(generation, [&](Shared& s) {
    s.entries = std::move(kept);
    s.news.answered = true;
    return true;
  });
  StartDiscovery();
}

void BeginRun(sd_bus* bus, uint64_t generation) {
  EndRun();
  if (generation != g_generation.load()) return;  // ended or begun again since
  if (!bus) {
    FailRun(generation, kBtNoService, true);
    return;
  }
  g_run.generation = generation;
  g_run.bus = bus;
  g_run.adapter_path.clear();
  AskBluezPresent(bus, &g_run.call, [bus, generation](int cause, bool absent) {
    if (cause != 0) {
      FailRun(generation, cause, absent);
      return;
    }
    // Watch before listing, so that a device added in between is not missed.
    g_run.added.Add(bus, kAddedRule,
                    [generation](sd_bus_message* m) { OnInterfacesAdded(generation, m); });
    g_run.changed.Add(bus, kChangedRule,
                      [generation](sd_bus_message* m) { OnPropertiesChanged(generation, m); });
    AskBluezObjects(bus, &g_run.call, [generation](int cause, sd_bus_message* reply) {
      OnListing(generation, cause, reply);
    });
  });
}

}  // namespace

// --- The connection ---------------------------------------------------------

struct BluezConnectOp {
  // Set before the bus thread sees it.
  uint64_t address = 0;
  uint64_t search_us = 0;
  uint64_t deadline_us = 0;
  std::function<void()> done;
  // The bus thread's.
  sd_bus* bus = nullptr;
  bool over = false;
  BusCall call;
  BusTimer timer;
  BusTimer deadline;
  BusMatch added;
  std::string adapter_path, device_path, owner;
  bool paired = false;
  bool discovering = false;
  bool registered = false;
  bool replied = false;
  bool refused_socket = false;  // something that is not a connected stream socket came
  int fd = -1;                  // handed over; the result once the call returned too
  // Shared with the thread that asked.
  std::mutex m;
  bool finished = false;   // guarded by m
  bool cancelled = false;  // guarded by m
  int cause = 0;           // guarded by m
  bool absent = false;     // guarded by m
  int result_fd = -1;      // guarded by m
};

namespace {

using Op = std::shared_ptr<BluezConnectOp>;

// The bus thread's: the connect under way (one at a time) and our profile.
Op g_connect;
sd_bus_slot* g_profile_object = nullptr;

// Stops everything the connect has going on the bus.
void Quiet(BluezConnectOp& op) {
  op.call.Drop();
  op.timer.Stop();
  op.deadline.Stop();
  op.added.Drop();
  if (op.bus && op.discovering) SendAdapterCall(op.bus, op.adapter_path, "StopDiscovery");
  op.discovering = false;
}

void Finish(const Op& op, int cause, bool absent = false) {
  if (op->over) return;
  op->over = true;
  Quiet(*op);
  if (g_connect == op) g_connect.reset();
  // Without pairing bluetoothd has not read the device's services, so it
  // cannot find the serial port either.
  if (cause == kBtNoSerialPort && !op->paired) cause = kBtNotPaired;
  if (cause != 0 && op->refused_socket) cause = kBtFailed;
  int fd = op->fd;
  op->fd = -1;
  if (cause != 0 && fd >= 0) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  bool tell = false;
  {
    std::lock_guard lock(op->m);
    op->finished = true;
    op->cause = cause;
    op->absent = absent;
    if (op->cancelled) {
      if (fd >= 0) close(fd);
    } else {
      op->result_fd = fd;
      tell = true;
    }
  }
  if (tell && op->done) op->done();
}

void Cancel(const Op& op) {
  if (op->over) return;
  op->over = true;
  Quiet(*op);
  if (g_connect == op) g_connect.reset();
  if (op->fd >= 0) close(op->fd);
  op->fd = -1;
  // Unregistered, bluetoothd hands nothing over for the connect it may still
  // be making.
  if (op->bus && op->registered) {
    sd_bus_message* m = nullptr;
    if (NewBusCall(op->bus, &m, kBluezService, "/org/bluez", kProfileManagerInterface,
                   "UnregisterProfile") >= 0 &&
        sd_bus_message_append(m, "o", kProfilePath) >= 0) {
      SendBusCall(op->bus, m);
    }
    sd_bus_message_unref(m);
  }
}

uint64_t Remaining(const BluezConnectOp& op) {
  uint64_t now = NowUs();
  return op.deadline_us > now ? op.deadline_us - now : 1;
}

// --- The profile bluetoothd hands the socket to ---

int OnNewConnection(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* device = nullptr;
  int fd = -1;
  int r = sd_bus_message_read(m, "oh", &device, &fd);
  if (r < 0) return r;
  const Op op = g_connect;
  const char* sender = sd_bus_message_get_sender(m);
  if (!op || op->fd >= 0 || op->owner.empty() || !device || op->device_path != device || !sender ||
      op->owner != sender) {
    return sd_bus_error_set(error, "org.bluez.Error.Rejected", "No connection was asked for");
  }
  if (!IsConnectedSocket(fd, SOCK_STREAM)) {
    op->refused_socket = true;
    std::fprintf(stderr,
                 "korvathene: bluetoothd handed over something that is not a connected stream "
                 "socket; refused\n");
    return sd_bus_error_set(error, "org.bluez.Error.Rejected", "Not a connected stream socket");
  }
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return sd_bus_error_set_errno(error, errno);
  op->fd = own;
  if (op->replied) Finish(op, 0);
  return sd_bus_reply_method_return(m, "");
}

int OnRequestDisconnection(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int OnRelease(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kProfileVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Release", "", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", OnNewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", OnRequestDisconnection,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// --- The steps of a connect, each on the answer to the one before ---

void AskConnection(const Op& op) {
  sd_bus_message* m = nullptr;
  int r = NewBusCall(op->bus, &m, kBluezService, op->device_path.c_str(), kDeviceInterface,
                     "ConnectProfile");
  if (r >= 0) r = sd_bus_message_append(m, "s", kSerialPortUuid);
  if (r >= 0) {
    r = op->call.Start(op->bus, m, Remaining(*op), [op](sd_bus_message* reply) {
      op->replied = true;
      int cause = BluezCause(reply);
      // The connect's own bound: bluetoothd gave no answer in all that time.
      if (cause == kBtNoAnswer) cause = ETIMEDOUT;
      if (cause != 0 || op->fd >= 0) {
        Finish(op, cause);
        return;
      }
      op->timer.Start(std::min(kLateHandOverUs, Remaining(*op)), [op] { Finish(op, ETIMEDOUT); });
    });
  }
  sd_bus_message_unref(m);
  if (r < 0) Finish(op, kBtNoService);
}

// Only bluetoothd may hand the socket over: its unique name now.
void AskOwner(const Op& op) {
  sd_bus_message* m = nullptr;
  int r = NewBusCall(op->bus, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus", "GetNameOwner");
  if (r >= 0) r = sd_bus_message_append(m, "s", kBluezService);
  if (r >= 0) {
    r = op->call.Start(op->bus, m, kBluezCallTimeoutUs, [op](sd_bus_message* reply) {
      const char* owner = nullptr;
      int cause = BluezCause(reply);
      if (cause == 0 &&
          (sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &owner) < 0 || !owner))
        cause = kBtNoService;
      if (cause != 0) {
        Finish(op, cause);
        return;
      }
      op->owner = owner;
      AskConnection(op);
    });
  }
  sd_bus_message_unref(m);
  if (r < 0) Finish(op, kBtNoService);
}

// Exports the profile object once per bus and registers it with bluetoothd
// (again each time: bluetoothd may have restarted since).
void RegisterProfile(const Op& op) {
  if (!g_profile_object &&
      sd_bus_add_object_vtable(op->bus, &g_profile_object, kProfilePath, "org.bluez.Profile1",
                               kProfileVtable, nullptr) < 0) {
    g_profile_object = nullptr;
    Finish(op, kBtFailed);
    return;
  }
  sd_bus_message* m = nullptr;
  int r = NewBusCall(op->bus, &m, kBluezService, "/org/bluez", kProfileManagerInterface,
                     "RegisterProfile");
  if (r >= 0) {
    r = sd_bus_message_append(m, "osa{sv}", kProfilePath, kSerialPortUuid, 3, "Name", "s",
                              kProfileName, "Role", "s", "client", "AutoConnect", "b", 0);
  }
  if (r >= 0) {
    op->registered = true;
    r = op->call.Start(op->bus, m, kBluezCallTimeoutUs, [op](sd_bus_message* reply) {
      const sd_bus_error* e = sd_bus_message_get_error(reply);
      int cause =
          e && !sd_bus_error_has_name(e, "org.bluez.Error.AlreadyExists") ? BluezCause(reply) : 0;
      if (cause != 0) {
        Finish(op, cause);
        return;
      }
      AskOwner(op);
    });
  }
  sd_bus_message_unref(m);
  if (r < 0) Finish(op, kBtNoService);
}

// Whether the object is the device asked for, on the adapter; takes its path.
bool IsTarget(BluezConnectOp& op, const BluezObject& object) {
  if (!object.is_device || object.props.adapter != op.adapter_path) return false;
  uint64_t address = 0;
  if (!object.props.has_address || ParseBluetoothAddress(object.props.address, &address) != 0 ||
      address != op.address) {
    return false;
  }
  op.device_path = object.path;
  op.paired = object.props.paired;
  return true;
}

// A device bluetoothd does not know yet: a discovery of at most search_us.
void Search(const Op& op) {
  op->added.Add(op->bus, kAddedRule, [op](sd_bus_message* signal) {
    BluezObject object;
    const char* path = nullptr;
    if (sd_bus_message_read_basic(signal, SD_BUS_TYPE_OBJECT_PATH, &path) < 0 || !path) return;
    object.path = path;
    if (ReadBluezInterfaces(signal, &object) < 0 || !IsTarget(*op, object)) return;
    op->added.Drop();
    op->timer.Stop();
    if (op->discovering) SendAdapterCall(op->bus, op->adapter_path, "StopDiscovery");
    op->discovering = false;
    RegisterProfile(op);
  });
  sd_bus_message* m = nullptr;
  const char* adapter = op->adapter_path.c_str();
  if (NewBusCall(op->bus, &m, kBluezService, adapter, kAdapterInterface, "SetDiscoveryFilter") >=
          0 &&
      sd_bus_message_append(m, "a{sv}", 1, "Transport", "s", "bredr") >= 0) {
    SendBusCall(op->bus, m);
  }
  m = sd_bus_message_unref(m);
  if (NewBusCall(op->bus, &m, kBluezService, adapter, kAdapterInterface, "StartDiscovery") >= 0 &&
      SendBusCall(op->bus, m) >= 0) {
    op->discovering = true;
  }
  sd_bus_message_unref(m);
  op->timer.Start(op->search_us, [op] { Finish(op, kBtOutOfRange); });
}

void OnConnectListing(const Op& op, int cause, sd_bus_message* reply) {
  std::vector<BluezObject> adapters;
  if (cause == 0 && ReadBluezAdapters(reply, &adapters) < 0) cause = kBtFailed;
  if (cause == 0) cause = ChooseBluezAdapter(adapters, &op->adapter_path);
  if (cause != 0) {
    Finish(op, cause);
    return;
  }
  bool found = false;
  if (ForEachBluezObject(reply, [&](BluezObject& object) {
        if (!found) found = IsTarget(*op, object);
      }) < 0) {
    Finish(op, kBtFailed);
    return;
  }
  if (found) {
    RegisterProfile(op);
  } else {
    Search(op);
  }
}

void StartConnect(const Op& op, sd_bus* bus) {
  if (!bus) {
    Finish(op, kBtNoService, true);
    return;
  }
  if (g_connect) Cancel(g_connect);
  g_connect = op;
  op->bus = bus;
  op->deadline.Start(Remaining(*op), [op] { Finish(op, ETIMEDOUT); });
  AskBluezPresent(bus, &op->call, [op](int cause, bool absent) {
    if (cause != 0) {
      Finish(op, cause, absent);
      return;
    }
    AskBluezObjects(op->bus, &op->call,
                    [op](int cause, sd_bus_message* reply) { OnConnectListing(op, cause, reply); });
  });
}

// The bus went away: what ran on it has failed, and what was on it is gone.
void OnBusDropped() {
  if (g_run.generation != 0) {
    g_run.bus = nullptr;
    FailRun(g_run.generation, kBtNoService, false);
  }
  EndRun();
  if (g_connect) {
    Op op = g_connect;
    op->bus = nullptr;
    Finish(op, kBtNoService);
  }
  g_profile_object = sd_bus_slot_unref(g_profile_object);
}

bool PostToBus(std::function<void(sd_bus*)> job) {
  static const bool hooked = (AddBusDropHook(OnBusDropped), true);
  (void)hooked;
  return PostBusJob(std::move(job));
}

}  // namespace

void BluezBeginInquiry() {
  const uint64_t generation = ++g_generation;
  {
    Shared& s = S();
    std::lock_guard lock(s.m);
    s.entries.clear();
    s.news = BluezInquiryNews{};
    NoteRecords(0);
  }
  if (!PostToBus([generation](sd_bus* bus) { BeginRun(bus, generation); })) {
    Shared& s = S();
    std::lock_guard lock(s.m);
    s.news.answered = true;
    s.news.error = kBtNoService;
    s.news.absent = true;
  }
}

BluezInquiryNews BluezPollInquiry() {
  Shared& s = S();
  std::lock_guard lock(s.m);
  BluezInquiryNews news = s.news;
  s.news.changed = false;
  return news;
}

std::vector<BluezDevice> BluezInquiryDevices() {
  Shared& s = S();
  std::lock_guard lock(s.m);
  std::vector<BluezDevice> devices;
  devices.reserve(s.entries.size());
  for (const Entry& entry : s.entries) devices.push_back(entry.device);
  return devices;
}

void BluezEndInquiry() {
  const uint64_t generation = ++g_generation;
  PostToBus([generation](sd_bus*) {
    if (g_run.generation != 0 && g_run.generation < generation) EndRun();
  });
}

BluezConnect BluezBeginConnect(uint64_t address, int search_ms, int timeout_ms,
                               std::function<void()> done) {
  auto op = std::make_shared<BluezConnectOp>();
  op->address = address;
  op->search_us = static_cast<uint64_t>(std::max(search_ms, 0)) * 1000;
  op->deadline_us = NowUs() + static_cast<uint64_t>(std::max(timeout_ms, 0)) * 1000;
  op->done = std::move(done);
  if (!PostToBus([op](sd_bus* bus) { StartConnect(op, bus); })) {
    std::lock_guard lock(op->m);
    op->finished = true;
    op->cause = kBtNoService;
    op->absent = true;
  }
  return op;
}

int BluezTakeConnection(const BluezConnect& connect, int* fd, bool* absent) {
  *fd = -1;
  *absent = false;
  std::lock_guard lock(connect->m);
  if (!connect->finished) return EINPROGRESS;
  *absent = connect->absent;
  *fd = connect->result_fd;
  connect->result_fd = -1;
  if (connect->cause == 0 && *fd < 0) return EALREADY;  // handed out before
  return connect->cause;
}

void BluezCancelConnect(const BluezConnect& connect) {
  {
    std::lock_guard lock(connect->m);
    connect->cancelled = true;
    if (connect->finished) {
      if (connect->result_fd >= 0) close(connect->result_fd);
      connect->result_fd = -1;
      return;
    }
  }
  PostToBus([connect](sd_bus*) { Cancel(connect); });
}

void BluezCloseBus() {
  ++g_generation;
  StopBusThread();
}

BluezHeld BluezHeldNow() {
  BluezHeld held;
  held.records = g_records.load();
  held.peak_records = g_peak_records.load();
  held.peak_queued = PeakQueuedBusMessages();
  return held;
}

void ResetBluezHeld() {
  g_peak_records = g_records.load();
  ResetPeakQueuedBusMessages();
}
