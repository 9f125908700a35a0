// What the client reads of bluetoothd over the bus, for every Bluetooth path
// through it: adapter and device properties, the managed objects one at a
// time, the causes its errors stand for, whether it is on the bus at all,
// and the first usable adapter. Bus thread only (bus_thread.h).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/io/bus_thread.h"

inline constexpr char kBluezService[] = "org.bluez";
inline constexpr char kAdapterInterface[] = "org.bluez.Adapter1";
inline constexpr char kDeviceInterface[] = "org.bluez.Device1";
// The bound of every call to the bus or to bluetoothd, except a connect (it
// may wait for the user to type a PIN).
constexpr uint64_t kBluezCallTimeoutUs = 5'000'000;

// The properties read of an adapter or a device; has_* says which were there.
struct BluezProps {
  bool has_address = false, has_alias = false, has_name = false, has_paired = false;
  bool has_uuids = false;
  std::string address, alias, name, adapter, power_state;
  bool paired = false;
  bool powered = false;
  std::vector<std::string> uuids;
};

struct BluezObject {
  std::string path;
  bool is_adapter = false;
  bool is_device = false;
  BluezProps props;
};

// Reads an a{sv} of properties at the message's read position into *p.
int ReadBluezProps(sd_bus_message* m, BluezProps* p);
// Reads the a{sa{sv}} of one object's interfaces (adapter and device ones).
int ReadBluezInterfaces(sd_bus_message* m, BluezObject* object);
// Hands each adapter and device of a GetManagedObjects reply to `take`, one
// at a time, from the start of the reply (it may be read again). 0, or the
// error of a reply that does not read.
int ForEachBluezObject(sd_bus_message* reply, const std::function<void(BluezObject&)>& take);

// The cause (bluetooth.h) an error answer of the bus or bluetoothd stands
// for: kBtNoAnswer for a call without answer in time.
int BluezCause(sd_bus_message* reply);
int BluezCause(const sd_bus_error* error);

// Asks the bus whether bluetoothd is there: it holds its name, or the bus
// starts it on demand. `answer` gets 0, or kBtNoService with `absent` set
// when it is not there, or the cause of a bus that does not answer.
void AskBluezPresent(sd_bus* bus, BusCall* call,
                     std::function<void(int cause, bool absent)> answer);
// Asks for the managed objects: `answer` gets the reply, or the cause when
// there is none.
void AskBluezObjects(sd_bus* bus, BusCall* call,
                     std::function<void(int cause, sd_bus_message* reply)> answer);

// The path of the first powered adapter among them, or why there is none
// (kBtNoAdapter, kBtAdapterOff, kBtBlocked).
int ChooseBluezAdapter(const std::vector<BluezObject>& adapters, std::string* path);
// The adapters of a GetManagedObjects reply, in path order.
int ReadBluezAdapters(sd_bus_message* reply, std::vector<BluezObject>* adapters);
