// Home Assistant's MQTT discovery for one device: one payload under
// DISCOVERY/device/UNIQUE/config that names the device and every entity its
// controls make, each tied to the gateway's and the device's availability.
//
//   Number         number (min, max, step, unit); read-only: sensor
//   Check Box      switch; the boxes of a radio group: one select
//   Button         button
//   list kinds     select
//   Text           text (password mode when masked); read-only: sensor
//   Date Time      text with an ISO 8601 pattern (the MQTT integration has no
//                  date-time entity); read-only: sensor
//   matrices       a sensor per series: the newest row, the rows as attributes
//   Message        event "message"
//   Files          event "files" (the saved path)
//   Blob           sensor when it holds text
//   Image          button when clickable
//   Section, Password, Unknown: none
//
// Entities that are gone are removed by naming them once with their platform
// alone, as Home Assistant asks.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway/topics.h"
#include "model/controls.h"

struct DiscoveryEntity {
  std::string component;  // its key under "cmps"
  std::string platform;
  nlohmann::ordered_json config;
};

// What the device tells about itself.
struct DiscoveryDevice {
  std::string title;    // the panel title
  std::string licence;  // the licence text (its first line)
  std::string address;
  std::string gateway_status;  // the gateway's availability topic
};

// The entities of the live control list. Caller holds the control lock.
std::vector<DiscoveryEntity> DiscoveryEntities(Controls& controls, const DeviceTopics& topics)
    REQUIRES(controls.lock);

// The whole payload; `removed` maps components published before and gone
// now to their platforms.
std::string DiscoveryPayload(const DeviceTopics& topics, const DiscoveryDevice& device,
                             const std::vector<DiscoveryEntity>& entities,
                             const std::map<std::string, std::string>& removed);

// The components of a payload read back from the broker, with their
// platforms; those named by their platform alone (being removed) are left
// out. False when the payload is not a device discovery payload.
bool DiscoveredComponents(const std::string& payload,
                          std::map<std::string, std::string>* components);
