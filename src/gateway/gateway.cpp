// The gateway process: its configuration, the broker connection, the
// devices' connections and their backoff, reloads and the clean stop.
#include "gateway/gateway.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gateway/gateway_internal.h"
#include "platform/io/tcp.h"
#include "platform/service/service.h"
#include "platform/store/store.h"
#include "platform/sys/build_info.h"
#include "platform/sys/folders.h"
#include "platform/sys/thread.h"
#include "platform/sys/utf8.h"
#include "platform/text/codepage.h"
#include "resources/texts_gateway.h"
#include "services/report.h"

namespace {

constexpr uintptr_t kTimerRetry = 1;      // device window: connect again
constexpr uintptr_t kTimerKeepAlive = 2;  // session window
constexpr uintptr_t kTimerHello = 3;      // session window: the panel is due by then
constexpr uintptr_t kTimerWatchdog = 4;   // gateway window
// A device that sends no control panel this long after the hello is taken
// as not answering.
constexpr int kHelloTimeoutS = 30;
// How long the clean stop waits for the devices' disconnects and the
// broker's acknowledgements.
constexpr int kStopFlushMs = 1000;
constexpr int kStopBrokerMs = 3000;
// Messages from the broker waiting for the gateway thread, at most.
constexpr size_t kMaxInbound = 10000;

// Signals that arrived, for the gateway thread (set by the signal thread).
std::atomic<uint32_t> g_signals{0};
std::atomic<Hwnd> g_signal_window{kNoWindow};
// Never freed: the signal thread may use it until the process ends.
Gate* const g_signal_gate = new Gate;

uint32_t SignalBit(int signal) {
  return signal == SIGHUP ? 1u : signal == SIGTERM ? 2u : 4u;
}

std::string StateFolder(const GatewayConfig& c) {
  if (!c.state_dir.empty()) return c.state_dir;
  if (const char* dirs = std::getenv("STATE_DIRECTORY"); dirs && *dirs) {
    std::string first = dirs;
    return first.substr(0, first.find(':'));
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::string(data) + "/korvathene-gateway";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/korvathene-gateway";
}

std::string ReceiveFolder(const GatewayConfig& c) {
  return c.receive_dir.empty() ? StateFolder(c) + "/files" : c.receive_dir;
}

Device* FindDevice(Gateway& g, const std::string& slug) {
  for (auto& d : g.devices) {
    if (d->config.slug == slug) return d.get();
  }
  return nullptr;
}

void UpdateStatus(Gateway& g) {
  size_t online =
      std::count_if(g.devices.begin(), g.devices.end(), [](auto& d) { return d->ready; });
  ServiceNotify("STATUS=" +
                FillUtf8(kTextStatus, {g.broker_up ? "connected" : "not connected",
                                       std::to_string(online), std::to_string(g.devices.size())}));
}

// ---- a device's connection ----

void StartConnect(Gateway& g, Device& d);

// The delay before the next connect: doubling from the first to the last,
// drawn between half and all of it, so that devices lost together do not
// all come back at the same moment.
int RetryDelayMs(Gateway& g, Device& d) {
  int shift = std::min(d.failures, 20);
  int64_t base = static_cast<int64_t>(g.config.reconnect_first_s) * 1000 << shift;
  base = std::min<int64_t>(base, static_cast<int64_t>(g.config.reconnect_last_s) * 1000);
  std::uniform_int_distribution<int64_t> draw(base / 2, base);
  return static_cast<int>(draw(g.random));
}

int ScheduleRetry(Gateway& g, Device& d) {
  int ms = RetryDelayMs(g, d);
  ++d.failures;
  SetTimer(d.window, kTimerRetry, static_cast<uint32_t>(ms));
  return ms;
}

std::string Seconds(int ms) {
  return std::to_string((ms + 500) / 1000);
}

// Ends the connection: the session (with its disconnect when asked and
// possible), its window and timers, and the stream.
void EndConnection(Device& d, bool send_disconnect) {
  if (d.session_window != kNoWindow) DestroyWindow(d.session_window);
  d.session_window = kNoWindow;
  if (d.session && IsConnected(*d.session)) {
    if (!send_disconnect || SendDisconnect(*d.session, true) != kOk) {
      if (IsConnected(*d.session)) (void)SendDisconnect(*d.session, false);
    }
  }
  if (d.stream) CloseStream(*d.stream);
  d.session.reset();
  d.stream.reset();
  d.ready = false;
}

// The session is over: the device goes offline and is connected again later.
void LoseSession(Gateway& g, Device& d, const std::string& why, bool send_disconnect) {
  bool was_ready = d.ready;
  EndConnection(d, send_disconnect);
  PublishAvailability(g, d);
  if (g.stopping) return;
  int ms = ScheduleRetry(g, d);
  Log(was_ready ? LogLevel::kWarning : LogLevel::kInfo,
      FillUtf8(kTextLogOffline, {d.config.name, why, Seconds(ms)}));
  UpdateStatus(g);
}

intptr_t SessionWindowProc(Gateway& g, Device& d, uint32_t message, intptr_t wparam) {
  if (!d.session) return 0;
  if (message == kMsgApp) {
    const char* why = nullptr;
    bool send = false;
    bool was_ready = d.ready;
    if (!OnReceiverEvent(g, d, &why, &send)) {
      LoseSession(g, d, why, send);
    } else if (d.ready != was_ready) {
      KillTimer(d.session_window, kTimerHello);
      UpdateStatus(g);
    }
    return 1;
  }
  if (message != kMsgTimer) return 0;
  if (wparam == kTimerHello) {
    if (!d.ready)
      LoseSession(g, d, FillUtf8(kTextLogNoPanel, {std::to_string(kHelloTimeoutS)}), true);
    return 1;
  }
  if (wparam == kTimerKeepAlive && IsKeepAliveEnabled(*d.session)) {
    int rc = SendKeepAlive(*d.session);
    if (rc != kOk)
      LoseSession(g, d, rc == kKeepAliveUnanswered ? kTextLogNoAnswer : kTextLogSendFailed, false);
  }
  return 1;
}

void OnConnected(Gateway& g, Device& d, intptr_t serial, intptr_t result) {
  if (static_cast<uint64_t>(serial) != d.connect_serial || !d.connecting) {
    if (result >= 0) ::close(static_cast<int>(result));
    return;
  }
  d.connecting = false;
  if (result < 0) {
    int error = static_cast<int>(-result);
    std::string cause = Utf16ToUtf8(DescribeLinkError(error));
    int ms = ScheduleRetry(g, d);
    Log(d.failures == 1 ? LogLevel::kWarning : LogLevel::kInfo,
        FillUtf8(kTextLogConnectFailed,
                 {d.config.name, d.config.address, cause.empty() ? std::strerror(error) : cause,
                  Seconds(ms)}));
    return;
  }
  d.stream = MakeFdStream(static_cast<int>(result));
  d.session = CreateSession();
  SetSessionReceiveFolder(*d.session, ReceiveFolder(g.config) + "/" + d.config.slug);
  Device* device = &d;
  Gateway* gateway = &g;
  d.session_window =
      CreateWindow([gateway, device](Hwnd, uint32_t message, intptr_t wparam, intptr_t) {
        return SessionWindowProc(*gateway, *device, message, wparam);
      });
  if (StartSession(*d.session, d.stream, d.session_window, kMsgApp) != kOk) {
    LoseSession(g, d, kTextLogSendFailed, false);
    return;
  }
  SetTimer(d.session_window, kTimerKeepAlive,
           static_cast<uint32_t>(g.config.device_keep_alive_s) * 1000);
  SetTimer(d.session_window, kTimerHello, kHelloTimeoutS * 1000);
}

// Connects on a thread of its own; the result comes back to the device's
// window, or the descriptor is closed when no one waits for it any more.
void StartConnect(Gateway& g, Device& d) {
  if (g.stopping || d.connecting || d.session) return;
  d.connecting = true;
  uint64_t serial = ++d.connect_serial;
  auto job = [gate = g.gate, window = d.window, serial, link = d.config.link] {
    int fd = -1;
    int error = ConnectLinkAddress(link, &fd);
    intptr_t result = error != 0 ? -static_cast<intptr_t>(error) : fd;
    if (!PostThroughGate(*gate, window, kMsgConnected, static_cast<intptr_t>(serial), result) &&
        fd >= 0) {
      ::close(fd);
    }
  };
  bool started = d.config.link.kind == LinkKind::kBluetooth ? PostWork(g.bluetooth, job)
                                                            : StartDetachedThread(job);
  if (!started) {
    d.connecting = false;
    ScheduleRetry(g, d);
  }
}

intptr_t DeviceWindowProc(Gateway& g, Device& d, uint32_t message, intptr_t wparam,
                          intptr_t lparam) {
  if (message == kMsgConnected) {
    OnConnected(g, d, wparam, lparam);
    return 1;
  }
  if (message == kMsgTimer && wparam == kTimerRetry) {
    KillTimer(d.window, kTimerRetry);
    StartConnect(g, d);
    return 1;
  }
  return 0;
}

void Subscribe(Gateway& g, Device& d) {
  if (!g.broker_up) return;
  (void)MqttSubscribe(g.mqtt, d.topics.commands, 1, true);
  if (g.config.discovery) (void)MqttSubscribe(g.mqtt, d.topics.discovery, 1, false);
}

Device& AddDevice(Gateway& g, const GatewayDevice& config) {
  auto device = std::make_unique<Device>();
  Device& d = *device;
  d.config = config;
  d.topics = MakeDeviceTopics(g.config.topic_prefix, g.config.discovery_prefix, config.slug,
                              config.address, g.config.site);
  Device* raw = &d;
  Gateway* gateway = &g;
  d.window = CreateWindow([gateway, raw](Hwnd, uint32_t message, intptr_t wparam, intptr_t lparam) {
    return DeviceWindowProc(*gateway, *raw, message, wparam, lparam);
  });
  g.devices.push_back(std::move(device));
  PublishAvailability(g, d);
  Subscribe(g, d);
  StartConnect(g, d);
  return d;
}

void RemoveDevice(Gateway& g, Device& d) {
  EndConnection(d, true);
  if (g.broker_up) {
    (void)MqttUnsubscribe(g.mqtt, d.topics.commands);
    if (g.config.discovery) (void)MqttUnsubscribe(g.mqtt, d.topics.discovery);
  }
  ClearDeviceTopics(g, d);
  DestroyWindow(d.window);
}

// ---- the broker ----

void OnBrokerConnected(Gateway& g, int code, const std::string& why) {
  const std::string broker = g.config.broker.host + ":" + std::to_string(g.config.broker.port);
  if (code != 0) {
    // The same problem again and again is said once.
    if (why != g.last_broker_problem)
      Log(LogLevel::kWarning, FillUtf8(kTextLogBrokerRefused, {broker, why}));
    g.last_broker_problem = why;
    return;
  }
  g.last_broker_problem.clear();
  g.broker_up = true;
  Log(LogLevel::kNotice, FillUtf8(kTextLogBrokerUp, {broker}));
  (void)MqttPublish(g.mqtt, g.status_topic, kPayloadOnline, 1, true);
  for (auto& d : g.devices) Subscribe(g, *d);
  RepublishAll(g);
  UpdateStatus(g);
}

void RouteMessage(Gateway& g, const MqttMessage& message) {
  const std::string& prefix = g.config.topic_prefix;
  const std::string& topic = message.topic;
  for (auto& d : g.devices) {
    if (topic == d->topics.discovery) return OnDiscoveryReadBack(g, *d, message.payload);
  }
  if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0) return;
  size_t end = topic.find('/', prefix.size() + 1);
  Device* d = FindDevice(g, topic.substr(prefix.size() + 1, end - prefix.size() - 1));
  std::string key;
  if (d && CommandKey(d->topics, topic, &key)) OnCommand(g, *d, key, message);
}

void TakeInbound(Gateway& g) {
  std::deque<Inbound> batch;
  uint64_t dropped = 0;
  {
    MutexHold hold(g.inbound_mutex);
    batch.swap(g.inbound);
    g.inbound_posted = false;
    std::swap(dropped, g.inbound_dropped);
  }
  if (dropped) Log(LogLevel::kWarning, FillUtf8(kTextLogInboundDropped, {std::to_string(dropped)}));
  for (Inbound& item : batch) {
    if (g.stopping) return;
    switch (item.kind) {
      case Inbound::kConnected:
        OnBrokerConnected(g, item.code, item.why);
        break;
      case Inbound::kDisconnected:
        g.broker_up = false;
        Log(LogLevel::kWarning, FillUtf8(kTextLogBrokerLost, {g.config.broker.host}));
        UpdateStatus(g);
        break;
      case Inbound::kMessage:
        RouteMessage(g, item.message);
        break;
    }
  }
}

// Runs on libmosquitto's thread.
void HandOver(Gateway* g, Inbound item) {
  bool post = false;
  {
    MutexHold hold(g->inbound_mutex);
    if (item.kind == Inbound::kMessage && g->inbound.size() >= kMaxInbound) {
      ++g->inbound_dropped;
      return;
    }
    g->inbound.push_back(std::move(item));
    post = !g->inbound_posted;
    g->inbound_posted = true;
  }
  if (post) PostThroughGate(*g->gate, g->window, kMsgInbound, 0, 0);
}

MqttHandlers BrokerHandlers(Gateway* g) {
  MqttHandlers h;
  h.connected = [g](int code, const std::string& why) {
    Inbound item;
    item.kind = Inbound::kConnected;
    item.code = code;
    item.why = why;
    HandOver(g, std::move(item));
  };
  h.disconnected = [g] {
    Inbound item;
    item.kind = Inbound::kDisconnected;
    HandOver(g, std::move(item));
  };
  h.message = [g](MqttMessage&& message) {
    Inbound item;
    item.message = std::move(message);
    HandOver(g, std::move(item));
  };
  h.published = [g] {
    if (g->drain_wanted && MqttOutstanding(g->mqtt) < kMaxOutstanding / 2 &&
        !g->drain_posted.exchange(true)) {
      if (!PostThroughGate(*g->gate, g->window, kMsgDrain, 0, 0)) g->drain_posted = false;
    }
  };
  h.log = [](const char* text) { Log(LogLevel::kDebug, std::string("libmosquitto: ") + text); };
  return h;
}

// ---- reload and stop ----

bool SameDevice(const GatewayDevice& a, const GatewayDevice& b) {
  return a.name == b.name && a.address == b.address && a.link.baud == b.link.baud;
}

bool SameBrokerAndTopics(const GatewayConfig& a, const GatewayConfig& b) {
  const MqttOptions &x = a.broker, &y = b.broker;
  return x.host == y.host && x.port == y.port && x.protocol == y.protocol &&
         x.client_id == y.client_id && x.user == y.user && x.password == y.password &&
         x.tls == y.tls && x.ca_file == y.ca_file && x.ca_path == y.ca_path &&
         x.cert_file == y.cert_file && x.key_file == y.key_file &&
         x.keep_alive_s == y.keep_alive_s && a.topic_prefix == b.topic_prefix &&
         a.discovery_prefix == b.discovery_prefix && a.discovery == b.discovery &&
         a.site == b.site && a.state_qos == b.state_qos && a.state_dir == b.state_dir &&
         a.receive_dir == b.receive_dir && a.codepage == b.codepage;
}

void Reload(Gateway& g) {
  GatewayConfig fresh;
  std::vector<std::string> errors;
  if (!LoadGatewayConfig(g.config_path, &fresh, &errors)) {
    for (const std::string& e : errors) Log(LogLevel::kError, e);
    Log(LogLevel::kError, FillUtf8(kTextLogReloadFailed, {g.config_path}));
    return;
  }
  ServiceNotify("RELOADING=1");
  if (!SameBrokerAndTopics(g.config, fresh)) Log(LogLevel::kWarning, kTextLogRestartNeeded);
  g.config.devices = fresh.devices;
  g.config.device_keep_alive_s = fresh.device_keep_alive_s;
  g.config.reconnect_first_s = fresh.reconnect_first_s;
  g.config.reconnect_last_s = fresh.reconnect_last_s;
  g.config.debug = fresh.debug;
  SetLogDebug(fresh.debug);
  int removed = 0, added = 0;
  for (size_t i = 0; i < g.devices.size();) {
    Device& d = *g.devices[i];
    bool kept = std::any_of(fresh.devices.begin(), fresh.devices.end(),
                            [&](const GatewayDevice& f) { return SameDevice(f, d.config); });
    if (kept) {
      ++i;
      continue;
    }
    RemoveDevice(g, d);
    g.devices.erase(g.devices.begin() + static_cast<long>(i));
    ++removed;
  }
  for (const GatewayDevice& f : fresh.devices) {
    bool known = std::any_of(g.devices.begin(), g.devices.end(),
                             [&](auto& d) { return SameDevice(f, d->config); });
    if (!known) {
      AddDevice(g, f);
      ++added;
    }
  }
  g.drain_next = 0;
  Log(LogLevel::kNotice,
      FillUtf8(kTextLogReload, {std::to_string(added), std::to_string(removed)}));
  ServiceNotify("READY=1");
  UpdateStatus(g);
}

// Every device gets its disconnect, every device and the gateway go offline
// on the broker, then the broker connection closes cleanly.
void Stop(Gateway& g) {
  if (g.stopping) return;
  g.stopping = true;
  ServiceNotify("STOPPING=1");
  Log(LogLevel::kNotice, kTextLogStopping);
  std::vector<std::shared_ptr<Session>> ending;
  std::vector<std::shared_ptr<ByteStream>> streams;
  for (auto& device : g.devices) {
    Device& d = *device;
    if (d.session_window != kNoWindow) DestroyWindow(d.session_window);
    d.session_window = kNoWindow;
    if (d.session && IsConnected(*d.session) && SendDisconnect(*d.session, true) != kOk) {
      (void)SendDisconnect(*d.session, false);
    }
    if (d.session) ending.push_back(std::move(d.session));
    if (d.stream) streams.push_back(std::move(d.stream));
    d.ready = false;
    if (g.broker_up) (void)MqttPublish(g.mqtt, d.topics.availability, kPayloadOffline, 1, true);
  }
  // A disconnect the stream did not take at once goes out first.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopFlushMs);
  for (const auto& s : ending) {
    while (s->flushers->load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (const auto& stream : streams) CloseStream(*stream);
  ending.clear();
  if (g.broker_up) (void)MqttPublish(g.mqtt, g.status_topic, kPayloadOffline, 1, true);
  PostQuit(kGatewayExitOk);
}

void TakeSignals(Gateway& g) {
  uint32_t signals = g_signals.exchange(0);
  if (signals & (SignalBit(SIGTERM) | SignalBit(SIGINT))) return Stop(g);
  if (signals & SignalBit(SIGHUP)) Reload(g);
}

intptr_t GatewayWindowProc(Gateway& g, uint32_t message, intptr_t wparam) {
  switch (message) {
    case kMsgInbound:
      TakeInbound(g);
      if (g.drain_wanted) DrainWaiting(g);
      return 1;
    case kMsgDrain:
      g.drain_posted = false;
      DrainWaiting(g);
      return 1;
    case kMsgSignal:
      TakeSignals(g);
      return 1;
    case kMsgTimer:
      if (wparam == kTimerWatchdog) ServiceNotify("WATCHDOG=1");
      return 1;
    default:
      return 0;
  }
}

// Reports of the protocol (unexpected data from a device) go to the log,
// never to a box: there is no one to answer one.
void LogReport(long line, const char* unit, long value) {
  Log(LogLevel::kWarning,
      FillUtf8(kTextLogReport, {std::to_string(line), unit, std::to_string(value)}));
}

int LogProtocolMessage(const std::u16string& text, const std::u16string&, uint32_t) {
  Log(LogLevel::kWarning, FillUtf8(kTextLogProtocolMessage, {Utf16ToUtf8(text)}));
  return IDOK;
}

bool Setup(Gateway& g) {
  SetLogDebug(g.config.debug);
  if (!g.config.codepage.empty() && !SetSystemCodePage(g.config.codepage)) {
    Log(LogLevel::kError, FillUtf8(kTextLogBadCodePage, {g.config.codepage}));
    return false;
  }
  const std::string state = StateFolder(g.config);
  if (int error = MakeFolders(state); error != 0) {
    Log(LogLevel::kWarning, FillUtf8(kTextLogNoStateFolder, {state, std::strerror(error)}));
  }
  SetSettingsPath(state + "/settings.db");
  SetInternalReportHook(LogReport);
  SetProtocolMessageHook(LogProtocolMessage);
  if (int error = StartSocketsLayer(); error != 0) {
    Log(LogLevel::kError, std::string("sockets: ") + std::strerror(error));
    return false;
  }
  g.status_topic = GatewayStatusTopic(g.config.topic_prefix, g.config.broker.client_id);
  MqttOptions options = g.config.broker;
  options.will_topic = g.status_topic;
  options.will_payload = kPayloadOffline;
  options.reconnect_first_ms = 500;
  options.reconnect_last_ms = std::max(1000, g.config.reconnect_last_s * 1000);
  std::string error;
  g.mqtt = MqttCreate(options, BrokerHandlers(&g), &error);
  if (!g.mqtt) {
    Log(LogLevel::kError, "broker: " + error);
    return false;
  }
  return true;
}

}  // namespace

bool PostThroughGate(Gate& gate, Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
  MutexHold hold(gate.mutex);
  return gate.open && PostMessage(window, message, wparam, lparam);
}

int RunGateway(const std::string& config_path) {
  SetLogName("korvathene-gateway");
  // Signals go to a thread of their own, before any other thread starts.
  StartSignalThread({SIGHUP, SIGTERM, SIGINT}, [](int signal) {
    g_signals |= SignalBit(signal);
    PostThroughGate(*g_signal_gate, g_signal_window, kMsgSignal, signal, 0);
  });
  auto gateway = std::make_unique<Gateway>();
  Gateway& g = *gateway;
  g.config_path = config_path;
  std::vector<std::string> errors;
  if (!LoadGatewayConfig(config_path, &g.config, &errors)) {
    for (const std::string& e : errors) Log(LogLevel::kError, e);
    return kGatewayExitConfig;
  }
  UiInit();
  if (!Setup(g)) {
    UiShutdown();
    return kGatewayExitFailed;
  }
  g.window = CreateWindow([&g](Hwnd, uint32_t message, intptr_t wparam, intptr_t) {
    return GatewayWindowProc(g, message, wparam);
  });
  g_signal_window = g.window;
  g.bluetooth = StartWorker();
  Log(LogLevel::kNotice,
      FillUtf8(kTextLogStarting,
               {ProgramVersion(), MqttLibraryVersion(), std::to_string(g.config.devices.size()),
                g.config.broker.host + ":" + std::to_string(g.config.broker.port)}));
  for (const GatewayDevice& device : g.config.devices) AddDevice(g, device);
  MqttStart(g.mqtt);
  if (int ms = WatchdogPingMs(); ms > 0)
    SetTimer(g.window, kTimerWatchdog, static_cast<uint32_t>(ms));
  ServiceNotify("READY=1");
  UpdateStatus(g);
  // A signal that came before the window was there.
  if (g_signals.load()) PostMessage(g.window, kMsgSignal, 0, 0);
  int code = RunMessageLoop();

  bool broker_stopped = MqttStop(g.mqtt, kStopBrokerMs);
  {
    MutexHold hold(g.gate->mutex);
    g.gate->open = false;
  }
  {
    MutexHold hold(g_signal_gate->mutex);
    g_signal_gate->open = false;
  }
  StopWorker(g.bluetooth);
  UiShutdown();
  g.devices.clear();
  StopSocketsLayer();
  if (broker_stopped) {
    MqttDestroy(g.mqtt);
  } else {
    // Its thread is still blocked in a connect and may yet call back.
    (void)gateway.release();
  }
  return code;
}
