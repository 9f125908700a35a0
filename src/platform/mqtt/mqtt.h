// MQTT through libmosquitto: one client connection to a broker, kept up by a
// network thread of its own. That thread connects (name lookup and connect
// block there, never the caller), reconnects with a growing delay and jitter
// after a loss, and runs the protocol. Publishes, subscriptions and stop may
// come from any thread. MQTT 3.1.1 and 5, plain TCP or TLS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class MqttProtocol : uint8_t { kV311, kV5 };

struct MqttOptions {
  std::string host = "localhost";
  int port = 1883;
  MqttProtocol protocol = MqttProtocol::kV5;
  std::string client_id;
  // A session the broker keeps between connections would deliver commands
  // published while this client was away; a clean one never does.
  bool clean_session = true;
  std::string user;
  std::string password;  // never logged
  // TLS: on when `tls` is set or a CA is named. Without a CA the system's
  // certificates are used; the broker's name is always verified.
  bool tls = false;
  std::string ca_file;
  std::string ca_path;
  std::string cert_file;
  std::string key_file;
  int keep_alive_s = 30;
  // The last will: published by the broker when this client goes without a
  // clean disconnect.
  std::string will_topic;
  std::string will_payload;
  bool will_retain = true;
  int will_qos = 1;
  // Between connection attempts: from the first delay, doubled each time up
  // to the last, each drawn between half and all of it.
  int reconnect_first_ms = 500;
  int reconnect_last_ms = 30000;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

// Called on the network thread, one at a time; they must not block.
struct MqttHandlers {
  // A connection attempt ended: code 0 connected, else why not in `why`.
  std::function<void(int code, const std::string& why)> connected;
  // An established connection was lost or closed.
  std::function<void()> disconnected;
  std::function<void(MqttMessage&& message)> message;
  // A publish has left (QoS 0) or been acknowledged (QoS 1).
  std::function<void()> published;
  // What the library says about itself (for debugging only).
  std::function<void(const char* text)> log;
};

struct MqttClient;

// Makes a client; nullptr with *error saying why (a TLS file that cannot be
// used, options the library refuses). Nothing connects yet.
MqttClient* MqttCreate(const MqttOptions& options, MqttHandlers handlers, std::string* error);
// Starts the network thread: it connects and keeps the connection up.
bool MqttStart(MqttClient* client);
// Result codes (0 is success).
enum : int {
  kMqttOk = 0,
  kMqttNoConnection = 1,  // not connected now; nothing was queued
  kMqttTooLarge = 2,
  kMqttFailed = 3,
};
// Queues a publish or a subscription; kMqttNoConnection while not connected.
int MqttPublish(MqttClient* client, const std::string& topic, std::string_view payload, int qos,
                bool retain);
// Subscribes; with `skip_retained` (MQTT 5) the broker sends no retained
// messages for it (3.1.1 has no such option: callers also check the flag).
int MqttSubscribe(MqttClient* client, const std::string& pattern, int qos, bool skip_retained);
int MqttUnsubscribe(MqttClient* client, const std::string& pattern);
bool MqttConnected(const MqttClient* client);
// Publishes handed over and not yet left or acknowledged.
int MqttOutstanding(const MqttClient* client);
// Waits up to timeout_ms for what is outstanding to go, then disconnects
// cleanly (no last will) and ends the network thread. False when the thread
// did not end in time (it is left blocked in a connect and the client must
// not be destroyed).
bool MqttStop(MqttClient* client, int timeout_ms);
void MqttDestroy(MqttClient* client);

// A broker's refusal (a CONNACK reason) or a library code (negative) in
// plain words.
std::string MqttErrorText(int code);
// The library's version ("2.0.11").
std::string MqttLibraryVersion();
