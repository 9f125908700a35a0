// devicekit's codec against the golden frames (tests/golden/wire): the golden
// panel as a firmware would describe it, every frame the library writes
// compared with the golden bytes, and the client's golden frames fed to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/golden_frames.h"
#include "devicekit.h"

namespace {

std::string g_out;
// Each handler call: the control and its value bytes as the library kept them.
std::vector<std::pair<uint32_t, std::string>> g_handled;

int Capture(void*, const uint8_t* data, uint16_t n) {
  g_out.append(reinterpret_cast<const char*>(data), n);
  return 0;
}

// The firmware's variables, and the panel of panel.json (control_list.hex).
char name_text[8];
uint8_t go, lamp, more, login;
dk_datetime clock_time;
int32_t temp, mode;
int16_t log_cells[6];
int16_t log_labels[3];
dk_matrix log_matrix;
char alarm_text[16];
DK_BLOB_STORAGE(notes, 8);
const uint8_t kLogo[] = {0x89, 0x50, 0x4E, 0x47};
const dk_file kFiles[] = {{"a.txt", 3, dk_read_flash, "abc"},
                          {"b.htm", 9, dk_read_flash, "<p>hi</p>"}};

void Handled(dk_device* dev, uint32_t id) {
  uint16_t n = 0;
  const uint8_t* value = dk_value(dev, &n);
  g_handled.emplace_back(id, std::string(reinterpret_cast<const char*>(value), n));
  if (id == 2) g_handled.back().second = std::to_string(go);  // the press, before its reset
  if (id == 8) {  // as a firmware would: check the password and tell the client
    const char *password, *new_password;
    dk_password(dev, &password, &new_password);
    login = std::strcmp(password, "secret") == 0 && !*new_password;
    dk_push(dev, 8);
  }
  if (id == 12) dk_send_files(dev, 12, kFiles, 2);
}

const dk_control kControls[] = {
    DK_TEXT(1, DK_EDITABLE, "Name", name_text, Handled),
    DK_BUTTON(2, 0, "Go", go, Handled),
    DK_CHECK_BOX(3, 0, "Lamp", 1, lamp, Handled),
    DK_SECTION(4, 0, "More", more, Handled),
    DK_DATE_TIME(5, DK_EDITABLE | DK_HOUR | DK_MINUTE, "Clock", "%HH%:%mm%", clock_time, Handled),
    DK_NUMBER(6, DK_EDITABLE | DK_MIN | DK_MAX, "Temp", "%% C", temp, 0, 400, 1, -1, Handled),
    DK_MATRIX(7, DK_LABELS_NUMBER | DK_LABEL_I16 | DK_CELL_I16, "Log", "%d\0%d\0t\0a\0b",
              log_matrix, 3, 2, 1, -1, 0, 0),
    DK_PASSWORD(8, 0, "Login", login, Handled),
    DK_LIST(9, DK_WIDE, "Mode", "Off\0On", 2, mode, Handled),
    DK_MESSAGE(10, 0, "Alarm", alarm_text, Handled),
    DK_BLOB(11, 0, "Notes", notes, Handled),
    DK_FILES(12, 0, "Docs", Handled),
    DK_IMAGE(13, DK_CLICKABLE, "Logo", kLogo, Handled),
};
const dk_setting kLayout[] = {
    {0, DK_SET_LAYOUT_LOCKED, 1}, {0, DK_SET_PINGS_LOCKED, 1}, {0, DK_SET_PING_INTERVAL, 5},
    {6, DK_SET_CONTROL_STYLE, 1}, {1, DK_SET_TITLE_WIDTH, 4},  {1, DK_SET_VALUE_STYLE, 3},
    {1, DK_SET_FAST_KEY, 2},      {7, DK_SET_VALUE_LOW, -10},  {7, DK_SET_VALUE_HIGH, 100},
    {7, DK_SET_ROW_LOW, 0},       {7, DK_SET_ROW_HIGH, 2},
};
const dk_panel kPanel = {
    "Golden", "Free", DK_SESSION_KEEP_PANEL, DK_OPT_ACKS, 13, kControls, kLayout, 11, nullptr};

class KitGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(name_text, "abc");
    go = 0, lamp = 1, more = 1, login = 0;
    clock_time = {56, 34, 12, 17, 0, 5, 2026};
    temp = 215, mode = 1;
    const int16_t cells[] = {10, 11, 0, 20, 21, 0}, labels[] = {1, 2, 0};
    std::memcpy(log_cells, cells, sizeof cells);
    std::memcpy(log_labels, labels, sizeof labels);
    log_matrix = {2, log_cells, log_labels};
    alarm_text[0] = 0;
    notes.size = 2;
    std::memcpy(notes.data, "hi", 2);
    g_handled.clear();
    heads_ = GoldenFrames("client_heads");
    ASSERT_EQ(heads_.size(), 6u);
    dk_begin(&dev_, &kPanel, states_, Capture, nullptr);
    Feed(heads_[0]);
    ExpectWritten(GoldenStream("session_info") + GoldenStream("control_list"));
  }
  void Feed(const std::string& bytes) {
    dk_feed(&dev_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // What the library wrote since the last call.
  void ExpectWritten(const std::string& golden) {
    EXPECT_EQ(g_out, golden);
    g_out.clear();
  }

  dk_device dev_{};
  dk_state states_[13]{};
  std::vector<std::string> heads_;
};

TEST_F(KitGoldenTest, SendsEveryKindOfFrame) {
  std::vector<std::string> updates = GoldenFrames("value_updates");
  ASSERT_EQ(updates.size(), 11u);
  std::strcpy(name_text, "hello");
  go = 1;
  lamp = 0;
  more = 0;
  clock_time = {5, 4, 3, 2, 6, 1, 2027};
  temp = -5;
  const int16_t cells[] = {12, 13, 14, 22, 23, 24}, labels[] = {3, 4, 5};
  std::memcpy(log_cells, cells, sizeof cells);
  std::memcpy(log_labels, labels, sizeof labels);
  log_matrix.used_rows = 3;
  login = 1;
  mode = 0;
  for (uint32_t id = 1; id <= 9; ++id) {
    ASSERT_EQ(dk_push(&dev_, id), DK_OK) << id;
    ExpectWritten(updates[id - 1]);
  }
  std::strcpy(alarm_text, "Fire!");
  ASSERT_EQ(dk_push(&dev_, 10), DK_OK);
  ExpectWritten(updates[9]);
  notes.size = 3;
  std::memcpy(notes.data, "hey", 3);
  ASSERT_EQ(dk_push(&dev_, 11), DK_OK);
  ExpectWritten(updates[10]);

  std::vector<std::string> attributes = GoldenFrames("attributes");
  ASSERT_EQ(attributes.size(), 2u);
  ASSERT_EQ(dk_set_attributes(&dev_, 1, DK_ATTR_HIDDEN | DK_ATTR_COLOUR, 0x0000FF), DK_OK);
  ExpectWritten(attributes[0]);
  ASSERT_EQ(dk_set_attributes(&dev_, 10, DK_ICON(3) | DK_ATTR_FOCUS, 0), DK_OK);
  ExpectWritten(attributes[1]);
  ASSERT_EQ(dk_send_files(&dev_, 12, kFiles, 2), DK_OK);
  ExpectWritten(GoldenStream("files"));
  ASSERT_EQ(dk_send_layout(&dev_, kLayout, 11), DK_OK);
  ExpectWritten(GoldenStream("layout_settings"));

  std::vector<std::string> heads = GoldenFrames("device_heads");
  ASSERT_EQ(heads.size(), 5u);
  ASSERT_EQ(dk_ping(&dev_), DK_OK);
  ExpectWritten(heads[0]);
  Feed(heads_[1]);  // a keep-alive
  ExpectWritten(heads[1]);
  ASSERT_EQ(dk_idle(&dev_), DK_OK);
  ExpectWritten(heads[2]);
  ASSERT_EQ(dk_restart(&dev_), DK_OK);
  ExpectWritten(heads[3]);
  ASSERT_EQ(dk_end_session(&dev_), DK_OK);
  ExpectWritten(heads[4]);
}

TEST_F(KitGoldenTest, DecodesTheClientsFrames) {
  Feed(GoldenStream("values"));
  // The password handler answers with the new state, the Files handler with
  // the files.
  ExpectWritten(GoldenFrames("value_updates").at(7) + GoldenStream("files"));
  const std::vector<std::pair<uint32_t, std::string>> kHandled = {
      {1, "xyz" + std::string(5, '\0')},
      {2, "1"},
      {3, std::string(1, '\0')},
      {4, std::string(1, '\0')},
      {5, std::string("\0\x1e\x08\x01\x01\x06\xea\x07", 8)},
      {6, std::string("\x2c\x01\0\0", 4)},
      {8, "secret" + std::string(62, '\0')},
      {9, std::string(4, '\0')},
      {10, "\1"},
      {11, "ok"},
      {12, ""},
      {13, ""},
  };
  EXPECT_EQ(g_handled, kHandled);
  EXPECT_STREQ(name_text, "xyz");
  EXPECT_EQ(go, 0);  // a press, not a state
  EXPECT_EQ(lamp, 0);
  EXPECT_EQ(more, 0);
  const dk_datetime when = {0, 30, 8, 1, 1, 6, 2026};
  EXPECT_EQ(std::memcmp(&clock_time, &when, sizeof when), 0);
  EXPECT_EQ(temp, 300);
  EXPECT_EQ(login, 1);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(notes.data), notes.size), "ok");

  // The fixed frames: the keep-alive is answered, the default layout request
  // gets the layout, the disconnect ends the session.
  for (int head = 1; head <= 5; ++head) Feed(heads_[head]);
  ExpectWritten(GoldenFrames("device_heads").at(1) + GoldenStream("layout_settings"));
  EXPECT_FALSE(dk_in_session(&dev_));
}

}  // namespace
