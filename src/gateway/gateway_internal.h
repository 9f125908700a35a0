// The gateway's own state, shared by its parts: the devices with their
// sessions and publications (bridge.cpp, publish.cpp) and the process that
// keeps them (gateway.cpp). Everything here belongs to the gateway thread,
// except what is marked otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/config.h"
#include "gateway/discovery.h"
#include "gateway/topics.h"
#include "gateway/values.h"
#include "platform/mqtt/mqtt.h"
#include "platform/sys/locks.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"

// Publishes handed to the MQTT client and not yet gone, above which states
// wait, each control's newest replacing the one before (a device that
// outpaces the broker is coalesced).
constexpr int kMaxOutstanding = 1000;

// One retained topic as last published and as wanted now.
struct Slot {
  std::string published;
  std::string wanted;
  bool has_published = false;
  bool pending = false;  // waits in the device's queue
  bool per_list = true;  // belongs to the control list (cleared when the control is gone)
  uint32_t generation = 0;
};

struct Device {
  GatewayDevice config;
  DeviceTopics topics;
  Hwnd window = kNoWindow;          // connect results and the retry timer
  Hwnd session_window = kNoWindow;  // this connection's receiver events and keep-alive
  std::shared_ptr<Session> session;
  std::shared_ptr<ByteStream> stream;
  uint64_t connect_serial = 0;  // results of older connects are dropped
  bool connecting = false;
  bool ready = false;  // the control list came: online, commands taken
  int failures = 0;    // connects and sessions in a row that came to nothing
  std::unordered_map<std::string, Slot> slots;  // by topic
  std::deque<std::string> waiting;              // topics with a pending slot, in order
  uint32_t generation = 0;                      // counts the control lists
  // Discovery components known on the broker (published, or read back) and
  // those of the current list, each with its platform.
  std::map<std::string, std::string> discovered;
  std::map<std::string, std::string> components;
  bool discovery_due = false;
  uint32_t files_serial = 0;
  std::vector<uint32_t> arrived;  // scratch for TakeValueReceived
};

// Hands results of other threads to the gateway thread while it runs: a
// thread posts only while the gate is open, under its mutex, so that once
// the gateway has closed it no thread touches the toolkit again.
struct Gate {
  Mutex mutex{LockRank::kWorker};
  bool open GUARDED_BY(mutex) = true;
};
bool PostThroughGate(Gate& gate, Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam);

// What libmosquitto's thread hands over.
struct Inbound {
  enum Kind : uint8_t { kConnected, kDisconnected, kMessage } kind = kMessage;
  int code = 0;
  std::string why;
  MqttMessage message;
};

struct Gateway {
  std::string config_path;
  GatewayConfig config;
  MqttClient* mqtt = nullptr;
  Hwnd window = kNoWindow;
  std::vector<std::unique_ptr<Device>> devices;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::string status_topic;
  bool broker_up = false;
  bool stopping = false;
  std::string last_broker_problem;
  Worker* bluetooth = nullptr;  // Bluetooth connects, one at a time
  std::minstd_rand random{std::random_device{}()};
  size_t drain_next = 0;

  // Filled by libmosquitto's thread.
  Mutex inbound_mutex{LockRank::kLeaf};
  std::deque<Inbound> inbound GUARDED_BY(inbound_mutex);
  bool inbound_posted GUARDED_BY(inbound_mutex) = false;
  uint64_t inbound_dropped GUARDED_BY(inbound_mutex) = 0;
  std::atomic<bool> drain_wanted{false};
  std::atomic<bool> drain_posted{false};
};

// Posted to the gateway's window.
constexpr uint32_t kMsgInbound = kMsgUser + 1;
constexpr uint32_t kMsgDrain = kMsgUser + 2;
constexpr uint32_t kMsgSignal = kMsgUser + 3;
// Posted to a device's window: a connect's result (wparam its serial,
// lparam the descriptor or the negated error).
constexpr uint32_t kMsgConnected = kMsgUser + 4;

// ---- publish.cpp ----

// Publishes a retained topic of the device when its payload changed; it
// waits (and is coalesced) while the broker is behind or away.
void Publish(Gateway& g, Device& d, const std::string& topic, const std::string& payload,
             bool per_list = true);
// Publishes at once, bypassing the wait, not retained (events, errors).
void PublishEvent(Gateway& g, const std::string& topic, const std::string& payload);
// Hands waiting topics over while the broker keeps up, devices in turn.
void DrainWaiting(Gateway& g);
// Every retained topic again (a new broker connection: the broker may have
// lost them).
void RepublishAll(Gateway& g);
// Removes the control list's topics that the current list does not have.
void ClearStaleTopics(Gateway& g, Device& d);
// Removes every retained topic of the device from the broker (it leaves the
// configuration).
void ClearDeviceTopics(Gateway& g, Device& d);

// ---- bridge.cpp ----

// The reaction to the session's receiver event; false when the session is
// over (the caller ends it), with *why saying so.
bool OnReceiverEvent(Gateway& g, Device& d, const char** why, bool* send_disconnect);
// A command on one of the device's command topics.
void OnCommand(Gateway& g, Device& d, const std::string& key, const MqttMessage& message);
// Discovery read back from the broker.
void OnDiscoveryReadBack(Gateway& g, Device& d, const std::string& payload);
// Publishes the discovery payload when it is due.
void PublishDiscoveryIfDue(Gateway& g, Device& d);
void PublishAvailability(Gateway& g, Device& d);
