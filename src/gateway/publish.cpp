// Publications: every retained topic once per change, waiting (and
// coalesced, the newest payload replacing the one before) while the broker
// is behind, and all of them again on a new broker connection.
#include "gateway/gateway_internal.h"
#include "platform/service/service.h"
#include "resources/texts_gateway.h"

namespace {

bool BrokerTakesMore(const Gateway& g) {
  return g.broker_up && MqttOutstanding(g.mqtt) < kMaxOutstanding;
}

// Hands the slot's wanted payload to the client.
// States go at the configured QoS; availability and discovery, rare and
// each needed whole, at QoS 1.
void Send(Gateway& g, const std::string& topic, Slot& slot) {
  int qos = slot.per_list ? g.config.state_qos : 1;
  int rc = MqttPublish(g.mqtt, topic, slot.wanted, qos, true);
  if (rc == kMqttTooLarge) Log(LogLevel::kWarning, FillUtf8(kTextLogTooLarge, {topic}));
  // Also when the connection just went: the next one publishes every slot.
  slot.published = slot.wanted;
  slot.has_published = true;
}

void Wait(Gateway& g, Device& d, const std::string& topic, Slot& slot) {
  if (slot.pending) return;
  slot.pending = true;
  d.waiting.push_back(topic);
  g.drain_wanted = true;
}

// Sends a device's waiting topics while the broker takes more; false when
// it stopped because the broker is behind.
bool DrainDevice(Gateway& g, Device& d) {
  while (!d.waiting.empty()) {
    if (!BrokerTakesMore(g)) return false;
    std::string topic = std::move(d.waiting.front());
    d.waiting.pop_front();
    auto it = d.slots.find(topic);
    if (it == d.slots.end()) continue;
    Slot& slot = it->second;
    slot.pending = false;
    if (slot.has_published && slot.published == slot.wanted && g.broker_up) continue;
    Send(g, topic, slot);
  }
  return true;
}

}  // namespace

void Publish(Gateway& g, Device& d, const std::string& topic, const std::string& payload,
             bool per_list) {
  Slot& slot = d.slots[topic];
  slot.per_list = per_list;
  slot.generation = d.generation;
  if (slot.pending) {
    slot.wanted = payload;
    return;
  }
  if (slot.has_published && slot.published == payload) return;
  slot.wanted = payload;
  if (BrokerTakesMore(g) && d.waiting.empty()) {
    Send(g, topic, slot);
  } else {
    Wait(g, d, topic, slot);
  }
}

void PublishEvent(Gateway& g, const std::string& topic, const std::string& payload) {
  if (!g.broker_up) return;
  (void)MqttPublish(g.mqtt, topic, payload, 1, false);
}

void DrainWaiting(Gateway& g) {
  const size_t n = g.devices.size();
  for (size_t k = 0; k < n; ++k) {
    Device& d = *g.devices[(g.drain_next + k) % n];
    if (!DrainDevice(g, d)) {
      // Next time this device goes first, so that none waits behind the rest.
      g.drain_next = (g.drain_next + k) % n;
      g.drain_wanted = true;
      return;
    }
  }
  g.drain_wanted = false;
}

void RepublishAll(Gateway& g) {
  for (auto& device : g.devices) {
    Device& d = *device;
    for (auto& [topic, slot] : d.slots) {
      if (!slot.has_published) continue;
      slot.has_published = false;
      slot.wanted = slot.published;
      Wait(g, d, topic, slot);
    }
  }
  DrainWaiting(g);
}

void ClearStaleTopics(Gateway& g, Device& d) {
  std::vector<std::string> stale;
  for (auto& [topic, slot] : d.slots) {
    if (slot.per_list && slot.generation != d.generation) stale.push_back(topic);
  }
  for (const std::string& topic : stale) {
    d.slots.erase(topic);
    // An empty retained message removes the topic's retained one.
    if (g.broker_up) (void)MqttPublish(g.mqtt, topic, "", 1, true);
  }
  // Waiting entries of erased slots are skipped when the queue drains.
}

void ClearDeviceTopics(Gateway& g, Device& d) {
  if (g.broker_up) {
    for (auto& [topic, slot] : d.slots) (void)MqttPublish(g.mqtt, topic, "", 1, true);
  }
  d.slots.clear();
  d.waiting.clear();
}
