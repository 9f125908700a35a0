// The gateway's configuration file: what it takes, what it refuses, and the
// files with secrets that every user could read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/topics.h"

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(GatewayConfig, ReadsEverySectionAndTheDevices) {
  GatewayConfig c;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseGatewayConfig(R"(# a comment
[broker]
host = broker.lan
port = 8883
protocol = 3.1.1
client_id = gw-1
user = gateway
tls = true
ca_file = /etc/ssl/ca.pem
keep_alive = 20
[gateway]
topic_prefix = site/a
discovery_prefix = ha
site = North
device_keep_alive = 2
reconnect_first = 2
reconnect_last = 30
state_qos = 0
[devices]
Greenhouse GH-2 = tcp:192.168.1.20:5577
Boiler = serial:/dev/ttyUSB0@9600
Bench = bt:aa:bb:cc:dd:ee:ff
)",
                                 &c, &errors))
      << Join(errors);
  EXPECT_EQ(c.broker.host, "broker.lan");
  EXPECT_EQ(c.broker.port, 8883);
  EXPECT_EQ(c.broker.protocol, MqttProtocol::kV311);
  EXPECT_EQ(c.broker.client_id, "gw-1");
  EXPECT_TRUE(c.broker.tls);
  EXPECT_EQ(c.broker.keep_alive_s, 20);
  EXPECT_EQ(c.topic_prefix, "site/a");
  EXPECT_EQ(c.discovery_prefix, "ha");
  EXPECT_EQ(c.site, "North");
  EXPECT_EQ(c.device_keep_alive_s, 2);
  EXPECT_EQ(c.state_qos, 0);
  ASSERT_EQ(c.devices.size(), 3u);
  EXPECT_EQ(c.devices[0].slug, "greenhouse_gh_2");
  EXPECT_EQ(c.devices[0].address, "tcp:192.168.1.20:5577");
  EXPECT_EQ(c.devices[1].address, "serial:/dev/ttyUSB0");  // the speed is no part of the identity
  EXPECT_EQ(c.devices[1].link.baud, 9600);
  EXPECT_EQ(c.devices[2].address, "bt:AA:BB:CC:DD:EE:FF");
}

TEST(GatewayConfig, DefaultsWithoutSections) {
  GatewayConfig c;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseGatewayConfig("", &c, &errors));
  EXPECT_EQ(c.broker.host, "localhost");
  EXPECT_EQ(c.broker.port, 1883);
  EXPECT_EQ(c.broker.protocol, MqttProtocol::kV5);
  EXPECT_EQ(c.broker.client_id.rfind("korvathene-gateway", 0), 0u);
  EXPECT_EQ(c.topic_prefix, "korvathene");
  EXPECT_EQ(c.discovery_prefix, "homeassistant");
  EXPECT_TRUE(c.discovery);
  EXPECT_TRUE(c.devices.empty());
}

TEST(GatewayConfig, MistakesAreNamedByLine) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"[broker]\nport = 0\n", "2: port"},
      {"[broker]\nprotocol = 4\n", "2: protocol"},
      {"[broker]\nhots = x\n", "unknown key 'hots'"},
      {"[brokers]\n", "unknown section"},
      {"host = x\n", "before the first [SECTION]"},
      {"[broker]\npassword = a\npassword_file = /p\n", "give one of them"},
      {"[broker]\ncert_file = /c\n", "go together"},
      {"[gateway]\ntopic_prefix = a/#\n", "topic_prefix"},
      {"[gateway]\ntopic_prefix = /a\n", "topic_prefix"},
      {"[gateway]\nreconnect_first = 9\nreconnect_last = 3\n", "shorter"},
      {"[devices]\nA = ftp:x\n", "unknown address"},
      {"[devices]\nA b = tcp:h:1\na-b = tcp:h:2\n", "share the topic level"},
      {"[devices]\nA = tcp:h:1\nB = tcp:h:1\n", "has the address of"},
      {"[devices]\nGateway = tcp:h:1\n", "kept for the gateway"},
      {"[broker]\nport = 1\nport = 2\n", "given twice"},
  };
  for (const Case& c : cases) {
    GatewayConfig config;
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseGatewayConfig(c.text, &config, &errors)) << c.text;
    EXPECT_NE(Join(errors).find(c.says), std::string::npos) << c.text << "\n" << Join(errors);
  }
}

TEST(GatewayConfig, PasswordNeverInAMessage) {
  GatewayConfig c;
  std::vector<std::string> errors;
  EXPECT_FALSE(ParseGatewayConfig("[broker]\npassword = s3cr3t\nport = x\n[nope]\n", &c, &errors));
  EXPECT_EQ(Join(errors).find("s3cr3t"), std::string::npos);
}

class SecretFiles : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = (std::filesystem::path(testing::TempDir()) / name).string();
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  bool Load(const std::string& path, GatewayConfig* c, std::string* said) {
    std::vector<std::string> errors;
    bool ok = LoadGatewayConfig(path, c, &errors);
    *said = Join(errors);
    return ok;
  }
};

TEST_F(SecretFiles, PasswordInAFileEveryUserMayReadIsRefused) {
  GatewayConfig c;
  std::string said;
  std::string open = Write("open.conf", "[broker]\nuser = u\npassword = pw\n", 0644);
  EXPECT_FALSE(Load(open, &c, &said));
  EXPECT_NE(said.find("every user may read it"), std::string::npos) << said;
  EXPECT_EQ(said.find("pw\n"), std::string::npos);

  std::string closed = Write("closed.conf", "[broker]\nuser = u\npassword = pw\n", 0640);
  EXPECT_TRUE(Load(closed, &c, &said)) << said;
  EXPECT_EQ(c.broker.password, "pw");
}

TEST_F(SecretFiles, PasswordFileIsReadAndChecked) {
  GatewayConfig c;
  std::string said;
  std::string secret = Write("password", "from-file\r\nrest\n", 0600);
  std::string config =
      Write("gw.conf", "[broker]\nuser = u\npassword_file = " + secret + "\n", 0644);
  ASSERT_TRUE(Load(config, &c, &said)) << said;
  EXPECT_EQ(c.broker.password, "from-file");

  chmod(secret.c_str(), 0604);
  EXPECT_FALSE(Load(config, &c, &said));
  EXPECT_NE(said.find(secret + ": holds the broker password"), std::string::npos) << said;

  // The service manager's credentials folder.
  chmod(secret.c_str(), 0600);
  setenv("CREDENTIALS_DIRECTORY", testing::TempDir().c_str(), 1);
  std::string credential =
      Write("cred.conf", "[broker]\npassword_file = $CREDENTIALS_DIRECTORY/password\n", 0644);
  EXPECT_TRUE(Load(credential, &c, &said)) << said;
  EXPECT_EQ(c.broker.password, "from-file");
  unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_FALSE(Load(credential, &c, &said));
  EXPECT_NE(said.find("CREDENTIALS_DIRECTORY is not set"), std::string::npos) << said;
}

TEST(GatewayTopics, KeysIdsAndCommandTopics) {
  DeviceTopics t = MakeDeviceTopics("site/a", "homeassistant", "greenhouse", "tcp:10.0.0.5:5577");
  EXPECT_EQ(t.availability, "site/a/greenhouse/availability");
  EXPECT_EQ(t.commands, "site/a/greenhouse/+/set");
  EXPECT_EQ(t.discovery, "homeassistant/device/kvt_tcp_10_0_0_5_5577/config");
  EXPECT_EQ(UniqueId(t, ControlKey(12)), "kvt_tcp_10_0_0_5_5577_12");
  EXPECT_EQ(SeriesTopic(t, 30, 1, kLeafState), "site/a/greenhouse/30/series/1/state");

  std::string key;
  EXPECT_TRUE(CommandKey(t, "site/a/greenhouse/12/set", &key));
  EXPECT_EQ(key, "12");
  EXPECT_TRUE(CommandKey(t, "site/a/greenhouse/group3/set", &key));
  uint32_t n = 0;
  EXPECT_TRUE(ParseGroupKey(key, &n));
  EXPECT_EQ(n, 3u);
  for (const char* other : {"site/a/greenhouse/set", "site/a/greenhouse/12/state",
                            "site/a/greenhousex/12/set", "site/a/greenhouse/1/2/set"}) {
    EXPECT_FALSE(CommandKey(t, other, &key)) << other;
  }
  for (const char* bad : {"", "012", "4294967296", "1a", "-1"})
    EXPECT_FALSE(ParseControlKey(bad, &n)) << bad;
  // Sites that reuse addresses keep their ids apart.
  DeviceTopics north =
      MakeDeviceTopics("site/a", "homeassistant", "greenhouse", "tcp:10.0.0.5:5577", "North");
  EXPECT_EQ(UniqueId(north, ControlKey(12)), "kvt_north_tcp_10_0_0_5_5577_12");
  EXPECT_EQ(north.discovery, "homeassistant/device/kvt_north_tcp_10_0_0_5_5577/config");
  EXPECT_TRUE(ParseControlKey("4294967295", &n));
  EXPECT_FALSE(ParseGroupKey("group0", &n));
}

}  // namespace

namespace {

// The service unit as systemd reads it (where systemd-analyze is at hand).
TEST(GatewayService, UnitVerifies) {
  const char* analyze = "/usr/bin/systemd-analyze";
  if (access(analyze, X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  std::ifstream in(std::string(KVT_SOURCE_DIR) + "/systemd/korvathene-gateway.service");
  std::string unit((std::istreambuf_iterator<char>(in)), {});
  const std::string program = "/usr/bin/korvathene-gateway";
  ASSERT_NE(unit.find("ExecStart=" + program + " "), std::string::npos);
  unit.replace(unit.find(program), program.size(), KVT_GATEWAY_PROGRAM);
  std::string path = testing::TempDir() + "korvathene-gateway.service";
  std::ofstream(path) << unit;
  std::string command = std::string(analyze) + " verify " + path + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) said.append(buffer, n);
  EXPECT_EQ(pclose(out), 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
