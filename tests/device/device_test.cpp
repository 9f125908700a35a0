// The simulated device against a scripted client on a socket pair. The client side builds
// and reads frames by hand from the wire layouts, so the device's encoder is checked
// independently of it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "panel.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kMarker[KVT_FRAME_MARKER_SIZE] = {KVT_FRAME_MARKER_BYTES};

void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}
Bytes Str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes Wide(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) Le16(b, static_cast<uint8_t>(c));
  return b;
}
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// What the client sends: marker, header words, id, the client's flags, payload.
Bytes ClientFrame(uint16_t id, const Bytes& payload = {}) {
  Bytes b(kMarker, kMarker + sizeof kMarker);
  Le32(b, KVT_HEADER_WORD_1);
  Le32(b, KVT_HEADER_WORD_2);
  Le16(b, id);
  Le16(b, KVT_FLAG_CLIENT);
  Append(b, payload);
  return b;
}

// MsgValues payload with (id, value) entries.
Bytes Values(const std::vector<std::pair<uint32_t, Bytes>>& entries) {
  Bytes b;
  Le32(b, static_cast<uint32_t>(entries.size()));
  for (const auto& [id, v] : entries) {
    Le32(b, id);
    Le32(b, static_cast<uint32_t>(v.size()));
    Append(b, v);
  }
  return b;
}

struct Frame {
  uint16_t id = 0, flags = 0;
  Bytes payload;
};

// The client end: reads the device's frames with the layouts of each message.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client() { ::close(fd_); }

  void Send(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }

  // Reads n bytes or fails after two seconds without data.
  bool Read(Bytes& out, size_t n) {
    size_t start = out.size();
    out.resize(start + n);
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return false;
      ssize_t r = ::read(fd_, out.data() + start + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  uint32_t U32(Bytes& payload) {
    size_t at = payload.size();
    if (!Read(payload, 4)) return 0;
    return Get32(payload, at);
  }
  void Counted(Bytes& payload) { Read(payload, U32(payload)); }

  Frame Next() {
    Frame f;
    Bytes head;
    if (!Read(head, 20) || std::memcmp(head.data(), kMarker, sizeof kMarker) != 0) {
      ADD_FAILURE() << "no frame from the device";
      return f;
    }
    f.id = static_cast<uint16_t>(head[16] | (head[17] << 8));
    f.flags = static_cast<uint16_t>(head[18] | (head[19] << 8));
    Bytes& p = f.payload;
    switch (f.id) {
      case KVT_MSG_SESSION_INFO:  // title, licence
        Counted(p);
        Counted(p);
        break;
      case KVT_MSG_CONTROL_LIST:  // N blocks
        for (uint32_t n = U32(p); n > 0; --n) Counted(p);
        break;
      case KVT_MSG_VALUE_UPDATE:
      case KVT_MSG_ATTRIBUTES:  // C entries of id, length, value
        for (uint32_t n = U32(p); n > 0; --n) {
          U32(p);
          Counted(p);
        }
        break;
      case KVT_MSG_FILES: {  // control id, count, names and contents
        U32(p);
        for (uint32_t n = U32(p); n > 0; --n) {
          Counted(p);
          Counted(p);
        }
        break;
      }
      case KVT_MSG_LAYOUT_SETTINGS:
        Read(p, 12 * size_t{U32(p)});
        break;
      default:
        break;
    }
    return f;
  }
  // Skips frames until one with this id (at most `limit` frames).
  Frame Until(uint16_t id, int limit = 10000) {
    for (int i = 0; i < limit; ++i) {
      Frame f = Next();
      if (f.id == id || f.id == 0) return f;
    }
    return Frame{};
  }
  Frame Expect(uint16_t id) {
    Frame f = Next();
    EXPECT_EQ(f.id, id);
    return f;
  }

 private:
  int fd_;
};

// A device on one end of a socket pair, a scripted client on the other.
class DeviceTest : public ::testing::Test {
 protected:
  void Start(const std::string& panel, bool manual_clock = true) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    kvtdev::DeviceOptions options;
    options.manual_clock = manual_clock;
    options.start_time = 1767225600;  // 2026-01-01 00:00:00 UTC
    std::string error;
    device_ = kvtdev::StartDeviceFromText(sv[0], panel, options, &error);
    ASSERT_NE(device_, nullptr) << error;
    client_ = std::make_unique<Client>(sv[1]);
  }
  void Hello() {
    client_->Send(ClientFrame(KVT_MSG_HELLO));
    client_->Expect(KVT_MSG_SESSION_INFO);
    client_->Expect(KVT_MSG_CONTROL_LIST);
  }
  void TearDown() override {
    kvtdev::StopDevice(device_);
    client_.reset();
  }
  kvtdev::Device* device_ = nullptr;
  std::unique_ptr<Client> client_;
};

TEST_F(DeviceTest, HelloGetsSessionInfoAndControlListBytes) {
  Start(R"({"title": "Lab", "licence": "OK", "keep_alive": false,
            "keep_panel_on_disconnect": true,
            "controls": [
              {"id": 7, "type": "number", "title": "T", "value": -2, "min": -5, "max": 9,
               "decimals": 1, "scale": -1, "format": "%% C", "editable": true,
               "style": "fixed"},
              {"id": 8, "type": "list", "items": ["a", "b"], "value": 1, "wide": true,
               "colour": "#FF0000"}
            ]})");
  client_->Send(ClientFrame(KVT_MSG_HELLO));

  Frame info = client_->Expect(KVT_MSG_SESSION_INFO);
  EXPECT_EQ(info.flags, 0x0012);  // keep-alive off, panel kept, 8-bit title
  Bytes want;
  Le32(want, 3);
  Append(want, Str("Lab"));
  Le32(want, 4);
  Append(want, Wide("OK"));
  EXPECT_EQ(info.payload, want);

  Frame list = client_->Expect(KVT_MSG_CONTROL_LIST);
  Bytes number;
  Le16(number, 'N');
  Le32(number, 0x00010000 | 0x00020000 | 0x00040000 | (1u << 20));
  Le32(number, 7);
  Le32(number, 4);
  Le32(number, static_cast<uint32_t>(-2));
  Bytes fields_n = {'Z', 'f', 'n', 'x', 'd', 'm'};
  Le32(number, 6);
  Append(number, fields_n);
  for (uint32_t len : {1u, 4u, 4u, 4u, 1u, 1u}) Le32(number, len);
  Append(number, Str("T"));
  Append(number, Str("%% C"));
  Le32(number, static_cast<uint32_t>(-5));
  Le32(number, 9);
  number.push_back(1);
  number.push_back(0xFF);

  Bytes items = Wide("a");
  Le16(items, 0);
  Append(items, Wide("b"));
  Le16(items, 0);
  Bytes listc;
  Le16(listc, 'L');
  Le32(listc, 0x00000004);
  Le32(listc, 8);
  Le32(listc, 4);
  Le32(listc, 1);
  Le32(listc, 3);
  Append(listc, Bytes{'c', 'n', 'I'});
  Le32(listc, 4);
  Le32(listc, 4);
  Le32(listc, static_cast<uint32_t>(items.size()));
  Le32(listc, 0x000000FF);  // 0x00BBGGRR of #FF0000
  Le32(listc, 2);
  Append(listc, items);

  Bytes expect;
  Le32(expect, 2);
  Le32(expect, static_cast<uint32_t>(number.size()));
  Append(expect, number);
  Le32(expect, static_cast<uint32_t>(listc.size()));
  Append(expect, listc);
  EXPECT_EQ(list.payload, expect);
}

TEST_F(DeviceTest, AppliesValuesTheClientSends) {
  Start(R"({"title": "V", "controls": [
      {"id": 1, "type": "text", "limit": 8, "editable": true},
      {"id": 2, "type": "number", "editable": true},
      {"id": 3, "type": "check_box"},
      {"id": 4, "type": "date_time", "editable": true},
      {"id": 5, "type": "blob", "text": true, "capacity": 4}]})");
  Hello();
  Bytes text = Str("abc");
  text.resize(8, 0);
  Bytes number;
  Le32(number, static_cast<uint32_t>(-300));
  Bytes when = {15, 30, 8, 3, 5, 3};  // 08:30:15, Friday 3 March 2006
  Le16(when, 2006);
  client_->Send(ClientFrame(
      7, Values({{1, text}, {2, number}, {3, {255}}, {4, when}, {5, Str("wxyz")}, {99, {1}}})));
  kvtdev::ClientValue v;
  ASSERT_EQ(kvtdev::WaitForValue(device_, 5, 2000, &v), kvtdev::kDevOk);

  std::string json;
  kvtdev::GetControlValue(device_, 1, &json);
  EXPECT_EQ(json, "\"abc\"");
  kvtdev::GetControlValue(device_, 2, &json);
  EXPECT_EQ(json, "-300");
  kvtdev::GetControlValue(device_, 3, &json);
  EXPECT_EQ(json, "255");
  kvtdev::GetControlValue(device_, 4, &json);
  EXPECT_EQ(json,
            R"({"day":3,"hour":8,"minute":30,"month":3,"second":15,"weekday":5,"year":2006})");
  kvtdev::GetControlValue(device_, 5, &json);
  EXPECT_EQ(json, "\"wxyz\"");
  EXPECT_EQ(kvtdev::WaitForValue(device_, 99, 0, &v), kvtdev::kDevOk);  // logged, not applied
}

TEST_F(DeviceTest, RuleSetsValuePopsUpMessageAndSendsFiles) {
  Start(R"({"title": "R", "controls": [
      {"id": 1, "type": "button", "title": "Go"},
      {"id": 2, "type": "number"},
      {"id": 3, "type": "message", "capacity": 32, "icon": "exclamation"},
      {"id": 4, "type": "files", "files": [{"name": "a.txt", "text": "hi"}]}],
    "rules": [{"when": {"control": 1},
               "do": [{"set": 2, "value": 77}, {"message": 3, "text": "Done"},
                      {"send_files": 4}]}]})");
  Hello();
  client_->Send(ClientFrame(KVT_MSG_VALUES, Values({{1, {255}}})));

  Frame set = client_->Expect(KVT_MSG_VALUE_UPDATE);
  Bytes want;
  Le32(want, 1);
  Le32(want, 2);
  Le32(want, 4);
  Le32(want, 77);
  EXPECT_EQ(set.payload, want);

  Frame text = client_->Expect(KVT_MSG_VALUE_UPDATE);
  want.clear();
  Le32(want, 1);
  Le32(want, 3);
  Le32(want, 4);
  Append(want, Str("Done"));
  EXPECT_EQ(text.payload, want);

  Frame attrs = client_->Expect(KVT_MSG_ATTRIBUTES);
  want.clear();
  Le32(want, 1);
  Le32(want, 3);
  Le32(want, 4);
  Le32(want, 0x00030000);  // visible, exclamation icon
  EXPECT_EQ(attrs.payload, want);

  Frame files = client_->Expect(KVT_MSG_FILES);
  want.clear();
  Le32(want, 4);
  Le32(want, 1);
  Le32(want, 5);
  Append(want, Str("a.txt"));
  Le32(want, 2);
  Append(want, Str("hi"));
  EXPECT_EQ(files.payload, want);
}

TEST_F(DeviceTest, RuleConditionsSelectTheValue) {
  Start(R"({"title": "C", "controls": [
      {"id": 1, "type": "number"}, {"id": 2, "type": "section"}],
    "rules": [{"when": {"control": 1, "above": 10}, "do": [{"set": 2, "value": true}]},
              {"when": {"control": 1, "value": 3}, "do": [{"restart": true}]}]})");
  Hello();
  Bytes five, three, twelve;
  Le32(five, 5);
  Le32(three, 3);
  Le32(twelve, 12);
  client_->Send(ClientFrame(KVT_MSG_VALUES, Values({{1, five}})));
  client_->Send(ClientFrame(KVT_MSG_VALUES, Values({{1, three}})));
  client_->Expect(KVT_MSG_RESTART);  // only the rule for 3 fires
  client_->Send(ClientFrame(KVT_MSG_VALUES, Values({{1, twelve}})));
  Frame f = client_->Expect(KVT_MSG_VALUE_UPDATE);
  EXPECT_EQ(f.payload.back(), 255);  // the section opened
}

TEST_F(DeviceTest, KeepAliveRepliesCanBeSwitchedOff) {
  Start(R"({"title": "K", "controls": [],
            "layout": [{"control": 0, "tag": "PingInterval", "value": 5},
                       {"control": 9, "tag": "ControlStyle", "value": "Data Table"}]})");
  Hello();
  client_->Send(ClientFrame(KVT_MSG_KEEP_ALIVE));
  client_->Expect(KVT_MSG_KEEP_ALIVE_REPLY);

  kvtdev::SetKeepAliveReplies(device_, false);
  client_->Send(ClientFrame(KVT_MSG_KEEP_ALIVE));
  Bytes layout;
  Le32(layout, 768);
  client_->Send(ClientFrame(KVT_MSG_DEFAULT_LAYOUT, layout));
  // The keep-alive went unanswered: the next frame is the answer to the layout request.
  Frame f = client_->Expect(KVT_MSG_LAYOUT_SETTINGS);
  Bytes want;
  Le32(want, 2);
  for (uint32_t v : {0u, 0x300u, 5u, 9u, 0x150u, 3u}) Le32(want, v);
  EXPECT_EQ(f.payload, want);
  EXPECT_EQ(kvtdev::CountFrames(device_, KVT_MSG_KEEP_ALIVE), 2);
}

TEST_F(DeviceTest, PasswordSetsLoggedInOnlyWhenItMatches) {
  Start(R"({"title": "P", "controls": [
      {"id": 4, "type": "password", "password": "1234", "changeable": true}]})");
  Hello();
  auto entry = [](const std::string& pw, const std::string& next) {
    Bytes b(68, 0);
    std::memcpy(b.data(), pw.data(), pw.size());
    std::memcpy(b.data() + 34, next.data(), next.size());
    return b;
  };
  struct Case {
    const char* password;
    const char* new_password;
    uint8_t logged_in;
  } cases[] = {
      {"1111", "", 0},   {"1234", "", 1}, {"", "", 0},    // wrong, right, log out
      {"1234", "99", 1}, {"1234", "", 0}, {"99", "", 1},  // change, old refused, new works
  };
  for (const Case& c : cases) {
    client_->Send(ClientFrame(KVT_MSG_VALUES, Values({{4, entry(c.password, c.new_password)}})));
    Frame f = client_->Expect(KVT_MSG_VALUE_UPDATE);
    ASSERT_EQ(f.payload.size(), 13u);
    EXPECT_EQ(f.payload[12], c.logged_in) << c.password << " / " << c.new_password;
  }
}

TEST_F(DeviceTest, MatrixLogsIntoARingWithTimeLabels) {
  Start(R"({"title": "M", "controls": [
      {"id": 6, "type": "matrix", "rows": 3, "columns": 1, "cell_width": 16,
       "labels": "date_time",
       "log": {"period": 60, "signals": [{"base": 100, "amplitude": 0}]}}]})");
  Hello();
  // Four samples into three rows: the ring starts at storage row 1 (usedRows -1).
  ASSERT_EQ(kvtdev::AdvanceClock(device_, 4 * 60 * 1000), kvtdev::kDevOk);
  Frame f;
  for (int i = 0; i < 4; ++i) f = client_->Expect(KVT_MSG_VALUE_UPDATE);
  // entry: count, id, length, then 3 cells of 2 bytes, 3 labels of 8 bytes, usedRows.
  ASSERT_EQ(f.payload.size(), 12u + 6 + 24 + 4);
  EXPECT_EQ(Get32(f.payload, 8), 34u);
  EXPECT_EQ(f.payload[12], 100);
  EXPECT_EQ(static_cast<int32_t>(Get32(f.payload, 12 + 30)), -1);
  // Storage row 0 holds the fourth sample: 00:04:00 on Thursday 1 January 2026.
  const uint8_t* label = f.payload.data() + 18;
  EXPECT_EQ(Bytes(label, label + 8), (Bytes{0, 4, 0, 1, 4, 1, 0xEA, 0x07}));
}

TEST_F(DeviceTest, PushedUpdatesUseTheUpdateLayouts) {
  Start(R"({"title": "U", "controls": [
      {"id": 5, "type": "matrix", "rows": 2, "columns": 2, "cell_width": 8, "labels": "text",
       "row_labels": ["a", "b"]},
      {"id": 6, "type": "text", "limit": 8, "wide": true}]})");
  Hello();
  ASSERT_EQ(kvtdev::SetControlValue(device_, 5, R"({"cells": [[1, 2], [3, -1]], "used_rows": 2})"),
            kvtdev::kDevOk);
  // Text row labels stay out of updates: four 8-bit cells, then usedRows.
  Frame m = client_->Expect(KVT_MSG_VALUE_UPDATE);
  Bytes want;
  Le32(want, 1);
  Le32(want, 5);
  Le32(want, 8);
  Append(want, Bytes{1, 2, 3, 0xFF});
  Le32(want, 2);
  EXPECT_EQ(m.payload, want);

  ASSERT_EQ(kvtdev::SetControlValue(device_, 6, "\"hi\""), kvtdev::kDevOk);
  want.clear();
  Le32(want, 1);
  Le32(want, 6);
  Le32(want, 4);
  Append(want, Wide("hi"));
  EXPECT_EQ(client_->Expect(KVT_MSG_VALUE_UPDATE).payload, want);

  ASSERT_EQ(kvtdev::SetControlAttributes(device_, 6, 0x11, 0x0000FF), kvtdev::kDevOk);
  want.clear();
  Le32(want, 1);
  Le32(want, 6);
  Le32(want, 8);
  Le32(want, 0x51);  // hidden, focus, colour follows
  Le32(want, 0xFF);
  EXPECT_EQ(client_->Expect(KVT_MSG_ATTRIBUTES).payload, want);

  EXPECT_EQ(kvtdev::SetControlValue(device_, 6, "\"far too long\""), kvtdev::kDevBadValue);
  EXPECT_EQ(kvtdev::SetControlValue(device_, 77, "1"), kvtdev::kDevNoControl);
}

TEST_F(DeviceTest, DemoPanelAnswersAndRunsItsTimers) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  kvtdev::DeviceOptions options;
  options.manual_clock = true;
  std::string error;
  device_ = kvtdev::StartDeviceFromFile(sv[0], kvtdev::DemoPanelPath(), options, &error);
  ASSERT_NE(device_, nullptr) << error;
  client_ = std::make_unique<Client>(sv[1]);
  Hello();
  client_->Expect(KVT_MSG_LAYOUT_SETTINGS);  // the demo sends its layout with every control list
  ASSERT_EQ(kvtdev::AdvanceClock(device_, 3000), kvtdev::kDevOk);
  for (int i = 0; i < 4; ++i)
    client_->Expect(KVT_MSG_VALUE_UPDATE);  // three clock ticks, one humidity sample
}

TEST(DemoDevice, HooksStartAndStopIt) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  void* demo = kvtdev::StartDemoDevice(sv[0]);
  ASSERT_NE(demo, nullptr);
  Client client(sv[1]);
  client.Send(ClientFrame(KVT_MSG_HELLO));
  client.Expect(KVT_MSG_SESSION_INFO);
  client.Expect(KVT_MSG_CONTROL_LIST);
  kvtdev::StopDemoDevice(demo);
}

TEST_F(DeviceTest, SurvivesGarbageAndBrokenFrames) {
  Start(R"({"title": "G", "controls": [{"id": 2, "type": "number"}]})");
  Bytes noise = {kMarker[0], kMarker[0], kMarker[1], 0x00, 0xFF};  // a false start
  client_->Send(noise);
  // A MsgValues that announces two entries but stops after one, then a hello.
  Bytes cut = ClientFrame(KVT_MSG_VALUES);
  Le32(cut, 2);
  Le32(cut, 2);
  Le32(cut, 4);
  Le32(cut, 41);
  client_->Send(cut);
  // An entry that claims a gigabyte.
  Bytes huge = ClientFrame(KVT_MSG_VALUES);
  Le32(huge, 1);
  Le32(huge, 2);
  Le32(huge, 1u << 30);
  client_->Send(huge);
  client_->Send(ClientFrame(3));  // an id the device does not know
  Hello();
  std::string json;
  kvtdev::GetControlValue(device_, 2, &json);
  EXPECT_EQ(json, "41");
  EXPECT_FALSE(kvtdev::DeviceEnded(device_));
}

TEST_F(DeviceTest, RandomFramesNeverStopTheDevice) {
  Start(R"({"title": "F", "controls": [
      {"id": 1, "type": "text", "limit": 4}, {"id": 2, "type": "password", "password": "1"},
      {"id": 3, "type": "blob", "capacity": 3}, {"id": 4, "type": "files"},
      {"id": 5, "type": "date_time"}, {"id": 6, "type": "matrix", "rows": 2}]})");
  std::mt19937 rng(7);
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  for (int i = 0; i < 300; ++i) {
    uint16_t id = static_cast<uint16_t>(2 + rng() % 19);  // anything but a hello
    Bytes b = ClientFrame(id);
    if (rng() % 2) {  // a plausible MsgValues with entries of random ids and sizes
      b = ClientFrame(KVT_MSG_VALUES);
      uint32_t count = rng() % 4;
      Le32(b, count + rng() % 2);  // sometimes one entry more than follows
      for (uint32_t k = 0; k < count; ++k) {
        Le32(b, rng() % 8);
        uint32_t len = rng() % 80;
        Le32(b, len);
        for (uint32_t j = 0; j < len; ++j) b.push_back(byte());
      }
    }
    for (int j = static_cast<int>(rng() % 6); j > 0; --j) b.push_back(byte());
    client_->Send(b);
  }
  client_->Send(ClientFrame(KVT_MSG_HELLO));
  EXPECT_EQ(client_->Until(2).id, 2);
  EXPECT_EQ(client_->Next().id, 6);
  EXPECT_FALSE(kvtdev::DeviceEnded(device_));
}

TEST_F(DeviceTest, ReplacedPanelIsSentAtOnce) {
  Start(R"({"title": "Old", "controls": [{"id": 1, "type": "button"}]})");
  Hello();
  std::string error;
  EXPECT_EQ(kvtdev::ReplacePanel(device_, R"({"controls": {}})", true, &error),
            kvtdev::kDevBadPanel);
  EXPECT_NE(error.find("controls: expected an array"), std::string::npos) << error;
  ASSERT_EQ(kvtdev::ReplacePanel(device_, R"({"title": "New", "controls": []})", true, &error),
            kvtdev::kDevOk);
  Frame info = client_->Expect(KVT_MSG_SESSION_INFO);
  EXPECT_EQ(Bytes(info.payload.begin() + 4, info.payload.begin() + 7), Str("New"));
  Frame list = client_->Expect(KVT_MSG_CONTROL_LIST);
  EXPECT_EQ(list.payload, Bytes(4, 0));  // no controls
}

TEST_F(DeviceTest, EndOfStreamEndsTheDevice) {
  Start(R"({"title": "E", "controls": []})");
  client_.reset();
  EXPECT_EQ(kvtdev::WaitForEnd(device_, 2000), kvtdev::kDevOk);
}

TEST(PanelFile, MalformedPanelsNameThePlace) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{\"title\": \"x\",\n \"controls\": [\n {\"id\": 1,, }]}", "panel:3:11: JSON syntax error"},
      {R"({"title": "x"})", "panel: missing key \"controls\""},
      {R"({"title": "x", "controls": [{"id": 1, "type": "dial"}]})",
       "controls[0].type: unknown control type \"dial\""},
      {R"({"title": "x", "controls": [{"type": "text"}]})", "controls[0]: missing key \"id\""},
      {R"({"title": "x", "controls": [{"id": 1, "type": "text", "titel": "a"}]})",
       "controls[0]: unknown key \"titel\""},
      {R"({"title": "x", "controls": [{"id": 1, "type": "button"}, {"id": 1, "type": "button"}]})",
       "controls[1].id: another control already has the id 1"},
      {R"({"title": "x", "controls": [{"id": 1, "type": "text", "limit": 3, "value": "long"}]})",
       "controls[0].value: text longer"},
      {R"({"title": "x", "controls": [{"id": 1, "type": "number", "value": "7"}]})",
       "controls[0].value: expected an integer"},
      {R"({"title": "x", "controls": [{"id": 1, "type": "matrix", "rows": 2000000}]})",
       "controls[0].rows: out of range"},
      {R"({"title": "x", "controls": [{"id": 1, "type": "password"}]})",
       "controls[0]: missing key \"password\""},
      {R"({"title": "x", "controls": [{"id": 1, "type": "button"}],
           "rules": [{"when": {"control": 1}, "do": [{"set": 5, "value": 1}]}]})",
       "rules[0].do[0].set: no control has the id 5"},
      {R"({"title": "x", "controls": [{"id": 1, "type": "list", "items": ["a", "\u2082"]}]})",
       "controls[0].items[1]: character U+2082 cannot travel as 8-bit text"},
      {R"({"title": "x", "controls": [], "layout": [{"tag": "Colour", "value": 1}]})",
       "layout[0].tag: unknown setting \"Colour\""},
      {R"({"title": "x", "controls": [{"id": 1, "type": "date_time", "fields": ["day", "days"]}]})",
       "controls[0].fields[1]: expected \"second\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(kvtdev::CheckPanelText(c.json, &error), kvtdev::kDevBadPanel) << c.json;
    EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
  }
}

TEST(PanelFile, ShippedPanelsLoad) {
  for (const char* name : {"demo.json", "lab.json", "minimal.json"}) {
    std::string error;
    EXPECT_EQ(
        kvtdev::CheckPanelFile(std::string(KVT_SOURCE_DIR "/examples/panels/") + name, &error),
        kvtdev::kDevOk)
        << error;
  }
  std::string error;
  EXPECT_EQ(kvtdev::CheckPanelFile("/nonexistent/panel.json", &error), kvtdev::kDevBadPanel);
  EXPECT_NE(error.find("/nonexistent/panel.json: cannot open"), std::string::npos);
}

}  // namespace

namespace {

// The demo is the tour of the product: every control kind, and every display style
// reached through the layout it sends.
TEST(PanelFile, DemoShowsEveryKindAndStyle) {
  kvtdev::Panel panel;
  std::string error;
  ASSERT_EQ(kvtdev::LoadPanelFile(kvtdev::DemoPanelPath(), &panel, &error), 0) << error;
  std::set<char> kinds;
  std::map<uint32_t, kvtdev::Kind> kind_of;
  for (const kvtdev::Control& c : panel.controls) {
    kinds.insert(static_cast<char>(c.kind));
    kind_of[c.id] = c.kind;
  }
  EXPECT_EQ(kinds.size(), 14u);
  // Style per kind: 0 for controls the layout leaves alone, else what it sets.
  std::map<uint32_t, int32_t> style;
  for (const kvtdev::Setting& s : panel.layout) {
    if (s.tag == 0x150) style[s.control] = s.value;
  }
  std::set<std::pair<kvtdev::Kind, int32_t>> shown;
  for (const kvtdev::Control& c : panel.controls) shown.insert({c.kind, style[c.id]});
  for (auto [kind, count] : {std::pair{kvtdev::Kind::kNumber, 2},
                             {kvtdev::Kind::kMatrix, 4},
                             {kvtdev::Kind::kList, 3}}) {
    for (int32_t s = 0; s < count; ++s) {
      EXPECT_TRUE(shown.count({kind, s})) << static_cast<char>(kind) << " style " << s;
    }
  }
  EXPECT_TRUE(panel.layout_on_hello);
}

}  // namespace
