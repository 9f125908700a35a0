#include "platform/mqtt/mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <random>
#include <thread>

#include "platform/sys/locks.h"

struct MqttClient {
  MqttOptions options;
  MqttHandlers handlers;
  mosquitto* mosq = nullptr;
  std::thread thread;
  std::atomic<bool> connected{false};
  std::atomic<int> outstanding{0};
  std::atomic<bool> stopping{false};

  // Wakes a thread sleeping between attempts, and tells when the thread ended.
  Mutex mutex{LockRank::kLeaf};
  std::condition_variable_any wake;
  bool finished GUARDED_BY(mutex) = false;
};

namespace {

// The library is set up once for the process and never torn down: a network
// thread left blocked in a connect at exit may still be using it.
void InitLibraryOnce() {
  static const bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

int ProtocolVersion(MqttProtocol protocol) {
  return protocol == MqttProtocol::kV5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311;
}

MqttClient* ClientOf(void* object) {
  return static_cast<MqttClient*>(object);
}

void OnConnect(mosquitto*, void* object, int reason, int, const mosquitto_property*) {
  MqttClient* client = ClientOf(object);
  if (reason == 0) {
    // What was outstanding on the last connection is resent or dropped by
    // the library without telling: count afresh.
    client->outstanding = 0;
    client->connected = true;
  }
  if (client->handlers.connected) {
    client->handlers.connected(reason, reason == 0 ? std::string() : MqttErrorText(reason));
  }
}

void OnDisconnect(mosquitto*, void* object, int, const mosquitto_property*) {
  MqttClient* client = ClientOf(object);
  bool was = client->connected.exchange(false);
  if (was && client->handlers.disconnected) client->handlers.disconnected();
}

void OnMessage(mosquitto*, void* object, const mosquitto_message* message,
               const mosquitto_property*) {
  MqttClient* client = ClientOf(object);
  if (!client->handlers.message || !message->topic) return;
  MqttMessage out;
  out.topic = message->topic;
  if (message->payloadlen > 0 && message->payload) {
    out.payload.assign(static_cast<const char*>(message->payload),
                       static_cast<size_t>(message->payloadlen));
  }
  out.qos = message->qos;
  out.retain = message->retain;
  client->handlers.message(std::move(out));
}

void OnPublish(mosquitto*, void* object, int, int, const mosquitto_property*) {
  MqttClient* client = ClientOf(object);
  int now = client->outstanding.load();
  while (now > 0 && !client->outstanding.compare_exchange_weak(now, now - 1)) {
  }
  if (client->handlers.published) client->handlers.published();
}

void OnLog(mosquitto*, void* object, int, const char* text) {
  MqttClient* client = ClientOf(object);
  if (client->handlers.log) client->handlers.log(text);
}

int MapResult(int rc) {
  switch (rc) {
    case MOSQ_ERR_SUCCESS:
      return kMqttOk;
    case MOSQ_ERR_NO_CONN:
      return kMqttNoConnection;
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
      return kMqttTooLarge;
    default:
      return kMqttFailed;
  }
}

// Sleeps up to `ms`, or until stop is asked. False when stopping.
bool Pause(MqttClient* client, int ms) {
  MutexHold hold(client->mutex);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!client->stopping && std::chrono::steady_clock::now() < until) {
    client->wake.wait_until(client->mutex, until);
  }
  return !client->stopping;
}

// The network thread: connect, run, and after a loss wait and connect again.
void RunNetwork(MqttClient* client) {
  std::minstd_rand random(std::random_device{}());
  const MqttOptions& o = client->options;
  int delay = std::max(1, o.reconnect_first_ms);
  bool first = true;
  while (!client->stopping) {
    int rc = first ? mosquitto_connect_bind_v5(client->mosq, o.host.c_str(), o.port, o.keep_alive_s,
                                               nullptr, nullptr)
                   : mosquitto_reconnect(client->mosq);
    if (rc == MOSQ_ERR_SUCCESS) {
      first = false;
      // Runs until the connection is lost or closed; a CONNACK that refuses
      // ends it too.
      while (!client->stopping && rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop(client->mosq, 1000, 1);
      if (client->connected.exchange(false) && client->handlers.disconnected) {
        client->handlers.disconnected();
      }
      if (client->stopping) break;
      delay = std::max(1, o.reconnect_first_ms);
    } else if (client->handlers.connected) {
      int error = errno;
      client->handlers.connected(-rc,
                                 rc == MOSQ_ERR_ERRNO ? std::strerror(error) : MqttErrorText(-rc));
    }
    std::uniform_int_distribution<int> draw(delay / 2, delay);
    if (!Pause(client, draw(random))) break;
    delay = std::min(delay * 2, std::max(delay, o.reconnect_last_ms));
  }
  MutexHold hold(client->mutex);
  client->finished = true;
  client->wake.notify_all();
}

bool Configure(MqttClient* client, std::string* error) {
  const MqttOptions& o = client->options;
  mosquitto* m = client->mosq;
  mosquitto_threaded_set(m, true);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, ProtocolVersion(o.protocol));
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  if (!o.user.empty()) {
    int rc = mosquitto_username_pw_set(m, o.user.c_str(),
                                       o.password.empty() ? nullptr : o.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = "user name: " + MqttErrorText(-rc);
      return false;
    }
  }
  if (o.tls || !o.ca_file.empty() || !o.ca_path.empty()) {
    const char* ca_file = o.ca_file.empty() ? nullptr : o.ca_file.c_str();
    const char* ca_path = o.ca_path.empty() ? nullptr : o.ca_path.c_str();
    if (!ca_file && !ca_path) ca_path = "/etc/ssl/certs";
    int rc =
        mosquitto_tls_set(m, ca_file, ca_path, o.cert_file.empty() ? nullptr : o.cert_file.c_str(),
                          o.key_file.empty() ? nullptr : o.key_file.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = "TLS: " + MqttErrorText(-rc);
      return false;
    }
  }
  if (!o.will_topic.empty()) {
    int rc = mosquitto_will_set_v5(m, o.will_topic.c_str(), static_cast<int>(o.will_payload.size()),
                                   o.will_payload.data(), o.will_qos, o.will_retain, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = "last will: " + MqttErrorText(-rc);
      return false;
    }
  }
  mosquitto_connect_v5_callback_set(m, OnConnect);
  mosquitto_disconnect_v5_callback_set(m, OnDisconnect);
  mosquitto_message_v5_callback_set(m, OnMessage);
  mosquitto_publish_v5_callback_set(m, OnPublish);
  mosquitto_log_callback_set(m, OnLog);
  return true;
}

}  // namespace

MqttClient* MqttCreate(const MqttOptions& options, MqttHandlers handlers, std::string* error) {
  InitLibraryOnce();
  auto* client = new MqttClient;
  client->options = options;
  client->handlers = std::move(handlers);
  const char* id = options.client_id.empty() ? nullptr : options.client_id.c_str();
  client->mosq = mosquitto_new(id, options.clean_session, client);
  if (!client->mosq) {
    *error = "the MQTT client cannot be made (client id and session)";
    delete client;
    return nullptr;
  }
  if (!Configure(client, error)) {
    MqttDestroy(client);
    return nullptr;
  }
  return client;
}

bool MqttStart(MqttClient* client) {
  if (client->thread.joinable()) return true;
  client->thread = std::thread(RunNetwork, client);
  return true;
}

int MqttPublish(MqttClient* client, const std::string& topic, std::string_view payload, int qos,
                bool retain) {
  if (!client->connected) return kMqttNoConnection;
  if (payload.size() > static_cast<size_t>(MQTT_MAX_PAYLOAD)) return kMqttTooLarge;
  ++client->outstanding;
  int rc =
      mosquitto_publish_v5(client->mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), qos, retain, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    int now = client->outstanding.load();
    while (now > 0 && !client->outstanding.compare_exchange_weak(now, now - 1)) {
    }
  }
  return MapResult(rc);
}

int MqttSubscribe(MqttClient* client, const std::string& pattern, int qos, bool skip_retained) {
  if (!client->connected) return kMqttNoConnection;
  int options = 0;
  if (skip_retained && client->options.protocol == MqttProtocol::kV5) {
    options = MQTT_SUB_OPT_SEND_RETAIN_NEVER;
  }
  return MapResult(
      mosquitto_subscribe_v5(client->mosq, nullptr, pattern.c_str(), qos, options, nullptr));
}

int MqttUnsubscribe(MqttClient* client, const std::string& pattern) {
  if (!client->connected) return kMqttNoConnection;
  return MapResult(mosquitto_unsubscribe(client->mosq, nullptr, pattern.c_str()));
}

bool MqttConnected(const MqttClient* client) {
  return client->connected;
}

int MqttOutstanding(const MqttClient* client) {
  return client->outstanding;
}

bool MqttStop(MqttClient* client, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // What is handed over goes first, as long as the connection holds.
  while (client->connected && client->outstanding > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  client->stopping = true;
  mosquitto_disconnect_v5(client->mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  bool finished;
  {
    MutexHold hold(client->mutex);
    client->wake.notify_all();
    while (!client->finished && Clock::now() < deadline)
      client->wake.wait_until(client->mutex, deadline);
    finished = client->finished;
  }
  if (client->thread.joinable()) {
    if (finished) {
      client->thread.join();
    } else {
      client->thread.detach();
    }
  }
  return finished;
}

void MqttDestroy(MqttClient* client) {
  if (!client) return;
  if (client->mosq) mosquitto_destroy(client->mosq);
  delete client;
}

std::string MqttErrorText(int code) {
  if (code < 0) return mosquitto_strerror(-code);
  if (code >= 1 && code <= 5) return mosquitto_connack_string(code);
  return mosquitto_reason_string(code);
}

std::string MqttLibraryVersion() {
  int major = 0, minor = 0, revision = 0;
  mosquitto_lib_version(&major, &minor, &revision);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}
