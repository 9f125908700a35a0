// Home Assistant discovery of one device: the entity each control kind
// makes, with the keys Home Assistant requires, and the removal of entities
// that are gone.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway/discovery.h"
#include "gateway/values.h"

namespace {

using Json = nlohmann::json;

class Discovery : public testing::Test {
 protected:
  // A list with one control of each kind the mapping names.
  void SetUp() override {
    std::vector<ControlRecord> r(14);
    auto set = [&](size_t i, uint16_t type, uint32_t flags, const char16_t* title) {
      r[i].id = static_cast<uint32_t>(i + 1);
      r[i].type = type;
      r[i].flags = flags;
      r[i].title = title;
    };
    set(0, kTypeNumber, CF_EDITABLE | CF_MINIMUM | CF_MAXIMUM, u"Target");
    r[0].minimum = 100, r[0].maximum = 350, r[0].scale = -1, r[0].format = u"%% \u00B0C";
    set(1, kTypeNumber, 0, u"Inside");
    set(2, kTypeCheckBox, 0, u"Heater");
    set(3, kTypeCheckBox, 0, u"Auto");
    set(4, kTypeCheckBox, 0, u"Manual");
    r[3].group = r[4].group = 2;
    set(5, kTypeButton, 0, u"Water now");
    set(6, kTypeList, 0, u"Crop");
    r[6].items = std::u16string(u"Tomatoes\0Herbs\0", 15);
    r[6].item_count = 2;
    set(7, kTypeText, CF_EDITABLE | CF_MASKED, u"Code");
    r[7].size_limit = 600;
    set(8, kTypeDateTime, CF_EDITABLE | CF_HOUR | CF_MINUTE, u"Lights on");
    set(9, kTypeMatrix, 0, u"Temperatures");
    r[9].columns = 2;
    r[9].series_names = std::u16string(u"In\0Out\0", 7);
    set(10, kTypeMessage, 0, u"");
    set(11, kTypeFiles, 0, u"Report");
    set(12, kTypePassword, 0, u"Login");
    set(13, kTypeSection, 0, u"Service");
    ControlList list{static_cast<uint32_t>(r.size()), new ControlRecord[r.size()]};
    for (size_t i = 0; i < r.size(); ++i) list.records[i] = r[i];
    ControlList old = SwapLiveControlList(controls_, list);
    FreeControlList(&old);
    topics_ = MakeDeviceTopics("korvathene", "homeassistant", "greenhouse", "tcp:10.0.0.5:5577");
  }

  Json Payload(const std::map<std::string, std::string>& removed = {}) {
    std::vector<DiscoveryEntity> entities;
    {
      ControlLockHold hold(controls_);
      entities = DiscoveryEntities(controls_, topics_);
    }
    DiscoveryDevice device{"Greenhouse GH-2", "Demo unit", "tcp:10.0.0.5:5577",
                           "korvathene/gateway/gw/status"};
    return Json::parse(DiscoveryPayload(topics_, device, entities, removed));
  }

  Controls controls_;
  DeviceTopics topics_;
};

TEST_F(Discovery, EachKindMakesItsEntity) {
  Json p = Payload();
  EXPECT_EQ(p["device"]["identifiers"][0], "kvt_tcp_10_0_0_5_5577");
  EXPECT_EQ(p["device"]["name"], "Greenhouse GH-2");
  EXPECT_EQ(p["origin"]["name"], "korvathene-gateway");
  ASSERT_EQ(p["availability"].size(), 2u);
  EXPECT_EQ(p["availability_mode"], "all");
  const Json& c = p["components"];
  std::map<std::string, std::string> platforms;
  for (auto& [key, config] : c.items()) platforms[key] = config["platform"];
  EXPECT_EQ(platforms, (std::map<std::string, std::string>{{"c1", "number"},
                                                           {"c2", "sensor"},
                                                           {"c3", "switch"},
                                                           {"g2", "select"},
                                                           {"c6", "button"},
                                                           {"c7", "select"},
                                                           {"c8", "text"},
                                                           {"c9", "text"},
                                                           {"m10_0", "sensor"},
                                                           {"m10_1", "sensor"},
                                                           {"c11", "event"},
                                                           {"c12", "event"}}));
  // The password, the section and the boxes of the group make none of their own.
  EXPECT_EQ(c["c1"]["min"], 10.0);
  EXPECT_EQ(c["c1"]["max"], 35.0);
  EXPECT_EQ(c["c1"]["step"], 0.1);
  EXPECT_EQ(c["c1"]["unit_of_measurement"], "\u00B0C");
  EXPECT_EQ(c["c1"]["command_topic"], "korvathene/greenhouse/1/set");
  EXPECT_EQ(c["c1"]["unique_id"], "kvt_tcp_10_0_0_5_5577_1");
  EXPECT_EQ(c["g2"]["options"], Json::array({"Auto", "Manual"}));
  EXPECT_EQ(c["g2"]["command_topic"], "korvathene/greenhouse/group2/set");
  EXPECT_EQ(c["c7"]["options"], Json::array({"Tomatoes", "Herbs"}));
  EXPECT_EQ(c["c8"]["mode"], "password");
  EXPECT_EQ(c["c8"]["max"], 255);  // Home Assistant's longest text
  EXPECT_TRUE(c["c9"].contains("pattern"));
  EXPECT_EQ(c["m10_1"]["name"], "Temperatures Out");
  EXPECT_EQ(c["m10_1"]["state_topic"], "korvathene/greenhouse/10/series/1/state");
  EXPECT_EQ(c["c11"]["event_types"], Json::array({"message"}));
  EXPECT_EQ(c["c11"]["name"], "Message 11");
  EXPECT_EQ(c["c12"]["event_types"], Json::array({"files"}));
  for (auto& [key, config] : c.items()) {
    const std::string platform = config["platform"];
    bool needs_command = platform != "sensor" && platform != "event";
    EXPECT_EQ(config.contains("command_topic"), needs_command) << key;
    EXPECT_EQ(config.contains("state_topic"), platform != "button") << key;
  }
}

TEST_F(Discovery, GoneEntitiesAreNamedByTheirPlatformOnce) {
  Json p = Payload({{"c99", "switch"}, {"c1", "number"}});
  EXPECT_EQ(p["components"]["c99"], Json({{"platform", "switch"}}));
  EXPECT_EQ(p["components"]["c1"]["platform"], "number");  // still there: kept whole

  std::map<std::string, std::string> read;
  ASSERT_TRUE(DiscoveredComponents(p.dump(), &read));
  EXPECT_EQ(read.count("c99"), 0u);  // being removed
  EXPECT_EQ(read["c1"], "number");
  EXPECT_EQ(read["g2"], "select");
  EXPECT_FALSE(DiscoveredComponents("not json", &read));
  EXPECT_FALSE(DiscoveredComponents("[1]", &read));
}

}  // namespace
