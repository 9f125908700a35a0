// The gateway end to end, with a real broker: Debian's mosquitto, the
// korvathene-gateway program, simulated devices and a Home Assistant
// stand-in (paho-mqtt) that checks the discovery payloads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "bluez_fixture.h"
#include "harness.h"

namespace {

using namespace gwtest;
using Json = nlohmann::json;

// A device with every control kind.
constexpr char kBench[] = R"({"title": "Test Bench", "licence": "Bench unit",
 "controls": [
  {"id": 1, "type": "text", "title": "Note", "value": "hello", "limit": 16, "editable": true},
  {"id": 2, "type": "number", "title": "Target", "value": 220, "min": 100, "max": 350, "scale": -1,
   "decimals": 1, "style": "fixed", "format": "%% \u00b0C", "editable": true},
  {"id": 3, "type": "check_box", "title": "Heater"},
  {"id": 4, "type": "check_box", "title": "Auto", "group": 1, "value": true},
  {"id": 5, "type": "check_box", "title": "Manual", "group": 1},
  {"id": 6, "type": "section", "title": "Service", "value": true},
  {"id": 7, "type": "button", "title": "Go"},
  {"id": 8, "type": "date_time", "title": "Lights on", "editable": true, "fields": ["hour", "minute"],
   "format": "%HH%:%mm%", "value": "2006-11-02 06:30:00"},
  {"id": 9, "type": "list", "title": "Crop", "items": ["Tomatoes", "Herbs", "Lettuce"]},
  {"id": 10, "type": "files", "title": "Report", "files": [{"name": "logs\\r.txt", "text": "hello"}]},
  {"id": 11, "type": "image", "title": "Camera", "clickable": true, "bytes": [1, 2, 3]},
  {"id": 12, "type": "number", "title": "Inside", "value": 215, "scale": -1, "decimals": 1,
   "style": "fixed", "format": "%% \u00b0C"},
  {"id": 13, "type": "matrix", "title": "Log", "rows": 4, "columns": 2, "cell_width": 16,
   "series": ["A", "B"], "labels": "number", "used_rows": 2, "cells": [[1, 2, 0, 0], [3, 4, 0, 0]]},
  {"id": 14, "type": "message", "capacity": 64, "text": "Hello there"},
  {"id": 15, "type": "password", "title": "Login", "password": "1234"},
  {"id": 16, "type": "blob", "title": "Manual", "text": true, "value": "see the manual", "capacity": 32},
  {"id": 17, "type": "text", "title": "Site", "value": "Bay 3", "limit": 16}
 ]})";

constexpr char kSmall[] = R"({"title": "Small", "controls": [
  {"id": 1, "type": "number", "title": "Level", "value": 5, "editable": true, "min": 0, "max": 1000000},
  {"id": 2, "type": "check_box", "title": "Pump"}]})";

constexpr char kBase[] = "korvathene/bench/";

std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

class GatewayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(ha_.Start(broker_.port(), {"korvathene/#"}, folder_ + "/ha.log"));
  }

  void StartGateway(const std::vector<std::string>& devices, const std::string& extra = "",
                    const std::string& broker_extra = "",
                    const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(
        gateway_.Start(GatewayConfigText(broker_.port(), devices, extra, broker_extra), env));
  }

  // Starts the gateway with one device, "Bench", and waits until it is online.
  kvtdev::Device* ServeBench(FarmDevice& bench) {
    StartGateway({"Bench = " + bench.address()});
    EXPECT_TRUE(Available("bench"));
    return bench.Wait();
  }

  // Waits for the device's availability to become `state` (after event `from`).
  bool Available(const std::string& slug, const char* state = "online", size_t from = 0) {
    return ha_.WaitForMessage("korvathene/" + slug + "/availability", state, from).has_value();
  }

  // The device's value entries for `id` as they arrived, waiting for one.
  std::vector<uint8_t> Received(kvtdev::Device* device, uint32_t id) {
    kvtdev::ClientValue v;
    EXPECT_EQ(kvtdev::WaitForValue(device, id, kLongWaitMs, &v), kvtdev::kDevOk) << id;
    return v.bytes;
  }

  // The error the gateway publishes for a command on `topic`.
  std::string ErrorFor(const std::string& slug, const std::string& topic, size_t from) {
    auto seen = ha_.WaitFor(
        [&](const Seen& s) {
          return s.ev == "msg" && s.topic == "korvathene/" + slug + "/error" &&
                 Json::parse(s.payload, nullptr, false).value("topic", "") == topic;
        },
        from);
    return seen ? Json::parse(seen->payload).value("error", "") : "(none)";
  }

  std::string folder_ = TestFolder();
  Broker broker_{folder_};
  HomeAssistant ha_;
  Gateway gateway_{folder_};
};

TEST_F(GatewayTest, DiscoveryCarriesWhatHomeAssistantRequires) {
  FarmDevice bench(kBench);
  StartGateway({"Bench = " + bench.address()});
  auto discovery = ha_.WaitFor([](const Seen& s) { return s.ev == "discovery"; });
  ASSERT_TRUE(discovery);
  EXPECT_EQ(discovery->raw["problems"], Json::array()) << discovery->raw.dump(1);
  std::map<std::string, std::string> platforms = discovery->raw["components"];
  EXPECT_EQ(platforms, (std::map<std::string, std::string>{{"c1", "text"},
                                                           {"c2", "number"},
                                                           {"c3", "switch"},
                                                           {"g1", "select"},
                                                           {"c7", "button"},
                                                           {"c8", "text"},
                                                           {"c9", "select"},
                                                           {"c10", "event"},
                                                           {"c11", "button"},
                                                           {"c12", "sensor"},
                                                           {"m13_0", "sensor"},
                                                           {"m13_1", "sensor"},
                                                           {"c14", "event"},
                                                           {"c16", "sensor"},
                                                           {"c17", "sensor"}}));
  auto payload = ha_.Last(discovery->topic);
  ASSERT_TRUE(payload);
  Json p = Json::parse(*payload);
  EXPECT_EQ(p["device"]["name"], "Test Bench");
  EXPECT_EQ(p["device"]["model"], "Bench unit");
  EXPECT_EQ(p["availability"][0]["topic"], "korvathene/gateway/gw_test/status");
  EXPECT_EQ(p["availability"][1]["topic"], "korvathene/bench/availability");

  // The states as a user reads them, the raw form beside them; no password anywhere.
  ASSERT_TRUE(Available("bench"));
  EXPECT_EQ(ha_.Last(std::string(kBase) + "2/state"), "22.0");
  EXPECT_EQ(ha_.Last(std::string(kBase) + "8/state"), "06:30:00");
  EXPECT_EQ(ha_.Last(std::string(kBase) + "9/state"), "Tomatoes");
  EXPECT_EQ(ha_.Last(std::string(kBase) + "group1/state"), "Auto");
  EXPECT_EQ(ha_.Last(std::string(kBase) + "13/series/1/state"), "4");
  EXPECT_EQ(ha_.Last(std::string(kBase) + "16/state"), "see the manual");
  EXPECT_EQ(Json::parse(*ha_.Last(std::string(kBase) + "2/attributes"))["raw"], 220);
  auto rows = Json::parse(*ha_.Last(std::string(kBase) + "13/series/0/attributes"))["rows"];
  EXPECT_EQ(rows, Json::parse(R"([{"row": "0", "value": "1"}, {"row": "0", "value": "2"}])"));
  for (const Seen& s : ha_.All()) EXPECT_EQ(s.topic.find("/15/"), std::string::npos) << s.topic;

  // The same unique ids after a restart, whatever the device is called.
  const std::string first = *payload;
  gateway_.Kill();
  size_t from = ha_.Count();
  StartGateway({"Renamed bench = " + bench.address()});
  auto again = ha_.WaitFor(
      [&](const Seen& s) { return s.ev == "msg" && s.topic == discovery->topic; }, from);
  ASSERT_TRUE(again);
  Json before = Json::parse(first)["components"], after = Json::parse(again->payload)["components"];
  for (auto& [key, config] : before.items())
    EXPECT_EQ(after[key]["unique_id"], config["unique_id"]) << key;
}

TEST_F(GatewayTest, CommandRoundTripForEveryKind) {
  FarmDevice bench(kBench);
  kvtdev::Device* device = ServeBench(bench);
  ASSERT_NE(device, nullptr);
  struct Case {
    const char* key;
    const char* payload;
    uint32_t id;
    std::vector<uint8_t> bytes;
    const char* state;  // published afterwards, or null
  } cases[] = {
      {"2", "30.5", 2, I32(305), "30.5"},       {"3", "ON", 3, {255}, "ON"},
      {"group1", "Manual", 5, {255}, "Manual"}, {"6", "OFF", 6, {0}, "OFF"},
      {"7", "PRESS", 7, {255}, nullptr},        {"9", "Lettuce", 9, I32(2), "Lettuce"},
      {"11", "PRESS", 11, {}, nullptr},
  };
  for (const Case& c : cases) {
    size_t from = ha_.Count();
    ha_.Publish(std::string(kBase) + c.key + "/set", c.payload);
    EXPECT_EQ(Received(device, c.id), c.bytes) << c.key;
    if (c.state) {
      EXPECT_TRUE(ha_.WaitForMessage(std::string(kBase) + c.key + "/state", c.state, from))
          << c.key;
    }
  }
  EXPECT_EQ(Received(device, 4), std::vector<uint8_t>{0});  // the group's other box, cleared
  // A text goes in its field of the control's size, zero-filled.
  ha_.Publish(std::string(kBase) + "1/set", "typed");
  std::vector<uint8_t> text = Received(device, 1);
  ASSERT_EQ(text.size(), 16u);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 6), std::string("typed\0", 6));
  // Only the fields the date-time offers change.
  ha_.Publish(std::string(kBase) + "8/set", "2030-01-01T21:45");
  std::vector<uint8_t> when = Received(device, 8);
  ASSERT_EQ(when.size(), 8u);
  EXPECT_EQ(when[2], 21);
  EXPECT_EQ(when[1], 45);
  EXPECT_EQ(when[6] | when[7] << 8, 2006);
  // Asking a files control for its files: they arrive and are saved.
  size_t from = ha_.Count();
  ha_.Publish(std::string(kBase) + "10/set", "PRESS");
  EXPECT_TRUE(Received(device, 10).empty());
  auto event =
      ha_.WaitFor([&](const Seen& s) { return s.topic == std::string(kBase) + "10/event"; }, from);
  ASSERT_TRUE(event);
  Json files = Json::parse(event->payload);
  EXPECT_EQ(files["event_type"], "files");
  EXPECT_EQ(files["saved"], 1);
  EXPECT_EQ(ReadFile(files["path"]), "hello");
  EXPECT_NE(files["path"].get<std::string>().find("/files/bench/r.txt"), std::string::npos);
}

TEST_F(GatewayTest, DevicePushesBecomeStatesAttributesAndEvents) {
  FarmDevice bench(kBench);
  kvtdev::Device* device = ServeBench(bench);
  ASSERT_NE(device, nullptr);
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    size_t from = ha_.Count();
    std::string raw = std::to_string(300 + i);
    Clock::time_point pushed = Clock::now();
    ASSERT_EQ(kvtdev::SetControlValue(device, 12, raw), kvtdev::kDevOk);
    auto state =
        ha_.WaitForMessage(std::string(kBase) + "12/state",
                           std::to_string(30 + i / 10) + "." + std::to_string(i % 10), from);
    ASSERT_TRUE(state) << i;
    ms.push_back(std::chrono::duration<double, std::milli>(state->at - pushed).count());
  }
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 200.0) << "median device push to state, ms";

  size_t from = ha_.Count();
  ASSERT_EQ(kvtdev::SetControlAttributes(device, 12, 0x41, 0x0000FF), kvtdev::kDevOk);
  auto attributes = ha_.WaitFor(
      [&](const Seen& s) {
        return s.topic == std::string(kBase) + "12/attributes" &&
               Json::parse(s.payload).value("hidden", false);
      },
      from);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(Json::parse(attributes->payload)["colour"], "#FF0000");

  ASSERT_EQ(kvtdev::PopUpMessage(device, 14, "Door open"), kvtdev::kDevOk);
  auto popup =
      ha_.WaitFor([&](const Seen& s) { return s.topic == std::string(kBase) + "14/event"; }, from);
  ASSERT_TRUE(popup);
  EXPECT_EQ(Json::parse(popup->payload)["event_type"], "message");
  EXPECT_EQ(Json::parse(popup->payload)["text"], "Door open");
  EXPECT_FALSE(popup->retain);
}

TEST_F(GatewayTest, FloodIsCoalescedWhileTheBrokerIsBehind) {
  // At QoS 1 what the broker has not acknowledged is outstanding, so a
  // stopped broker is behind at once (at QoS 0 only once the socket is full).
  FarmDevice bench(kBench);
  StartGateway({"Bench = " + bench.address()}, "state_qos = 1\n");
  ASSERT_TRUE(Available("bench"));
  kvtdev::Device* device = bench.Wait();
  size_t from = ha_.Count();
  constexpr int kUpdates = 3000;
  broker_.Signal(SIGSTOP);
  for (int i = 1; i <= kUpdates; ++i)
    ASSERT_EQ(kvtdev::SetControlValue(device, 12, std::to_string(i)), 0);
  // The gateway has taken every update once it answers a ping sent after them.
  ASSERT_EQ(kvtdev::SendPing(device), 0);
  ASSERT_EQ(kvtdev::WaitForFrame(device, kvtdev::kMsgPingReply, kLongWaitMs, nullptr), 0);
  broker_.Signal(SIGCONT);
  const std::string topic = std::string(kBase) + "12/state";
  ASSERT_TRUE(ha_.WaitForMessage(topic, "300.0", from));  // the newest, raw 3000
  int states = 0;
  for (const Seen& s : ha_.All()) states += s.ev == "msg" && s.topic == topic;
  EXPECT_LT(states, kUpdates / 2) << "states published for " << kUpdates << " updates";
}

TEST_F(GatewayTest, EveryRefusalSendsNothing) {
  FarmDevice bench(kBench);
  kvtdev::Device* device = ServeBench(bench);
  ASSERT_NE(device, nullptr);
  struct Case {
    const char* key;
    const char* payload;  // text, or hex when `hex`
    bool hex;
    const char* error;
  } cases[] = {
      {"99", "1", false, "unknown control"},
      {"15", "1234", false, "unknown control"},  // passwords are not exposed
      {"12", "30", false, "read-only"},
      {"13", "1", false, "read-only"},
      {"2", "35.1", false, "out of range"},
      {"2", "warm", false, "not understood"},
      {"9", "Cabbage", false, "not understood"},
      {"1", "seventeen chars!!", false, "too long"},
      {"1", "c3", true, "not UTF-8"},
      {"group1", "Nobody", false, "not understood"},
  };
  for (const Case& c : cases) {
    size_t from = ha_.Count();
    const std::string topic = std::string(kBase) + c.key + "/set";
    if (c.hex) {
      ha_.PublishHex(topic, c.payload);
    } else {
      ha_.Publish(topic, c.payload);
    }
    EXPECT_EQ(ErrorFor("bench", topic, from), c.error) << c.key << " " << c.payload;
  }
  // Oversized beyond any control.
  size_t from = ha_.Count();
  ha_.Publish(std::string(kBase) + "1/set", std::string(0x100001, 'x'));
  EXPECT_EQ(ErrorFor("bench", std::string(kBase) + "1/set", from), "too long");
  EXPECT_EQ(kvtdev::CountFrames(device, kvtdev::kMsgValues), 0);
  EXPECT_NE(gateway_.Log().find("Bench: command on korvathene/bench/2/set refused: out of range"),
            std::string::npos);

  // A device that is away refuses, and nothing is kept to act on later.
  bench.Close();
  bench.Drop();
  ASSERT_TRUE(Available("bench", "offline"));
  from = ha_.Count();
  ha_.Publish(std::string(kBase) + "3/set", "ON");
  EXPECT_EQ(ErrorFor("bench", std::string(kBase) + "3/set", from), "device offline");
  ASSERT_TRUE(bench.Reopen());
  kvtdev::Device* again = bench.Wait(2);
  ASSERT_TRUE(Available("bench", "online", from));
  ha_.Publish(std::string(kBase) + "6/set", "OFF");
  EXPECT_EQ(Received(again, 6), std::vector<uint8_t>{0});
  EXPECT_EQ(kvtdev::CountFrames(again, kvtdev::kMsgValues),
            1);  // the section only, never the heater
}

TEST_F(GatewayTest, RetainedCommandIsNeverActedOnWithMqtt311) {
  FarmDevice bench(kBench);
  ha_.Publish(std::string(kBase) + "3/set", "ON", true);
  ASSERT_TRUE(ha_.WaitForMessage(std::string(kBase) + "3/set", "ON"));
  StartGateway({"Bench = " + bench.address()}, "", "protocol = 3.1.1\n");
  EXPECT_EQ(ErrorFor("bench", std::string(kBase) + "3/set", 0),
            "retained command (never acted on)");
  ASSERT_TRUE(Available("bench"));
  kvtdev::Device* device = bench.Wait();
  ha_.Publish(std::string(kBase) + "6/set", "OFF");
  EXPECT_EQ(Received(device, 6), std::vector<uint8_t>{0});
  EXPECT_EQ(kvtdev::CountFrames(device, kvtdev::kMsgValues), 1);
  ha_.Publish(std::string(kBase) + "3/set", "", true);  // the broker forgets it
}

TEST_F(GatewayTest, NewControlListRepublishesAndRemovesWhatIsGone) {
  FarmDevice bench(kSmall);
  StartGateway({"Bench = " + bench.address()});
  ASSERT_TRUE(Available("bench"));
  auto first = ha_.WaitFor([](const Seen& s) { return s.ev == "discovery"; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->raw["components"].size(), 2u);
  size_t from = ha_.Count();
  std::string error;
  ASSERT_EQ(kvtdev::ReplacePanel(bench.Wait(), R"({"title": "Small", "controls": [
    {"id": 1, "type": "number", "title": "Level", "value": 6}]})",
                                 true, &error),
            kvtdev::kDevOk)
      << error;
  auto next = ha_.WaitFor([](const Seen& s) { return s.ev == "discovery"; }, from);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->raw["components"], Json({{"c1", "sensor"}}));  // read-only now
  Json payload = Json::parse(*ha_.Last(next->topic));
  EXPECT_EQ(payload["components"]["c2"], Json({{"platform", "switch"}}));
  EXPECT_TRUE(ha_.WaitFor(
      [&](const Seen& s) { return s.topic == std::string(kBase) + "2/state" && s.payload.empty(); },
      from));

  // A gateway that starts after the list changed still removes what an
  // earlier run published: it reads the discovery back from the broker.
  gateway_.Kill();
  FarmDevice smaller(
      R"({"title": "Small", "controls": [{"id": 1, "type": "number", "title": "Level"}]})");
  const std::string topic =
      "homeassistant/device/kvt_tcp_127_0_0_1_" + std::to_string(smaller.port()) + "/config";
  auto original =
      ha_.WaitFor([&](const Seen& s) { return s.ev == "msg" && s.topic == first->topic; });
  ASSERT_TRUE(original);
  Json earlier = Json::parse(original->payload);
  for (auto& [key, config] : earlier["components"].items()) {
    std::string id = config["unique_id"];
    config["unique_id"] = id + "_earlier";
  }
  ha_.Publish(topic, earlier.dump(), true);
  ASSERT_TRUE(ha_.WaitFor([&](const Seen& s) { return s.topic == topic; }, from));
  from = ha_.Count();
  StartGateway({"Smaller = " + smaller.address()});
  auto cleaned = ha_.WaitFor(
      [&](const Seen& s) {
        return s.ev == "msg" && s.topic == topic &&
               Json::parse(s.payload, nullptr, false)["components"].contains("c2");
      },
      from);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(Json::parse(cleaned->payload)["components"]["c2"], Json({{"platform", "switch"}}));
  ha_.Publish(topic, "", true);
}

TEST_F(GatewayTest, HungDeviceGoesOfflineAndComesBackWithItsStates) {
  const std::string panel = folder_ + "/bench.json";
  std::ofstream(panel) << kBench;
  int port = FreePort();
  pid_t device =
      Spawn({KVT_DEVICE_PROGRAM, panel, "--listen", "tcp:127.0.0.1:" + std::to_string(port)},
            folder_ + "/device.log");
  ASSERT_TRUE(WaitPortOpen(port, kLongWaitMs));
  StartGateway({"Bench = tcp:127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(Available("bench"));

  // Stopped, it holds the connection but answers nothing: its keep-alive (1 s) finds it.
  size_t from = ha_.Count();
  Clock::time_point stopped = Clock::now();
  ::kill(device, SIGSTOP);
  ASSERT_TRUE(Available("bench", "offline", from));
  auto offline = ha_.WaitForMessage("korvathene/bench/availability", "offline", from);
  EXPECT_LT(std::chrono::duration<double>(offline->at - stopped).count(), 1 + 5)
      << "keep-alive plus 5 s";
  EXPECT_TRUE(gateway_.WaitForLog("Bench: offline: no answer to the keep-alive"));

  from = ha_.Count();
  ::kill(device, SIGCONT);
  ASSERT_TRUE(Available("bench", "online", from));
  EXPECT_TRUE(ha_.WaitForMessage(std::string(kBase) + "17/state", "Bay 3", from));

  // Killed, its connection ends at once.
  from = ha_.Count();
  Stop(device, SIGKILL);
  ASSERT_TRUE(Available("bench", "offline", from));
  device = Spawn({KVT_DEVICE_PROGRAM, panel, "--listen", "tcp:127.0.0.1:" + std::to_string(port)},
                 folder_ + "/device.log");
  ASSERT_TRUE(Available("bench", "online", from));
  Stop(device);
}

TEST_F(GatewayTest, BrokerRestartUnderLoad) {
  FarmDevice bench(kBench);
  kvtdev::Device* device = ServeBench(bench);
  ASSERT_NE(device, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread pusher([&] {
    for (int i = 0; !done; ++i) {
      kvtdev::SetControlValue(device, 12, std::to_string(i % 1000));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread commander([&] {
    for (int i = 0; !done && i < 250; ++i) {
      ha_.Publish(std::string(kBase) + "2/set",
                  std::to_string(10 + i / 10) + "." + std::to_string(i % 10));
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  broker_.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t from = ha_.Count();
  ASSERT_TRUE(broker_.Restart());
  // Reconnected and republished: the gateway, the device, its discovery and a state that never
  // changes.
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/gateway/gw_test/status", "online", from));
  EXPECT_TRUE(Available("bench", "online", from));
  EXPECT_TRUE(ha_.WaitFor([](const Seen& s) { return s.ev == "discovery"; }, from));
  EXPECT_TRUE(ha_.WaitForMessage(std::string(kBase) + "17/state", "Bay 3", from));
  commander.join();
  done = true;
  pusher.join();
  // Resubscribed: a command after the restart arrives.
  ha_.Publish(std::string(kBase) + "3/set", "ON");
  EXPECT_EQ(Received(device, 3), std::vector<uint8_t>{255});
  // No command was acted on twice.
  std::multiset<std::vector<uint8_t>> values;
  kvtdev::ClientValue v;
  while (kvtdev::WaitForValue(device, 2, 500, &v) == kvtdev::kDevOk) values.insert(v.bytes);
  EXPECT_GT(values.size(), 0u);
  for (const auto& value : values) EXPECT_EQ(values.count(value), 1u);
  EXPECT_LE(static_cast<int>(values.size()), sent.load());
}

TEST_F(GatewayTest, FiftyDevicesThroughOneGateway) {
  constexpr int kDevices = 50;
  std::vector<std::unique_ptr<FarmDevice>> farm;
  std::vector<std::string> lines;
  for (int i = 0; i < kDevices; ++i) {
    farm.push_back(std::make_unique<FarmDevice>(kSmall));
    lines.push_back("Unit " + std::to_string(i) + " = " + farm.back()->address());
  }
  StartGateway(lines);
  for (int i = 0; i < kDevices; ++i) ASSERT_TRUE(Available("unit_" + std::to_string(i))) << i;
  std::set<std::string> discovered;
  ASSERT_TRUE(ha_.WaitFor(
      [&](const Seen& s) {
        if (s.ev == "discovery" && s.raw["problems"].empty()) discovered.insert(s.topic);
        return discovered.size() == kDevices;
      },
      0));
  size_t from = ha_.Count();
  for (int i = 0; i < kDevices; ++i) {
    ASSERT_EQ(kvtdev::SetControlValue(farm[i]->Wait(), 1, std::to_string(1000 + i)),
              kvtdev::kDevOk);
    ha_.Publish("korvathene/unit_" + std::to_string(i) + "/2/set", "ON");
  }
  for (int i = 0; i < kDevices; ++i) {
    EXPECT_TRUE(ha_.WaitForMessage("korvathene/unit_" + std::to_string(i) + "/1/state",
                                   std::to_string(1000 + i), from))
        << i;
    EXPECT_EQ(Received(farm[i]->Wait(), 2), std::vector<uint8_t>{255}) << i;
  }
}

TEST_F(GatewayTest, TwoBrokersBridgedSeenFromOneSubscriber) {
  Broker second(folder_, "second");
  ASSERT_TRUE(
      second.Start(0, "connection to-first\naddress 127.0.0.1:" + std::to_string(broker_.port()) +
                          "\ntopic korvathene/# both 1\ntopic homeassistant/# both 1\n"));
  FarmDevice north(kSmall), south(kSmall);
  StartGateway({"North = " + north.address()});
  Gateway other(folder_ + "/other");
  std::filesystem::create_directories(folder_ + "/other");
  ASSERT_TRUE(other.Start(GatewayConfigText(second.port(), {"South = " + south.address()}, "",
                                            "client_id = gw-south\n")));
  EXPECT_TRUE(Available("north"));
  EXPECT_TRUE(Available("south"));
  std::set<std::string> discovered;
  EXPECT_TRUE(ha_.WaitFor(
      [&](const Seen& s) {
        if (s.ev == "discovery" && s.raw["problems"].empty()) discovered.insert(s.topic);
        return discovered.size() == 2;
      },
      0));
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/gateway/gw_south/status", "online"));
  // A command from this side reaches the device behind the other broker.
  ha_.Publish("korvathene/south/2/set", "ON");
  EXPECT_EQ(Received(south.Wait(), 2), std::vector<uint8_t>{255});
}

TEST_F(GatewayTest, ServiceReloadStopAndNotify) {
  std::string socket_path = folder_ + "/notify";
  int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::mutex mutex;
  std::string notes;
  std::atomic<bool> listening{true};
  std::thread reader([&] {
    char buffer[512];
    while (listening) {
      timeval t{0, 100000};
      setsockopt(notify, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      ssize_t n = ::recv(notify, buffer, sizeof buffer, 0);
      if (n > 0) {
        std::lock_guard lock(mutex);
        notes.append(buffer, static_cast<size_t>(n)).append("\n");
      }
    }
  });
  auto noted = [&](const char* what) {
    return WaitUntil([&] {
      std::lock_guard lock(mutex);
      return notes.find(what) != std::string::npos;
    });
  };

  FarmDevice kept(kSmall), removed(kSmall), added(kSmall);
  StartGateway({"Kept = " + kept.address(), "Removed = " + removed.address()}, "", "",
               {"NOTIFY_SOCKET=" + socket_path, "WATCHDOG_USEC=400000"});
  EXPECT_TRUE(noted("READY=1"));
  EXPECT_TRUE(noted("WATCHDOG=1"));
  ASSERT_TRUE(Available("kept"));
  ASSERT_TRUE(Available("removed"));

  // SIGHUP: one device leaves, one comes; the one kept keeps its session.
  size_t from = ha_.Count();
  gateway_.WriteConfig(GatewayConfigText(
      broker_.port(), {"Kept = " + kept.address(), "Added = " + added.address()}));
  gateway_.Signal(SIGHUP);
  EXPECT_TRUE(Available("added", "online", from));
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/removed/availability", "", from));
  EXPECT_EQ(kvtdev::WaitForFrame(removed.Wait(), kvtdev::kMsgDisconnect, kLongWaitMs, nullptr),
            kvtdev::kDevOk);
  EXPECT_TRUE(noted("RELOADING=1"));
  EXPECT_EQ(kept.connections(), 1);

  // A broken configuration leaves the running one as it is.
  gateway_.WriteConfig("[broker]\nport = none\n");
  gateway_.Signal(SIGHUP);
  EXPECT_TRUE(gateway_.WaitForLog("configuration not reloaded"));

  // SIGTERM: every device gets its disconnect, everything goes offline.
  from = ha_.Count();
  gateway_.Signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(gateway_.WaitExit(kLongWaitMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (FarmDevice* d : {&kept, &added}) {
    EXPECT_EQ(kvtdev::WaitForFrame(d->Wait(), kvtdev::kMsgDisconnect, kLongWaitMs, nullptr),
              kvtdev::kDevOk);
  }
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/kept/availability", "offline", from));
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/gateway/gw_test/status", "offline", from));
  EXPECT_TRUE(noted("STOPPING=1"));
  listening = false;
  reader.join();
  ::close(notify);
}

TEST_F(GatewayTest, TlsAndPasswordNeverLogged) {
  const std::string f = folder_;
  const std::string make =
      "cd " + f +
      " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout ca.key "
      "-out ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "
      "server.key "
      "-out server.csr 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl "
      "x509 -req "
      "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out "
      "server.pem "
      "2>/dev/null && mosquitto_passwd -c -b passwords gateway 'pa55-w0rd' && chmod 600 passwords";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Broker tls(folder_, "tls");
  int tls_port = FreePort();
  ASSERT_TRUE(tls.Start(0,
                        "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + f +
                            "/ca.pem\ncertfile " + f + "/server.pem\nkeyfile " + f +
                            "/server.key\npassword_file " + f + "/passwords\n",
                        false));
  ASSERT_TRUE(WaitPortOpen(tls_port, kLongWaitMs));
  std::ofstream(f + "/mqtt-password") << "pa55-w0rd\n";
  ::chmod((f + "/mqtt-password").c_str(), 0600);
  FarmDevice bench(kSmall);
  Gateway secure(f + "/secure");
  std::filesystem::create_directories(f + "/secure");
  std::string config = GatewayConfigText(
      tls_port, {"Bench = " + bench.address()}, "",
      "user = gateway\npassword_file = " + f + "/mqtt-password\nca_file = " + f + "/ca.pem\n");
  ASSERT_TRUE(secure.Start(config));
  EXPECT_TRUE(secure.WaitForLog("connected to the broker"));
  EXPECT_TRUE(secure.WaitForLog("Bench: online"));
  secure.Kill();

  // A wrong password: said in the log, without the password.
  Gateway wrong(f + "/wrong");
  std::filesystem::create_directories(f + "/wrong");
  std::ofstream(f + "/bad-password") << "guessed-wrong\n";
  ::chmod((f + "/bad-password").c_str(), 0600);
  ASSERT_TRUE(wrong.Start(GatewayConfigText(
      tls_port, {}, "",
      "user = gateway\npassword_file = " + f + "/bad-password\nca_file = " + f + "/ca.pem\n")));
  EXPECT_TRUE(wrong.WaitForLog("refused or failed the connection"));
  wrong.Kill();
  EXPECT_EQ(wrong.Log().find("guessed-wrong"), std::string::npos);
  EXPECT_EQ(secure.Log().find("pa55-w0rd"), std::string::npos);
}

}  // namespace

namespace {

// A Bluetooth device through bluetoothd (the Bluetooth tests' stand-in on a
// private bus, which the gateway inherits): bluetoothd hands the gateway the
// connected socket of its profile.
TEST_F(GatewayTest, BluetoothDeviceThroughBluetoothd) {
  MockBus bus;
  std::string why;
  if (!bus.StartBus(&why)) GTEST_SKIP() << why;
  Dev bench{"00:11:22:33:44:55", "Greenhouse", true, {kSerialPort}};
  ASSERT_TRUE(
      bus.StartBluez("{\"adapters\": [" + Adapter() + "], \"devices\": " + List({bench}) +
                         ", \"in_range\": [], \"device_program\": " + Quote(KVT_DEVICE_PROGRAM) +
                         ", \"panel\": " + Quote(kvtdev::DemoPanelPath()) +
                         ", \"device_log\": " + Quote(bus.folder() + "/device.log") + "}",
                     &why))
      << why;
  StartGateway({"Greenhouse = bt:00:11:22:33:44:55"});
  EXPECT_TRUE(Available("greenhouse"));
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/greenhouse/1/state", "Bay 3, north"));
  size_t from = ha_.Count();
  ha_.Publish("korvathene/greenhouse/16/set", "OFF");
  EXPECT_TRUE(ha_.WaitForMessage("korvathene/greenhouse/16/state", "OFF", from));
  gateway_.Kill();
}

}  // namespace
