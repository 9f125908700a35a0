#include "platform/io/bluez_objects.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/io/bluetooth.h"

namespace {

constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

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

int ReadStrings(sd_bus_message* m, BluezProps* p) {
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

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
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

// Sends a call to the bus daemon about bluetoothd's name.
int AskBus(sd_bus* bus, BusCall* call, const char* member, bool with_name, BusCall::Answer answer) {
  sd_bus_message* m = nullptr;
  int r = NewBusCall(bus, &m, kBusName, kBusPath, kBusName, member);
  if (r >= 0 && with_name) r = sd_bus_message_append(m, "s", kBluezService);
  if (r >= 0) r = call->Start(bus, m, kBluezCallTimeoutUs, std::move(answer));
  sd_bus_message_unref(m);
  return r;
}

bool Activatable(sd_bus_message* reply) {
  char** names = nullptr;
  if (sd_bus_message_read_strv(reply, &names) < 0) return false;
  bool found = false;
  for (char** name = names; name && *name; ++name) {
    found = found || std::strcmp(*name, kBluezService) == 0;
    free(*name);
  }
  free(names);
  return found;
}

}  // namespace

int ReadBluezProps(sd_bus_message* m, BluezProps* p) {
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

int ReadBluezInterfaces(sd_bus_message* m, BluezObject* object) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* interface = nullptr;
    r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface);
    if (r < 0) return r;
    const std::string name = interface ? interface : "";
    if (name == kAdapterInterface || name == kDeviceInterface) {
      (name == kAdapterInterface ? object->is_adapter : object->is_device) = true;
      r = ReadBluezProps(m, &object->props);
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

int ForEachBluezObject(sd_bus_message* reply, const std::function<void(BluezObject&)>& take) {
  int r = sd_bus_message_rewind(reply, 1);
  if (r >= 0) r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
  while (r >= 0 &&
         (r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
    BluezObject object;
    const char* path = nullptr;
    r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_OBJECT_PATH, &path);
    if (r >= 0) {
      object.path = path ? path : "";
      r = ReadBluezInterfaces(reply, &object);
    }
    if (r >= 0) r = sd_bus_message_exit_container(reply);
    if (r >= 0 && (object.is_adapter || object.is_device)) take(object);
  }
  return r < 0 ? r : 0;
}

int BluezCause(sd_bus_message* reply) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (!error) return 0;
  // The bus makes up NoReply both for a call without answer in time and for
  // the calls of a connection that ended.
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) &&
      sd_bus_is_open(sd_bus_message_get_bus(reply)) <= 0) {
    return kBtNoService;
  }
  return BluezCause(error);
}

int BluezCause(const sd_bus_error* e) {
  const std::string name = e && e->name ? e->name : "";
  const std::string message = e && e->message ? e->message : "";
  if (name.empty()) return kBtNoService;
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
      name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_DISCONNECTED) {
    return kBtNoService;
  }
  if (name == SD_BUS_ERROR_ACCESS_DENIED || name == SD_BUS_ERROR_AUTH_FAILED ||
      name == "org.bluez.Error.NotAuthorized" || name == "org.bluez.Error.NotPermitted") {
    return kBtNotAllowed;
  }
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) return kBtNoAnswer;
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

void AskBluezPresent(sd_bus* bus, BusCall* call,
                     std::function<void(int cause, bool absent)> answer) {
  // Not owned now: maybe the bus starts it at the first call.
  auto activatable = [answer](sd_bus_message* reply) {
    int cause = BluezCause(reply);
    if (cause != 0) {
      answer(cause, false);
    } else if (Activatable(reply)) {
      answer(0, false);
    } else {
      answer(kBtNoService, true);
    }
  };
  auto owned = [bus, call, answer, activatable](sd_bus_message* reply) {
    int cause = BluezCause(reply);
    int has_owner = 0;
    if (cause == 0 && sd_bus_message_read_basic(reply, SD_BUS_TYPE_BOOLEAN, &has_owner) < 0)
      cause = kBtFailed;
    if (cause != 0) {
      answer(cause, false);
    } else if (has_owner) {
      answer(0, false);
    } else if (AskBus(bus, call, "ListActivatableNames", false, activatable) < 0) {
      answer(kBtNoService, false);
    }
  };
  if (AskBus(bus, call, "NameHasOwner", true, owned) < 0) answer(kBtNoService, false);
}

void AskBluezObjects(sd_bus* bus, BusCall* call,
                     std::function<void(int cause, sd_bus_message* reply)> answer) {
  sd_bus_message* m = nullptr;
  int r = NewBusCall(bus, &m, kBluezService, "/", "org.freedesktop.DBus.ObjectManager",
                     "GetManagedObjects");
  if (r >= 0) {
    r = call->Start(bus, m, kBluezCallTimeoutUs, [answer](sd_bus_message* reply) {
      int cause = BluezCause(reply);
      answer(cause, cause == 0 ? reply : nullptr);
    });
  }
  sd_bus_message_unref(m);
  if (r < 0) answer(kBtNoService, nullptr);
}

int ChooseBluezAdapter(const std::vector<BluezObject>& adapters, std::string* path) {
  for (const BluezObject& adapter : adapters) {
    if (adapter.props.powered) {
      *path = adapter.path;
      return 0;
    }
  }
  if (adapters.empty()) return kBtNoAdapter;
  if (adapters.front().props.power_state == "off-blocked" || RfkillBlocksBluetooth())
    return kBtBlocked;
  return kBtAdapterOff;
}

int ReadBluezAdapters(sd_bus_message* reply, std::vector<BluezObject>* adapters) {
  int r = ForEachBluezObject(reply, [adapters](BluezObject& object) {
    if (object.is_adapter) adapters->push_back(std::move(object));
  });
  std::sort(adapters->begin(), adapters->end(),
            [](const BluezObject& a, const BluezObject& b) { return a.path < b.path; });
  return r;
}
