// The gateway's topics and identifiers.
//
//   PREFIX/gateway/CLIENT/status      "online" / "offline" (the gateway's last will)
//   PREFIX/DEVICE/availability        "online" / "offline"
//   PREFIX/DEVICE/error               refused commands (JSON)
//   PREFIX/DEVICE/KEY/state           the value as a user reads it (retained)
//   PREFIX/DEVICE/KEY/attributes      the raw form (JSON, retained)
//   PREFIX/DEVICE/KEY/set             commands (QoS 1)
//   PREFIX/DEVICE/KEY/event           pop-up messages and received files (JSON)
//   PREFIX/DEVICE/ID/series/N/state   the last row of series N of a matrix
//   PREFIX/DEVICE/ID/series/N/attributes  its rows
//   DISCOVERY/device/UNIQUE/config    Home Assistant's device discovery
//
// KEY is a control id, or "group" and its number for a radio group. Unique
// ids are made of the site (when configured), the device's address and the
// key, so they stay the same across restarts and whatever the device is
// called in the configuration.
#pragma once

#include <cstdint>
#include <string>

struct DeviceTopics {
  std::string base;          // PREFIX/DEVICE
  std::string availability;  // PREFIX/DEVICE/availability
  std::string error;
  std::string commands;   // PREFIX/DEVICE/+/set
  std::string discovery;  // DISCOVERY/device/UNIQUE/config
  std::string unique;     // "kvt_" and the address as an identifier
};

// `site`, when not empty, goes into the unique ids before the address.
DeviceTopics MakeDeviceTopics(const std::string& prefix, const std::string& discovery_prefix,
                              const std::string& slug, const std::string& address,
                              const std::string& site = "");
std::string GatewayStatusTopic(const std::string& prefix, const std::string& client_id);

// The key of a control and of a radio group.
std::string ControlKey(uint32_t id);
std::string GroupKey(uint32_t group);
// PREFIX/DEVICE/KEY/LEAF.
std::string KeyTopic(const DeviceTopics& topics, const std::string& key, const char* leaf);
std::string SeriesTopic(const DeviceTopics& topics, uint32_t id, uint32_t series, const char* leaf);
// The unique id of an entity: the device's, then the key's.
std::string UniqueId(const DeviceTopics& topics, const std::string& key);

// What a command topic names: the key between the base and "/set".
// False when the topic is not one of this device's command topics.
bool CommandKey(const DeviceTopics& topics, const std::string& topic, std::string* key);
// A control id or a group number from a key.
bool ParseControlKey(const std::string& key, uint32_t* id);
bool ParseGroupKey(const std::string& key, uint32_t* group);

inline constexpr char kLeafState[] = "state";
inline constexpr char kLeafAttributes[] = "attributes";
inline constexpr char kLeafSet[] = "set";
inline constexpr char kLeafEvent[] = "event";
inline constexpr char kPayloadOnline[] = "online";
inline constexpr char kPayloadOffline[] = "offline";
