// The gateway under load: 100 simulated devices, each pushing 100 value
// updates a second, through one korvathene-gateway into Debian's mosquitto,
// read back by a subscriber. Reported, never asserted:
//   pushed/s, published/s  updates the devices sent and states that arrived
//                          (goal: all of them; fewer only when coalesced
//                          because a device outpaces the broker)
//   latency median, p99    a device's frame to its state at the subscriber,
//                          in ms (goal <= 5 ms / <= 50 ms; the broker's hop
//                          is included)
//   cpu %, rss KiB/device  the gateway process's CPU time over the run and
//                          its resident memory divided by the devices
// Arguments after the benchmark's own: --devices N --rate N --seconds N.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mqtt/mqtt.h"
#include "processes.h"

namespace {

using gwtest::Clock;

int g_devices = 100;
int g_rate = 100;
int g_seconds = 10;

constexpr char kPanel[] = R"({"title": "Bench", "controls": [
  {"id": 1, "type": "number", "title": "Counter", "value": 0}]})";

// CPU seconds (user and system) and resident KiB of a process.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// When each device's update number was pushed, for the updates in flight.
struct Sent {
  static constexpr int kRing = 4096;
  std::vector<std::vector<Clock::time_point>> at;
  explicit Sent(int devices) : at(devices, std::vector<Clock::time_point>(kRing)) {}
};

void BM_GatewayFleet(benchmark::State& state) {
  const std::string folder =
      std::filesystem::temp_directory_path() / ("kvt-bench-gateway-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  gwtest::Broker broker(folder);
  if (!broker.Start()) {
    state.SkipWithError("mosquitto did not start");
    return;
  }
  std::vector<std::unique_ptr<gwtest::FarmDevice>> farm;
  std::string config = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                       "\nclient_id = gw-bench\n[gateway]\nstate_dir = " + folder +
                       "/state\n[devices]\n";
  for (int i = 0; i < g_devices; ++i) {
    farm.push_back(std::make_unique<gwtest::FarmDevice>(kPanel));
    config += "Unit " + std::to_string(i) + " = " + farm.back()->address() + "\n";
  }
  std::ofstream(folder + "/gateway.conf") << config;
  std::filesystem::permissions(folder + "/gateway.conf", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

  // The subscriber: each state names its device and carries the update number.
  Sent sent(g_devices);
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<int64_t> received{0};
  std::atomic<int> online{0};
  const std::string prefix = "korvathene/unit_";
  MqttOptions options;
  options.host = "127.0.0.1";
  options.port = broker.port();
  options.client_id = "bench-subscriber";
  MqttHandlers handlers;
  MqttClient* subscriber = nullptr;
  handlers.connected = [&](int code, const std::string&) {
    if (code == 0) {
      MqttSubscribe(subscriber, "korvathene/+/1/state", 0, true);
      MqttSubscribe(subscriber, "korvathene/+/availability", 0, false);
    }
  };
  handlers.message = [&](MqttMessage&& m) {
    Clock::time_point now = Clock::now();
    if (m.topic.compare(0, prefix.size(), prefix) != 0) return;
    int device = std::atoi(m.topic.c_str() + prefix.size());
    if (m.topic.find("/availability") != std::string::npos) {
      if (m.payload == "online") ++online;
      return;
    }
    long number = std::atol(m.payload.c_str());
    if (number <= 0 || device < 0 || device >= g_devices) return;
    ++received;
    std::lock_guard lock(mutex);
    latencies.push_back(
        std::chrono::duration<double, std::milli>(now - sent.at[device][number % Sent::kRing])
            .count());
  };
  std::string error;
  subscriber = MqttCreate(options, handlers, &error);
  MqttStart(subscriber);

  pid_t gateway = gwtest::Spawn({KVT_GATEWAY_PROGRAM, "--config", folder + "/gateway.conf"},
                                folder + "/gateway.log");
  gwtest::WaitUntil([&] { return online.load() >= g_devices; }, 60000);
  std::vector<kvtdev::Device*> devices;
  for (auto& d : farm) devices.push_back(d->Wait());

  int64_t pushed = 0;
  double cpu = 0, seconds = 0;
  long rss = 0;
  for (auto _ : state) {
    double cpu_before = CpuSeconds(gateway);
    Clock::time_point start = Clock::now();
    const auto tick = std::chrono::microseconds(1000000 / g_rate);
    Clock::time_point next = start;
    for (int64_t round = 1; Clock::now() - start < std::chrono::seconds(g_seconds); ++round) {
      for (int i = 0; i < g_devices; ++i) {
        sent.at[i][round % Sent::kRing] = Clock::now();
        kvtdev::SetControlValue(devices[i], 1, std::to_string(round));
        ++pushed;
      }
      next += tick;
      std::this_thread::sleep_until(next);
    }
    // What is still on its way.
    int64_t before;
    do {
      before = received;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (received != before);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = CpuSeconds(gateway) - cpu_before;
    rss = ResidentKiB(gateway);
  }
  gwtest::Stop(gateway);
  MqttStop(subscriber, 1000);
  MqttDestroy(subscriber);

  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  const double run = static_cast<double>(g_seconds);
  state.counters["devices"] = g_devices;
  state.counters["pushed/s"] = static_cast<double>(pushed) / run;
  state.counters["published/s"] = static_cast<double>(received.load()) / run;
  state.counters["latency_median_ms"] = at(0.5);
  state.counters["latency_p99_ms"] = at(0.99);
  state.counters["cpu_%"] = 100.0 * cpu / seconds;
  state.counters["rss_KiB/device"] = static_cast<double>(rss) / g_devices;
  farm.clear();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GatewayFleet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--devices") g_devices = std::max(1, v);
    if (a == "--rate") g_rate = std::max(1, v);
    if (a == "--seconds") g_seconds = std::max(1, v);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
