#include "gateway/topics.h"

#include <cctype>

#include "gateway/config.h"

namespace {

constexpr char kGroupPrefix[] = "group";

bool ParseDecimal(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

DeviceTopics MakeDeviceTopics(const std::string& prefix, const std::string& discovery_prefix,
                              const std::string& slug, const std::string& address,
                              const std::string& site) {
  DeviceTopics t;
  t.base = prefix + "/" + slug;
  t.availability = t.base + "/availability";
  t.error = t.base + "/error";
  t.commands = t.base + "/+/" + kLeafSet;
  t.unique = "kvt_" + (site.empty() ? "" : Slug(site) + "_") + Slug(address);
  t.discovery = discovery_prefix + "/device/" + t.unique + "/config";
  return t;
}

std::string GatewayStatusTopic(const std::string& prefix, const std::string& client_id) {
  return prefix + "/gateway/" + Slug(client_id) + "/status";
}

std::string ControlKey(uint32_t id) {
  return std::to_string(id);
}

std::string GroupKey(uint32_t group) {
  return kGroupPrefix + std::to_string(group);
}

std::string KeyTopic(const DeviceTopics& topics, const std::string& key, const char* leaf) {
  return topics.base + "/" + key + "/" + leaf;
}

std::string SeriesTopic(const DeviceTopics& topics, uint32_t id, uint32_t series,
                        const char* leaf) {
  return topics.base + "/" + ControlKey(id) + "/series/" + std::to_string(series) + "/" + leaf;
}

std::string UniqueId(const DeviceTopics& topics, const std::string& key) {
  std::string id = topics.unique + "_";
  for (char c : key) id += c == '/' ? '_' : c;
  return id;
}

bool CommandKey(const DeviceTopics& topics, const std::string& topic, std::string* key) {
  const std::string tail = std::string("/") + kLeafSet;
  if (topic.size() <= topics.base.size() + 1 + tail.size()) return false;
  if (topic.compare(0, topics.base.size(), topics.base) != 0 || topic[topics.base.size()] != '/') {
    return false;
  }
  if (topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) return false;
  *key = topic.substr(topics.base.size() + 1, topic.size() - topics.base.size() - 1 - tail.size());
  return key->find('/') == std::string::npos;
}

bool ParseControlKey(const std::string& key, uint32_t* id) {
  return ParseDecimal(key, id);
}

bool ParseGroupKey(const std::string& key, uint32_t* group) {
  const std::string prefix = kGroupPrefix;
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  return ParseDecimal(key.substr(prefix.size()), group) && *group != 0;
}
