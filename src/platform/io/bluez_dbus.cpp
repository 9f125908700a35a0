#include "platform/io/bluez_dbus.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/io/bluetooth.h"

namespace {

constexpr char kService[] = "org.bluez";
constexpr char kAdapterInterface[] = "org.bluez.Adapter1";
constexpr char kDeviceInterface[] = "org.bluez.Device1";
constexpr char kProfilePath[] = "/org/korvathene/serial_port";
constexpr char kProfileName[] = "Korvathene serial port";
constexpr uint64_t kCallTimeoutUs = 5'000'000;
constexpr uint64_t kLateHandOverUs = 2'000'000;
// Messages handled in one go before the caller gets control back, so that a
// flood on the bus cannot hold a poll.
constexpr int kMaxMessagesPerPoll = 256;

// What we read of an adapter's or a device's properties.
struct Props {
  bool has_address = false, has_alias = false, has_name = false, has_paired = false;
  bool has_uuids = false;
  std::string address, alias, name, adapter, power_state;
  bool paired = false;
  bool powered = false;
  std::vector<std::string> uuids;
};

struct Object {
  std::string path;
  bool is_adapter = false;
  bool is_device = false;
  Props props;
};

// A connection asked of bluetoothd and not yet handed over.
struct Pending {
  bool active = false;
  std::string owner;  // bluetoothd's unique name: no one else may hand a socket over
  std::string device_path;
  int fd = -1;
  bool replied = false;
  int error = 0;
};

struct Bluez {
  sd_bus* bus = nullptr;
  sd_bus_slot* profile_object = nullptr;
  sd_bus_slot* added_match = nullptr;
  sd_bus_slot* changed_match = nullptr;
  std::string adapter_path;
  bool discovering = false;
  bool changed = false;
  std::vector<BluezDevice> devices;
  std::vector<std::string> device_paths;  // parallel to devices
  Pending pending;
};
Bluez g;

uint64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SameText(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// --- Reading properties -----------------------------------------------------

// Reads a variant of basic type `type` into *out; a variant of another type
// is skipped and leaves *out alone. 1 when read, 0 when skipped, or an error.
int ReadVariant(sd_bus_message* m, char type, void* out) {
  const char contents[2] = {type, 0};
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
  if (r <= 0) return r < 0 && r != -ENXIO ? r : sd_bus_message_skip(m, "v") < 0 ? -EBADMSG : 0;
  r = sd_bus_message_read_basic(m, type, out);
  if (r < 0) return r;
  r = sd_bus_message_exit_container(m);
  return r < 0 ? r : 1;
}

int ReadString(sd_bus_message* m, char type, std::string* out, bool* has = nullptr) {
  const char* text = nullptr;
  int r = ReadVariant(m, type, &text);
  if (r > 0 && text) {
    *out = text;
    if (has) *has = true;
  }
  return r;
}

int ReadBool(sd_bus_message* m, bool* out, bool* has = nullptr) {
  int value = 0;
  int r = ReadVariant(m, SD_BUS_TYPE_BOOLEAN, &value);
  if (r > 0) {
    *out = value != 0;
    if (has) *has = true;
  }
  return r;
}

int ReadStrings(sd_bus_message* m, Props* p) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as");
  if (r <= 0) return r < 0 && r != -ENXIO ? r : sd_bus_message_skip(m, "v");
  char** list = nullptr;
  r = sd_bus_message_read_strv(m, &list);
  if (r < 0) return r;
  p->uuids.clear();
  p->has_uuids = true;
  for (char** item = list; item && *item; ++item) {
    p->uuids.push_back(*item);
    free(*item);
  }
  free(list);
  return sd_bus_message_exit_container(m);
}

// Reads an a{sv} of properties at the message's read position.
int ReadProps(sd_bus_message* m, Props* p) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key);
    if (r < 0) return r;
    const std::string name = key ? key : "";
    if (name == "Address") {
      r = ReadString(m, SD_BUS_TYPE_STRING, &p->address, &p->has_address);
    } else if (name == "Alias") {
      r = ReadString(m, SD_BUS_TYPE_STRING, &p->alias, &p->has_alias);
    } else if (name == "Name") {
      r = ReadString(m, SD_BUS_TYPE_STRING, &p->name, &p->has_name);
    } else if (name == "Adapter") {
      r = ReadString(m, SD_BUS_TYPE_OBJECT_PATH, &p->adapter);
    } else if (name == "PowerState") {
      r = ReadString(m, SD_BUS_TYPE_STRING, &p->power_state);
    } else if (name == "Paired") {
      r = ReadBool(m, &p->paired, &p->has_paired);
    } else if (name == "Powered") {
      r = ReadBool(m, &p->powered);
    } else if (name == "UUIDs") {
      r = ReadStrings(m, p);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Reads the a{sa{sv}} of one object's interfaces.
int ReadInterfaces(sd_bus_message* m, Object* object) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* interface = nullptr;
    r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface);
    if (r < 0) return r;
    const std::string name = interface ? interface : "";
    if (name == kAdapterInterface || name == kDeviceInterface) {
      (name == kAdapterInterface ? object->is_adapter : object->is_device) = true;
      r = ReadProps(m, &object->props);
    } else {
      r = sd_bus_message_skip(m, "a{sv}");
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// --- Errors -----------------------------------------------------------------

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The cause a bluetoothd or bus error stands for. `r` is the call's result.
int CauseOf(const sd_bus_error* e, int r) {
  const std::string name = e && e->name ? e->name : "";
  const std::string message = e && e->message ? e->message : "";
  if (name.empty()) {
    if (r == -ETIMEDOUT) return ETIMEDOUT;
    return r == -EACCES || r == -EPERM ? kBtNotAllowed : kBtNoService;
  }
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
      name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_DISCONNECTED) {
    return kBtNoService;
  }
  if (name == SD_BUS_ERROR_ACCESS_DENIED || name == SD_BUS_ERROR_AUTH_FAILED ||
      name == "org.bluez.Error.NotAuthorized" || name == "org.bluez.Error.NotPermitted") {
    return kBtNotAllowed;
  }
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) return ETIMEDOUT;
  if (name.rfind("org.bluez.Error.Authentication", 0) == 0) return kBtNotPaired;
  // bluetoothd names most connection failures by their message.
  if (Contains(message, "page-timeout") || Contains(message, "Page Timeout") ||
      Contains(message, "Host is down") || Contains(message, "br-connection-timeout") ||
      Contains(message, "timed out")) {
    return kBtOutOfRange;
  }
  if (Contains(message, "profile-unavailable") || Contains(message, "Protocol not available") ||
      Contains(message, "sdp-search") || Contains(message, "not-supported")) {
    return kBtNoSerialPort;
  }
  if (Contains(message, "key-missing") || Contains(message, "Permission denied") ||
      Contains(message, "uthentication")) {
    return kBtNotPaired;
  }
  if (Contains(message, "not-powered") || name == "org.bluez.Error.NotReady") {
    return kBtAdapterOff;
  }
  if (Contains(message, "busy") || Contains(message, "already-connected") ||
      name == "org.bluez.Error.InProgress" || name == "org.bluez.Error.AlreadyConnected") {
    return kBtBusy;
  }
  if (Contains(message, "refused")) return ECONNREFUSED;
  if (name == "org.bluez.Error.DoesNotExist" || name == "org.bluez.Error.NotAvailable" ||
      name == "org.bluez.Error.NotSupported") {
    return kBtNoSerialPort;
  }
  return kBtFailed;
}

// --- The bus ----------------------------------------------------------------

void DropInquiryMatches() {
  g.added_match = sd_bus_slot_unref(g.added_match);
  g.changed_match = sd_bus_slot_unref(g.changed_match);
}

int OpenBus() {
  if (g.bus && sd_bus_is_open(g.bus) > 0) return 0;
  BluezCloseBus();
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) return r;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  g.bus = bus;
  return 0;
}

// Handles what is queued on the bus, at most kMaxMessagesPerPoll messages.
int Drain() {
  for (int i = 0; i < kMaxMessagesPerPoll; ++i) {
    int r = sd_bus_process(g.bus, nullptr);
    if (r <= 0) return r;
  }
  return 0;
}

// Runs the bus until done() holds or the deadline passes (-ETIMEDOUT).
int RunBusUntil(const std::function<bool()>& done, uint64_t deadline_us) {
  for (;;) {
    int r = 0;
    for (int i = 0; i < kMaxMessagesPerPoll && !done(); ++i) {
      r = sd_bus_process(g.bus, nullptr);
      if (r <= 0) break;
    }
    if (r < 0) return r;
    if (done()) return 0;
    uint64_t now = NowUs();
    if (now >= deadline_us) return -ETIMEDOUT;
    if (r > 0) continue;  // more is queued
    r = sd_bus_wait(g.bus, deadline_us - now);
    if (r < 0 && r != -EINTR) return r;
  }
}

int Call(const char* path, const char* interface, const char* member, sd_bus_message** reply,
         const char* types, ...) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(g.bus, &call, kService, path, interface, member);
  if (r >= 0 && types) {
    va_list args;
    va_start(args, types);
    r = sd_bus_message_appendv(call, types, args);
    va_end(args);
  }
  if (r >= 0) r = sd_bus_call(g.bus, call, kCallTimeoutUs, &error, reply);
  sd_bus_message_unref(call);
  int cause = r < 0 ? CauseOf(&error, r) : 0;
  sd_bus_error_free(&error);
  return cause;
}

// The unique name that holds bluetoothd's name now; empty if none.
std::string ServiceOwner() {
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s", kService);
  const char* owner = nullptr;
  if (r >= 0) r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &owner);
  std::string name = r >= 0 && owner ? owner : "";
  sd_bus_message_unref(reply);
  return name;
}

bool NameHasOwner() {
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", kService);
  int owned = 0;
  if (r >= 0) r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_BOOLEAN, &owned);
  sd_bus_message_unref(reply);
  if (r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE) return false;
  return r >= 0 && owned;
}

// Whether the bus starts bluetoothd at the first call to it.
bool NameActivatable() {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ListActivatableNames", nullptr, &reply, "");
  char** names = nullptr;
  if (r >= 0) r = sd_bus_message_read_strv(reply, &names);
  sd_bus_message_unref(reply);
  bool found = false;
  for (char** name = names; r >= 0 && name && *name; ++name) {
    found = found || std::strcmp(*name, kService) == 0;
    free(*name);
  }
  free(names);
  return found;
}

// Every adapter and device bluetoothd has, ordered by path.
int ManagedObjects(std::vector<Object>* objects) {
  sd_bus_message* reply = nullptr;
  int cause = Call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &reply, nullptr);
  if (cause != 0) return cause;
  int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
  while (r >= 0 &&
         (r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
    Object object;
    const char* path = nullptr;
    r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_OBJECT_PATH, &path);
    if (r >= 0) {
      object.path = path;
      r = ReadInterfaces(reply, &object);
    }
    if (r >= 0) r = sd_bus_message_exit_container(reply);
    if (r >= 0 && (object.is_adapter || object.is_device)) objects->push_back(std::move(object));
  }
  sd_bus_message_unref(reply);
  if (r < 0) return kBtFailed;
  std::sort(objects->begin(), objects->end(),
            [](const Object& a, const Object& b) { return a.path < b.path; });
  return 0;
}

// Whether the kernel's rfkill switch blocks a Bluetooth radio.
bool RfkillBlocksBluetooth() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/rfkill", ec)) {
    std::string type, soft, hard;
    std::ifstream(entry.path() / "type") >> type;
    if (type != "bluetooth") continue;
    std::ifstream(entry.path() / "soft") >> soft;
    std::ifstream(entry.path() / "hard") >> hard;
    if (soft == "1" || hard == "1") return true;
  }
  return false;
}

// The first powered adapter, or why there is none.
int ChooseAdapter(const std::vector<Object>& objects, std::string* path) {
  const Object* first = nullptr;
  for (const Object& object : objects) {
    if (!object.is_adapter) continue;
    if (!first) first = &object;
    if (object.props.powered) {
      *path = object.path;
      return 0;
    }
  }
  if (!first) return kBtNoAdapter;
  if (first->props.power_state == "off-blocked" || RfkillBlocksBluetooth()) return kBtBlocked;
  return kBtAdapterOff;
}

// --- Devices ----------------------------------------------------------------

void Apply(const Props& props, BluezDevice* device) {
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

int FindDevice(const std::string& path) {
  for (size_t i = 0; i < g.device_paths.size(); ++i) {
    if (g.device_paths[i] == path) return static_cast<int>(i);
  }
  return -1;
}

void AddDevice(const std::string& path, const Props& props) {
  if (FindDevice(path) >= 0 || g.devices.size() >= kBluezMaxSeen) return;
  if (props.adapter != g.adapter_path) return;
  BluezDevice device;
  Apply(props, &device);
  if (device.address == 0) return;
  g.devices.push_back(device);
  g.device_paths.push_back(path);
  g.changed = true;
}

int OnInterfacesAdded(sd_bus_message* m, void*, sd_bus_error*) {
  Object object;
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path) < 0) return 0;
  object.path = path;
  if (ReadInterfaces(m, &object) < 0 || !object.is_device) return 0;
  AddDevice(object.path, object.props);
  return 0;
}

int OnPropertiesChanged(sd_bus_message* m, void*, sd_bus_error*) {
  const char* interface = nullptr;
  if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface) < 0) return 0;
  if (!interface || std::strcmp(interface, kDeviceInterface) != 0) return 0;
  int index = FindDevice(sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "");
  if (index < 0) return 0;
  Props props;
  if (ReadProps(m, &props) < 0) return 0;
  BluezDevice before = g.devices[index];
  Apply(props, &g.devices[index]);
  const BluezDevice& after = g.devices[index];
  if (after.name != before.name || after.paired != before.paired ||
      after.services_known != before.services_known || after.serial_port != before.serial_port) {
    g.changed = true;
  }
  return 0;
}

int StartDiscovery() {
  sd_bus_call_method(g.bus, kService, g.adapter_path.c_str(), kAdapterInterface,
                     "SetDiscoveryFilter", nullptr, nullptr, "a{sv}", 1, "Transport", "s", "bredr");
  int cause = Call(g.adapter_path.c_str(), kAdapterInterface, "StartDiscovery", nullptr, nullptr);
  if (cause == kBtBusy) cause = 0;  // another program is discovering: its results reach us too
  g.discovering = cause == 0;
  return cause;
}

void EndInquiry() {
  if (g.bus && g.discovering) {
    Call(g.adapter_path.c_str(), kAdapterInterface, "StopDiscovery", nullptr, nullptr);
  }
  g.discovering = false;
  DropInquiryMatches();
}

// Lists the devices bluetoothd knows on the first powered adapter (paired
// ones first, each group in path order) and watches for more and for changes.
int ListKnownDevices() {
  EndInquiry();
  g.devices.clear();
  g.device_paths.clear();
  g.changed = false;
  if (OpenBus() < 0) return kBtNoService;
  Drain();
  // Watch before listing, so that a device added in between is not missed.
  sd_bus_match_signal(g.bus, &g.added_match, kService, nullptr,
                      "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", OnInterfacesAdded,
                      nullptr);
  sd_bus_match_signal(g.bus, &g.changed_match, kService, nullptr, "org.freedesktop.DBus.Properties",
                      "PropertiesChanged", OnPropertiesChanged, nullptr);
  std::vector<Object> objects;
  int cause = ManagedObjects(&objects);
  if (cause == 0) cause = ChooseAdapter(objects, &g.adapter_path);
  if (cause != 0) {
    DropInquiryMatches();
    return cause;
  }
  std::stable_partition(objects.begin(), objects.end(),
                        [](const Object& o) { return o.is_device && o.props.paired; });
  for (const Object& object : objects) {
    if (object.is_device) AddDevice(object.path, object.props);
  }
  return 0;
}

// --- The profile ------------------------------------------------------------

int OnNewConnection(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* device = nullptr;
  int fd = -1;
  int r = sd_bus_message_read(m, "oh", &device, &fd);
  if (r < 0) return r;
  Pending& p = g.pending;
  const char* sender = sd_bus_message_get_sender(m);
  if (!p.active || p.fd >= 0 || !device || p.device_path != device || !sender ||
      p.owner != sender) {
    return sd_bus_error_set(error, "org.bluez.Error.Rejected", "No connection was asked for");
  }
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return sd_bus_error_set_errno(error, errno);
  p.fd = own;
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

// Exports the profile object once per bus and registers it with bluetoothd
// (again each time: bluetoothd may have restarted since).
int RegisterProfile() {
  if (!g.profile_object) {
    int r = sd_bus_add_object_vtable(g.bus, &g.profile_object, kProfilePath, "org.bluez.Profile1",
                                     kProfileVtable, nullptr);
    if (r < 0) return kBtFailed;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(g.bus, kService, "/org/bluez", "org.bluez.ProfileManager1",
                             "RegisterProfile", &error, nullptr, "osa{sv}", kProfilePath,
                             kSerialPortUuid, 3, "Name", "s", kProfileName, "Role", "s", "client",
                             "AutoConnect", "b", 0);
  int cause = 0;
  if (r < 0 && !sd_bus_error_has_name(&error, "org.bluez.Error.AlreadyExists")) {
    cause = CauseOf(&error, r);
  }
  sd_bus_error_free(&error);
  return cause;
}

int OnConnectReply(sd_bus_message* m, void*, sd_bus_error*) {
  g.pending.replied = true;
  const sd_bus_error* e = sd_bus_message_get_error(m);
  g.pending.error = e ? CauseOf(e, -EIO) : 0;
  return 0;
}

void ClearPending() {
  if (g.pending.fd >= 0) close(g.pending.fd);
  g.pending = Pending{};
}

// Finds the device of `address` on the adapter, looking for it with a
// discovery of at most `search_ms` when bluetoothd does not know it.
int FindDevicePath(uint64_t address, int search_ms, std::string* path, bool* paired) {
  auto find = [&] {
    for (size_t i = 0; i < g.devices.size(); ++i) {
      if (g.devices[i].address == address) {
        *path = g.device_paths[i];
        *paired = g.devices[i].paired;
        return true;
      }
    }
    return false;
  };
  int cause = ListKnownDevices();
  if (cause == 0 && !find() && StartDiscovery() == 0) {
    RunBusUntil(find, NowUs() + static_cast<uint64_t>(search_ms) * 1000);
  }
  EndInquiry();
  if (cause != 0) return cause;
  return find() ? 0 : kBtOutOfRange;
}

// Asks bluetoothd for the connection and runs the bus until it is handed
// over and the call has returned, or the deadline passes.
int AwaitConnection(const std::string& device_path, uint64_t deadline_us, int* fd) {
  ClearPending();
  g.pending.owner = ServiceOwner();
  if (g.pending.owner.empty()) return kBtNoService;
  g.pending.active = true;
  g.pending.device_path = device_path;
  sd_bus_message* call = nullptr;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_message_new_method_call(g.bus, &call, kService, device_path.c_str(),
                                         kDeviceInterface, "ConnectProfile");
  if (r >= 0) r = sd_bus_message_append(call, "s", kSerialPortUuid);
  if (r >= 0) {
    uint64_t now = NowUs();
    r = sd_bus_call_async(g.bus, &slot, call, OnConnectReply, nullptr,
                          deadline_us > now ? deadline_us - now : 1);
  }
  sd_bus_message_unref(call);
  if (r < 0) {
    ClearPending();
    return kBtNoService;
  }
  const Pending& p = g.pending;
  r = RunBusUntil([] { return g.pending.replied; }, deadline_us);
  // bluetoothd hands the socket over before it answers; allow a late one a
  // moment.
  if (p.replied && p.error == 0 && p.fd < 0) {
    r = RunBusUntil([] { return g.pending.fd >= 0; },
                    std::min(deadline_us, NowUs() + kLateHandOverUs));
  }
  sd_bus_slot_unref(slot);  // a reply still due is dropped
  int cause = p.replied ? p.error : 0;
  if (cause == 0 && p.fd < 0) cause = r == -ETIMEDOUT || r == 0 ? ETIMEDOUT : kBtNoService;
  if (cause == 0) {
    *fd = g.pending.fd;
    g.pending.fd = -1;
  }
  ClearPending();
  return cause;
}

}  // namespace

bool BluezRunning() {
  if (OpenBus() < 0) return false;
  if (NameHasOwner() || NameActivatable()) return true;
  if (sd_bus_is_open(g.bus) > 0) return false;
  // The bus went away under us: try a fresh connection once.
  BluezCloseBus();
  return OpenBus() >= 0 && NameHasOwner();
}

int BluezBeginInquiry() {
  int cause = ListKnownDevices();
  if (cause != 0) return cause;
  StartDiscovery();
  g.changed = false;
  return 0;
}

bool BluezPollInquiry() {
  if (!g.bus) return false;
  if (Drain() < 0) g.discovering = false;
  bool changed = g.changed;
  g.changed = false;
  return changed;
}

const std::vector<BluezDevice>& BluezInquiryDevices() {
  return g.devices;
}

void BluezEndInquiry() {
  EndInquiry();
}

int BluezConnectSerialPort(uint64_t address, int search_ms, int timeout_ms, int* fd) {
  *fd = -1;
  const uint64_t deadline = NowUs() + static_cast<uint64_t>(timeout_ms) * 1000;
  if (OpenBus() < 0) return kBtNoService;
  std::string path;
  bool paired = false;
  int cause = FindDevicePath(address, search_ms, &path, &paired);
  if (cause == 0) cause = RegisterProfile();
  if (cause == 0) cause = AwaitConnection(path, deadline, fd);
  // Without pairing bluetoothd has not read the device's services, so it
  // cannot find the serial port either.
  if (cause == kBtNoSerialPort && !paired) cause = kBtNotPaired;
  if (cause == 0) {
    int flags = fcntl(*fd, F_GETFL);
    if (flags >= 0) fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return cause;
}

void BluezCloseBus() {
  ClearPending();
  DropInquiryMatches();
  g.profile_object = sd_bus_slot_unref(g.profile_object);
  g.discovering = false;
  if (g.bus) g.bus = sd_bus_close_unref(g.bus);
}
