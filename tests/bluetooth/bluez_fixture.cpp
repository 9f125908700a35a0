#include "bluez_fixture.h"

#include <chrono>
#include <thread>

#include "device.h"

namespace {

constexpr int kPollMs = 25;

}  // namespace

std::string Quote(const std::string& text) {
  return "\"" + text + "\"";
}

std::string Adapter(bool powered, const std::string& power_state) {
  std::string json = "{\"name\": \"hci0\", \"powered\": " + std::string(powered ? "true" : "false");
  if (!power_state.empty()) json += ", \"power_state\": " + Quote(power_state);
  return json + "}";
}

std::string Json(const Dev& d) {
  std::string uuids;
  for (const std::string& u : d.uuids) uuids += (uuids.empty() ? "" : ", ") + Quote(u);
  return "{\"address\": " + Quote(d.address) + ", \"alias\": " + Quote(d.alias) +
         ", \"paired\": " + (d.paired ? "true" : "false") + ", \"uuids\": [" + uuids +
         "], \"connect\": " + Quote(d.connect) + ", \"delay_ms\": " + std::to_string(d.delay_ms) +
         "}";
}

std::string List(const std::vector<Dev>& devices) {
  std::string json;
  for (const Dev& d : devices) json += (json.empty() ? "" : ", ") + Json(d);
  return "[" + json + "]";
}

LinkAddress Bt(uint64_t address) {
  LinkAddress link;
  link.kind = LinkKind::kBluetooth;
  link.bluetooth = address;
  return link;
}

void BluezTest::SetUp() {
  CloseConnection();
  ClearConfiguredDevices();
  SetInquirySource(nullptr);
  std::string why;
  if (!bus_.StartBus(&why)) GTEST_SKIP() << why;
}

void BluezTest::TearDown() {
  CancelConnect();
  CloseConnection();
  StopInquiry();
  ClearConfiguredDevices();
}

void BluezTest::Start(const std::string& adapters, const std::vector<Dev>& devices,
                      const std::vector<Dev>& in_range, const std::string& lies) {
  const std::string scenario = "{\"adapters\": [" + adapters + "], \"devices\": " + List(devices) +
                               ", \"in_range\": " + List(in_range) +
                               ", \"device_program\": " + Quote(KVT_DEVICE_PROGRAM) +
                               ", \"panel\": " + Quote(kvtdev::DemoPanelPath()) +
                               ", \"device_log\": " + Quote(DeviceLogPath()) + lies + "}";
  std::string why;
  ASSERT_TRUE(bus_.StartBluez(scenario, &why)) << why;
}

int BluezTest::Inquire(int within_ms) {
  int result = InquireDevices(kInquiryLength);
  for (int waited = 0; InquiryPending() && waited < within_ms; waited += kPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    UpdateInquiry();
  }
  return result != 0 ? result : TakeInquiryFailure();
}

bool BluezTest::UntilTable(const std::function<bool()>& done, int within_ms) {
  for (int waited = 0; !done() && waited < within_ms; waited += kPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    UpdateInquiry();
  }
  return done();
}

bool BluezTest::UntilCalled(const std::string& text, int within_ms) {
  for (int waited = 0; waited < within_ms; waited += kPollMs) {
    if (bus_.CallLog().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return bus_.CallLog().find(text) != std::string::npos;
}

std::vector<std::u16string> BluezTest::Names() const {
  std::vector<std::u16string> names;
  const DeviceTable& table = GetDeviceTable();
  for (uint32_t i = 0; i < table.count; ++i) names.push_back(table.devices[i].name);
  return names;
}
