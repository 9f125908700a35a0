#include "gateway/discovery.h"

#include <cmath>
#include <cstdint>

#include "gateway/values.h"
#include "platform/sys/build_info.h"

namespace {

using Json = nlohmann::ordered_json;

// Home Assistant keeps at most this many characters of a state or a text.
constexpr size_t kMaxStateLength = 255;
constexpr char kTruncate[] = "{{ value[:255] }}";
// What ParseCommand takes for a date-time: a date, a time, or both.
constexpr char kIsoPattern[] =
    "^(\\d{4}-\\d{2}-\\d{2}([T "
    "]\\d{2}:\\d{2}(:\\d{2}([.,]\\d+)?)?)?|\\d{2}:\\d{2}(:\\d{2}([.,]\\d+)?)?)$";
constexpr size_t kIsoMaxLength = 32;

struct Builder {
  const DeviceTopics& topics;
  std::vector<DiscoveryEntity> entities;

  Json& Add(const std::string& component, const char* platform, const std::string& key,
            const std::string& name) {
    Json config;
    config["platform"] = platform;
    config["unique_id"] = UniqueId(topics, key);
    config["name"] = name;
    entities.push_back(DiscoveryEntity{component, platform, std::move(config)});
    return entities.back().config;
  }

  // An entity of one control, with its state and attributes topics.
  Json& Control(const ControlRecord& r, const char* platform, bool state, bool command) {
    const std::string key = ControlKey(r.id);
    Json& c = Add("c" + key, platform, key, ControlTitle(r));
    if (state) c["state_topic"] = KeyTopic(topics, key, kLeafState);
    if (command) c["command_topic"] = KeyTopic(topics, key, kLeafSet);
    c["json_attributes_topic"] = KeyTopic(topics, key, kLeafAttributes);
    return c;
  }

  void Sensor(const ControlRecord& r, bool textual) {
    Json& c = Control(r, "sensor", true, false);
    if (textual) c["value_template"] = kTruncate;
  }

  void Event(const ControlRecord& r, const char* type) {
    const std::string key = ControlKey(r.id);
    Json& c = Add("c" + key, "event", key, ControlTitle(r));
    c["state_topic"] = KeyTopic(topics, key, kLeafEvent);
    c["event_types"] = Json::array({type});
    c["json_attributes_topic"] = KeyTopic(topics, key, kLeafAttributes);
  }

  void Number(const ControlRecord& r) {
    std::string unit = FormatUnit(r.format);
    if (!(r.flags & CF_EDITABLE)) {
      Json& c = Control(r, "sensor", true, false);
      if (!unit.empty()) c["unit_of_measurement"] = unit;
      c["state_class"] = "measurement";
      return;
    }
    Json& c = Control(r, "number", true, true);
    c["min"] = ScaledValue(r.flags & CF_MINIMUM ? r.minimum : INT32_MIN, r.scale);
    c["max"] = ScaledValue(r.flags & CF_MAXIMUM ? r.maximum : INT32_MAX, r.scale);
    c["step"] = std::pow(10.0, r.scale);
    c["mode"] = "box";
    if (!unit.empty()) c["unit_of_measurement"] = unit;
  }

  void Text(const ControlRecord& r) {
    if (!(r.flags & CF_EDITABLE)) return Sensor(r, true);
    Json& c = Control(r, "text", true, true);
    size_t room = r.flags & CF_WIDE ? r.size_limit / 2 : r.size_limit;
    c["min"] = 0;
    c["max"] = std::min(room > 0 ? room - 1 : 0, kMaxStateLength);
    c["mode"] = r.flags & CF_MASKED ? "password" : "text";
  }

  void DateTimeEntity(const ControlRecord& r) {
    if (!(r.flags & CF_EDITABLE)) return Sensor(r, false);
    Json& c = Control(r, "text", true, true);
    c["min"] = 0;
    c["max"] = kIsoMaxLength;
    c["pattern"] = kIsoPattern;
  }

  void List(const ControlRecord& r) {
    if (r.item_count == 0) return;
    Json& c = Control(r, "select", true, true);
    Json options = Json::array();
    for (uint32_t i = 0; i < r.item_count; ++i) {
      options.push_back(TextToUtf8(MultiTextAt(r.items.c_str(), i)));
    }
    c["options"] = options;
  }

  void Matrix(const ControlRecord& r) {
    if (GetCellWidth(r.flags) == 0) return;
    std::string unit = FormatUnit(r.cell_format);
    for (uint32_t column = 0; column < std::max<uint32_t>(r.columns, 1); ++column) {
      const std::string key = ControlKey(r.id) + "/series/" + std::to_string(column);
      Json& c = Add("m" + ControlKey(r.id) + "_" + std::to_string(column), "sensor", key,
                    SeriesTitle(r, column));
      c["state_topic"] = SeriesTopic(topics, r.id, column, kLeafState);
      c["json_attributes_topic"] = SeriesTopic(topics, r.id, column, kLeafAttributes);
      c["state_class"] = "measurement";
      if (!unit.empty()) c["unit_of_measurement"] = unit;
    }
  }

  void Group(const RadioGroup& group) {
    const std::string key = GroupKey(group.group);
    // A group has no title of its own: it is named by its choices.
    std::string name;
    for (const ControlRecord* box : group.boxes)
      name += (name.empty() ? "" : " / ") + ControlTitle(*box);
    Json& c = Add("g" + std::to_string(group.group), "select", key, name);
    c["state_topic"] = KeyTopic(topics, key, kLeafState);
    c["command_topic"] = KeyTopic(topics, key, kLeafSet);
    Json options = Json::array();
    for (const ControlRecord* box : group.boxes) options.push_back(ControlTitle(*box));
    c["options"] = options;
  }

  void Add(const ControlRecord& r) {
    switch (r.type) {
      case kTypeText:
        return Text(r);
      case kTypeButton:
        Control(r, "button", false, true)["payload_press"] = "PRESS";
        return;
      case kTypeCheckBox: {
        if (r.group != 0) return;  // its group's select
        Json& c = Control(r, "switch", true, true);
        c["payload_on"] = "ON";
        c["payload_off"] = "OFF";
        return;
      }
      case kTypeDateTime:
        return DateTimeEntity(r);
      case kTypeNumber:
        return Number(r);
      case kTypeMatrix:
        return Matrix(r);
      case kTypeList:
        return List(r);
      case kTypeMessage:
        return Event(r, "message");
      case kTypeFiles:
        return Event(r, "files");
      case kTypeBlob: {
        uint32_t kind = (r.flags & CF_DATA_KIND_MASK) >> CF_DATA_KIND_SHIFT;
        if ((r.flags & CF_TEXT_BLOB) || kind == 1) Sensor(r, true);
        return;
      }
      case kTypeImage:
        if (r.flags & CF_CLICKABLE) Control(r, "button", false, true)["payload_press"] = "PRESS";
        return;
      default:  // "Section", "Password", "Unknown"
        return;
    }
  }
};

}  // namespace

std::vector<DiscoveryEntity> DiscoveryEntities(Controls& controls, const DeviceTopics& topics) {
  Builder b{topics, {}};
  const ControlList& list = LiveControlList(controls);
  for (uint32_t i = 0; i < list.count; ++i) b.Add(list.records[i]);
  for (const RadioGroup& group : RadioGroups(list)) b.Group(group);
  return std::move(b.entities);
}

std::string DiscoveryPayload(const DeviceTopics& topics, const DiscoveryDevice& device,
                             const std::vector<DiscoveryEntity>& entities,
                             const std::map<std::string, std::string>& removed) {
  Json dev;
  dev["identifiers"] = Json::array({topics.unique});
  dev["name"] = device.title;
  if (!device.licence.empty()) dev["model"] = device.licence;
  dev["serial_number"] = device.address;
  Json payload;
  payload["device"] = dev;
  payload["origin"] = Json{{"name", "korvathene-gateway"}, {"sw_version", ProgramVersion()}};
  payload["availability"] =
      Json::array({Json{{"topic", device.gateway_status}}, Json{{"topic", topics.availability}}});
  payload["availability_mode"] = "all";
  payload["qos"] = 1;
  Json components = Json::object();
  for (const DiscoveryEntity& e : entities) components[e.component] = e.config;
  for (const auto& [component, platform] : removed) {
    if (!components.contains(component)) components[component] = Json{{"platform", platform}};
  }
  payload["components"] = components;
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool DiscoveredComponents(const std::string& payload, std::map<std::string, std::string>* out) {
  Json parsed = Json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const char* names[] = {"components", "cmps"};
  for (const char* name : names) {
    auto it = parsed.find(name);
    if (it == parsed.end() || !it->is_object()) continue;
    for (auto& [component, config] : it->items()) {
      if (!config.is_object()) continue;
      auto platform = config.find("platform");
      if (platform == config.end()) platform = config.find("p");
      if (platform == config.end() || !platform->is_string()) continue;
      if (config.size() == 1) continue;  // being removed
      (*out)[component] = platform->get<std::string>();
    }
    return true;
  }
  return false;
}
