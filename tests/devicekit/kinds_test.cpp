// Every control kind of the device library through the client's real session: the panel
// the client decodes is the one described, values go both ways, and the device's pushes,
// attributes, pop-ups, logs, layouts, files, pings and session ends arrive.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kit_fixture.h"

namespace kit {

Log& TheLog() {
  static Log log;
  return log;
}
void RecordHandler(dk_device*, uint32_t id) {
  TheLog().handled.push_back(id);
}
void RecordEvent(dk_device*, uint8_t event) {
  TheLog().events.push_back(event);
}

namespace {

// The variables of the panel.
char name_text[16] = "Ada";
char wide_text[12] = "Gr\xFC\xDF";  // windows-1252
uint8_t button, box_a = 1, box_b, section = 1, logged_in;
dk_datetime when = {30, 15, 9, 24, 4, 12, 2026};
int32_t level = 125, choice = 1;
char message[20];
DK_BLOB_STORAGE(notes, 16);
DK_BLOB_STORAGE(raw, 8);
int16_t cells16[3 * 2];
int16_t labels16[3];
dk_matrix numbered = {0, cells16, labels16};
int8_t cells8[2];
dk_matrix texted = {2, cells8, nullptr};
int32_t cells32[2];
dk_datetime stamps[2];
dk_matrix timed = {0, cells32, stamps};
const uint8_t kPicture[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
const uint8_t kFileContent[] = "first file\n";
std::string typed_password, typed_new_password;

void OnPassword(dk_device* dev, uint32_t id) {
  const char *password, *new_password;
  dk_password(dev, &password, &new_password);
  typed_password = password;
  typed_new_password = new_password;
  logged_in = dk_secret_equal(password, "2468");
  dk_push(dev, id);
  RecordHandler(dev, id);
}

void OnFiles(dk_device* dev, uint32_t id) {
  const dk_file files[] = {
      {"logs\\first.txt", sizeof kFileContent - 1, dk_read_flash, kFileContent},
      {"second.txt", 0, dk_read_flash, kFileContent},
  };
  dk_send_files(dev, id, files, 2);
  RecordHandler(dev, id);
}

const dk_control kControls[] = {
    DK_TEXT(1, DK_EDITABLE, "Name", name_text, RecordHandler),
    DK_TEXT(2, DK_EDITABLE | DK_WIDE, "Wide \xE9", wide_text, RecordHandler),
    DK_BUTTON(3, 0, "Go", button, RecordHandler),
    DK_CHECK_BOX(4, 0, "A", 2, box_a, RecordHandler),
    DK_CHECK_BOX(5, 0, "B", 2, box_b, RecordHandler),
    DK_SECTION(6, 0, "Part", section, RecordHandler),
    DK_DATE_TIME(7, DK_EDITABLE | DK_HOUR | DK_MINUTE, "When", "%HH%:%mm%", when, RecordHandler),
    DK_NUMBER(8, DK_EDITABLE | DK_MIN | DK_MAX | DK_NUMBER_STYLE(DK_STYLE_FIXED), "Level", "L %% m",
              level, -100, 500, 1, -1, RecordHandler),
    DK_LIST(9, 0, "Choice", "Off\0Low\0High", 3, choice, RecordHandler),
    DK_PASSWORD(10, 0, "Key", logged_in, OnPassword),
    DK_MESSAGE(11, DK_ICON(2), "Alert", message, RecordHandler),
    DK_BLOB(12, DK_TEXT_BLOB, "Notes", notes, RecordHandler),
    DK_BLOB(13, 0, "Raw", raw, RecordHandler),
    DK_FILES(14, 0, "Logs", OnFiles),
    DK_IMAGE(15, DK_CLICKABLE, "Picture", kPicture, RecordHandler),
    DK_MATRIX(16, DK_LABELS_NUMBER | DK_LABEL_I16 | DK_CELL_I16, "Numbered", "#%%\0%% V\0Row\0U\0I",
              numbered, 3, 2, 1, -1, 0, 0),
    DK_MATRIX(17, DK_LABELS_TEXT | DK_CELL_I8, "Texted", "\0%%\0\0S\0first\0second", texted, 2, 1,
              0, 0, 0, 0),
    DK_MATRIX(18, DK_LABELS_DATE_TIME, "Timed", "%HH%\0%%\0Time\0T", timed, 2, 1, 0, 0, 0, 0),
};
constexpr uint8_t kCount = sizeof kControls / sizeof kControls[0];
const dk_setting kLayout[] = {{16, DK_SET_CONTROL_STYLE, 3}, {0, DK_SET_PING_INTERVAL, 7}};
const dk_panel kPanel = {"Every kind", "Test licence", 0, 0,          kCount,
                         kControls,    kLayout,        2, RecordEvent};
dk_state states[kCount];

class KindsTest : public KitSession {
 protected:
  void SetUp() override {
    std::strcpy(name_text, "Ada");
    level = 125;
    choice = 1;
    numbered.used_rows = 0;
    Start(&kPanel, states);
    UntilControlList();
  }
};

TEST_F(KindsTest, PanelArrivesAsDescribed) {
  EXPECT_EQ(GetPanelTitle(session()), u"Every kind");
  EXPECT_EQ(GetServerLicenceText(session()), u"Test licence");
  EXPECT_TRUE(IsKeepAliveEnabled(session()));
  ASSERT_EQ(GetControlCount(controls()), kCount);
  const int kTypes[] = {kTypeText,    kTypeText,     kTypeButton, kTypeCheckBox, kTypeCheckBox,
                        kTypeSection, kTypeDateTime, kTypeNumber, kTypeList,     kTypePassword,
                        kTypeMessage, kTypeBlob,     kTypeBlob,   kTypeFiles,    kTypeImage,
                        kTypeMatrix,  kTypeMatrix,   kTypeMatrix};
  for (uint8_t i = 0; i < kCount; ++i)
    EXPECT_EQ(GetControlType(controls(), i + 1), kTypes[i]) << i + 1;

  EXPECT_EQ(ClientText(1), u"Ada");
  EXPECT_EQ(ClientText(2), u"Gr\u00fc\u00df");
  EXPECT_EQ(ClientValue<uint8_t>(4), 1);
  EXPECT_EQ(ClientValue<int32_t>(8), 125);
  EXPECT_EQ(ClientValue<int32_t>(9), 1);
  DateTime t = ClientValue<DateTime>(7);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.year, 2026);
  uint8_t picture[sizeof kPicture] = {};
  uint32_t size = sizeof picture;
  ReadControlValue(controls(), 15, picture, &size);
  EXPECT_EQ(std::memcmp(picture, kPicture, sizeof kPicture), 0);
  {
    ControlLockHold hold(controls());
    ControlHeader h;
    GetControlHeaderAt(controls(), FindControlIndex(controls(), 2), &h);
    EXPECT_EQ(std::u16string(h.title), u"Wide \u00e9");
    EXPECT_EQ(GetTextLimitAt(controls(), FindControlIndex(controls(), 1)), 16u);
    EXPECT_EQ(GetTextLimitAt(controls(), FindControlIndex(controls(), 2)), 24u);  // bytes of UTF-16
    EXPECT_EQ(GetCheckBoxGroupAt(controls(), FindControlIndex(controls(), 5)), 2u);
    EXPECT_EQ(std::u16string(GetDateTimeFormatAt(controls(), FindControlIndex(controls(), 7))),
              u"%HH%:%mm%");
    NumberInfo n;
    GetNumberInfoAt(controls(), FindControlIndex(controls(), 8), &n);
    EXPECT_EQ(n.minimum, -100);
    EXPECT_EQ(n.maximum, 500);
    EXPECT_EQ(n.decimals, 1);
    EXPECT_EQ(n.scale, -1);
    EXPECT_EQ(std::u16string(n.format), u"L %% m");
    ListInfo l;
    GetListInfoAt(controls(), FindControlIndex(controls(), 9), &l);
    EXPECT_EQ(l.item_count, 3u);
    EXPECT_EQ(std::u16string(MultiTextAt(l.items, 2)), u"High");
    EXPECT_EQ(GetBlobCapacityAt(controls(), FindControlIndex(controls(), 12)),
              32u);  // a text blob's, kept as UTF-16
    EXPECT_EQ(GetBlobCapacityAt(controls(), FindControlIndex(controls(), 13)), 8u);
    MatrixHeader m;
    GetMatrixHeaderAt(controls(), FindControlIndex(controls(), 16), &m);
    EXPECT_EQ(m.rows, 3u);
    EXPECT_EQ(m.columns, 2u);
    EXPECT_EQ(m.cells_size, 12u);
    EXPECT_EQ(std::u16string(m.label_format), u"#%%");
    EXPECT_EQ(std::u16string(m.cell_format), u"%% V");
    EXPECT_EQ(std::u16string(m.axis_title), u"Row");
    EXPECT_EQ(std::u16string(MultiTextAt(m.series_names, 1)), u"I");
    EXPECT_EQ(m.cell_decimals, 1);
    EXPECT_EQ(m.cell_scale, -1);
    GetMatrixHeaderAt(controls(), FindControlIndex(controls(), 17), &m);
    EXPECT_EQ(m.cells_size, 2u);
    int32_t used = 0;
    const uint8_t* labels = nullptr;
    ReadMatrixData(controls(), 17, &used, nullptr, &labels);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(labels)), u"first");
    uint32_t flags = 0;
    ReadControlAttributes(controls(), 11, &flags, nullptr);
    EXPECT_EQ(flags & (CF_HIDDEN | CF_ICON_MASK), CF_HIDDEN | 0x00020000u);
  }
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 0),
            0);  // the layout goes only when asked
  EXPECT_TRUE(watch_.reports().empty());
  EXPECT_TRUE(watch_.boxes().empty());
  EXPECT_EQ(TheLog().events, std::vector<uint8_t>{DK_EV_HELLO});
}

TEST_F(KindsTest, ClientValuesReachTheVariablesAndHandlers) {
  struct Case {
    uint32_t id;
    std::string bytes;  // as the client writes the value
  } cases[] = {
      {1, peer::Wide(u"Hello")},
      {2, peer::Wide(u"Gr\u00fc\u00dfe")},
      {3, peer::U8(1)},
      {5, peer::U8(1)},
      {6, peer::U8(0)},
      {7, std::string("\x00\x05\x17\x1f\x04\x0c\xea\x07", 8)},
      {8, peer::I32(-50)},
      {9, peer::I32(2)},
      {12, peer::Wide(u"abc")},
      {13, std::string("\x09\x08\x07", 3)},
      {15, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        WriteControlValue(controls(), c.id, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
        0);
    ASSERT_EQ(SendChangedValues(session()), 0);
    EXPECT_TRUE(Handled(c.id)) << c.id;
  }
  OnDevice([](dk_device*) {
    EXPECT_STREQ(name_text, "Hello");
    EXPECT_STREQ(wide_text,
                 "Gr\xFC\xDF"
                 "e");
    EXPECT_EQ(button, 0);  // a press, reset once handled
    EXPECT_EQ(box_b, 1);
    EXPECT_EQ(section, 0);
    EXPECT_EQ(when.minute, 5);
    EXPECT_EQ(when.day, 31);
    EXPECT_EQ(level, -50);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(notes.size, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(notes.data), 3), "abc");
    EXPECT_EQ(raw.size, 3);
    EXPECT_EQ(raw.data[2], 7);
    return 0;
  });

  ASSERT_EQ(SubmitPassword(session(), 10, u"2468"), 0);
  EXPECT_TRUE(Handled(10));
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_EQ(ClientValue<uint8_t>(10), 1);
  EXPECT_EQ(typed_password, "2468");
  ASSERT_EQ(ChangePassword(session(), 10, u"2468", u"1357"), 0);
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_EQ(typed_new_password, "1357");

  // Activating the Files control asks for its files; the handler sends two.
  ASSERT_EQ(WriteControlValue(controls(), 14, nullptr, 0), 0);
  ASSERT_EQ(SendChangedValues(session()), 0);
  EXPECT_EQ(NextEvent(), EvFilesReceived);
  std::u16string path;
  {
    ControlLockHold hold(controls());
    const char16_t* received = GetReceivedFile(controls(), 14);
    ASSERT_NE(received, nullptr);
    path = received;
  }
  std::ifstream first{std::filesystem::path(path)};
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "first file\n");
  EXPECT_TRUE(watch_.reports().empty());
}

TEST_F(KindsTest, RefusedValuesAreSentBackAsTheDeviceHasThem) {
  // Out of the number's limits, a list index past its items, an impossible date.
  struct Case {
    uint32_t id;
    std::string bytes;
  } cases[] = {
      {8, peer::I32(501)},
      {9, peer::I32(3)},
      {7, std::string("\x00\x05\x17\x1f\x04\x0d\xea\x07", 8)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        WriteControlValue(controls(), c.id, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
        0);
    ASSERT_EQ(SendChangedValues(session()), 0);
    EXPECT_EQ(NextEvent(), EvValuesUpdated) << c.id;
  }
  EXPECT_EQ(ClientValue<int32_t>(8), 125);
  EXPECT_EQ(ClientValue<int32_t>(9), 1);
  EXPECT_EQ(ClientValue<DateTime>(7).month, 12);
  EXPECT_TRUE(TheLog().handled.empty());
}

TEST_F(KindsTest, DevicePushesReachTheClient) {
  OnDevice([](dk_device* d) {
    level = 333;
    std::strcpy(name_text, "Bob");
    EXPECT_EQ(dk_push(d, 8), DK_OK);
    EXPECT_EQ(dk_push(d, 1), DK_OK);
    EXPECT_EQ(dk_push(d, 99), DK_ERR_NO_CONTROL);
    return 0;
  });
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_EQ(ClientValue<int32_t>(8), 333);
  EXPECT_EQ(ClientText(1), u"Bob");

  OnDevice(
      [](dk_device* d) { return dk_set_attributes(d, 8, DK_ATTR_HIDDEN | DK_ATTR_COLOUR, 0xFF); });
  EXPECT_EQ(NextEvent(), EvAttributesUpdated);
  uint32_t flags = 0, colour = 0;
  ReadControlAttributes(controls(), 8, &flags, &colour);
  EXPECT_EQ(flags & CF_HIDDEN, CF_HIDDEN);
  EXPECT_EQ(colour, 0xFFu);

  OnDevice([](dk_device* d) { return dk_pop_up(d, 11, "Frost!"); });
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_EQ(NextEvent(), EvAttributesUpdated);
  EXPECT_EQ(ClientText(11), u"Frost!");
  ReadControlAttributes(controls(), 11, &flags, nullptr);
  EXPECT_EQ(flags & (CF_HIDDEN | CF_ICON_MASK), 0x00020000u);

  // Four rows into a ring of three: the oldest is overwritten, the ring starts at row 1.
  OnDevice([](dk_device* d) {
    for (int32_t k = 1; k <= 4; ++k) {
      int32_t row[2] = {k * 10, -k};
      dk_matrix_log(d, 16, row, &k);
    }
    return 0;
  });
  for (int k = 0; k < 4; ++k) EXPECT_EQ(NextEvent(), EvValuesUpdated);
  {
    ControlLockHold hold(controls());
    int32_t used = 0;
    const uint8_t *cells = nullptr, *labels = nullptr;
    ReadMatrixData(controls(), 16, &used, &cells, &labels);
    EXPECT_EQ(used, -1);
    const int16_t* c = reinterpret_cast<const int16_t*>(cells);
    EXPECT_EQ(c[0], 40);  // storage row 0 holds the fourth row
    EXPECT_EQ(c[3 + 1], -2);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(labels)[2], 3);
  }

  OnDevice([](dk_device* d) { return dk_send_layout(d, kLayout, 2); });
  EXPECT_EQ(NextEvent(), EvLayoutSettings);
  EXPECT_EQ(ReadSetting(session().settings, 16, ControlStyle, 0), 3);
  EXPECT_EQ(ReadSetting(session().settings, 0, PingInterval, 0), 7);

  OnDevice([](dk_device* d) { return dk_ping(d); });
  EXPECT_EQ(NextEvent(), EvPinged);
  ASSERT_EQ(SendKeepAlive(session()), 0);
  EXPECT_EQ(NextEvent(), EvKeepAliveAnswered);
  ASSERT_EQ(SendDefaultLayoutRequest(session()), 0);
  EXPECT_EQ(NextEvent(), EvLayoutSettings);
  EXPECT_TRUE(DeviceUntil([] {
    const auto& e = TheLog().events;
    return std::find(e.begin(), e.end(), DK_EV_PING_REPLY) != e.end() &&
           std::find(e.begin(), e.end(), DK_EV_KEEP_ALIVE) != e.end() &&
           std::find(e.begin(), e.end(), DK_EV_DEFAULT_LAYOUT) != e.end();
  }));

  OnDevice([](dk_device* d) { return dk_restart(d); });
  EXPECT_EQ(NextEvent(), EvRestartRequested);
  ASSERT_EQ(ResendHello(session()), 0);
  UntilControlList();
  // The attribute change is remembered in the list a new hello brings.
  ReadControlAttributes(controls(), 8, &flags, &colour);
  EXPECT_EQ(flags & CF_HIDDEN, CF_HIDDEN);
  EXPECT_EQ(colour, 0xFFu);

  OnDevice([](dk_device* d) { return dk_end_session(d); });
  EXPECT_EQ(NextEvent(), EvRemoteClosed);
  EXPECT_EQ(OnDevice([](dk_device* d) { return dk_push(d, 8); }), DK_ERR_OFFLINE);
  EXPECT_TRUE(watch_.reports().empty());
}

// Session options, acknowledgements and a wide title.
uint8_t lone;
const dk_control kLone[] = {DK_BUTTON(1, DK_WIDE, "\x80 Go", lone, nullptr)};
const dk_panel kOptions = {"Titl\xE9",
                           nullptr,
                           DK_SESSION_WIDE_TITLE | DK_SESSION_NO_KEEPALIVE | DK_SESSION_KEEP_PANEL,
                           DK_OPT_ACKS | DK_OPT_LAYOUT_ON_HELLO,
                           1,
                           kLone,
                           kLayout,
                           2,
                           nullptr};

class OptionsTest : public KitSession {};

TEST_F(OptionsTest, SessionOptionsAcknowledgementsAndLayoutOnHello) {
  Start(&kOptions, nullptr);
  EXPECT_EQ(NextEvent(), EvSessionInfo);
  EXPECT_EQ(GetPanelTitle(session()), u"Titl\u00e9");
  EXPECT_FALSE(HasServerLicenceText(session()) && !GetServerLicenceText(session()).empty());
  EXPECT_FALSE(IsKeepAliveEnabled(session()));
  EXPECT_TRUE(IsPanelKeptOnDisconnect(session()));
  EXPECT_EQ(NextEvent(), EvControlList);
  EXPECT_EQ(NextEvent(), EvLayoutSettings);
  {
    ControlLockHold hold(controls());
    ControlHeader h;
    GetControlHeaderAt(controls(), 0, &h);
    EXPECT_EQ(std::u16string(h.title), u"\u20ac Go");
  }
  EXPECT_TRUE(DeviceUntil([this] { return dev_.acks_pending == 0; }));
  OnDevice([](dk_device* d) { return dk_push(d, 1); });
  EXPECT_EQ(NextEvent(), EvValuesUpdated);
  EXPECT_TRUE(DeviceUntil([this] { return dev_.acks_pending == 0; }));
  EXPECT_TRUE(watch_.reports().empty());
}

}  // namespace
}  // namespace kit
