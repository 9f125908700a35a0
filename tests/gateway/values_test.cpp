// Controls as MQTT users read and change them: state texts by kind, the
// commands each kind takes and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/discovery.h"
#include "gateway/values.h"
#include "platform/text/codepage.h"

namespace {

ControlRecord Record(uint16_t type, uint32_t flags = 0, uint32_t id = 7) {
  ControlRecord r;
  r.type = type;
  r.flags = flags;
  r.id = id;
  return r;
}

ControlRecord TextRecord(const std::u16string& text, uint32_t flags, uint32_t limit) {
  ControlRecord r = Record(kTypeText, flags);
  r.size_limit = limit;
  r.text.assign(text.begin(), text.end());
  r.text.resize(std::max<size_t>(limit, text.size() + 1), u'\0');
  return r;
}

ControlRecord NumberRecord(int32_t raw, int8_t scale, int8_t decimals, uint32_t flags) {
  ControlRecord r = Record(kTypeNumber, flags);
  r.number = raw;
  r.scale = scale;
  r.decimals = decimals;
  r.format = u"Temp %% \u00B0C";
  return r;
}

ControlRecord ListRecord(std::vector<std::u16string> items, int32_t selected) {
  ControlRecord r = Record(kTypeList);
  for (const auto& item : items) r.items += item + u'\0';
  r.item_count = static_cast<uint32_t>(items.size());
  r.selected = selected;
  return r;
}

std::string State(const ControlRecord& r) {
  std::string text;
  EXPECT_TRUE(StateText(r, &text));
  return text;
}

int32_t Raw(const ControlChange& change) {
  int32_t v = 0;
  EXPECT_EQ(change.bytes.size(), 4u);
  std::memcpy(&v, change.bytes.data(), 4);
  return v;
}

// Fixed style with its decimal places (the style field is style - 1).
constexpr uint32_t kFixed = 1u << CF_NUMBER_STYLE_SHIFT;

TEST(GatewayValues, StateTextsAsAUserReadsThem) {
  EXPECT_EQ(State(NumberRecord(215, -1, 1, kFixed)), "21.5");
  EXPECT_EQ(State(NumberRecord(-5, 0, 0, 0)), "-5");
  EXPECT_EQ(State(NumberRecord(5, 3, 0, 0)), "5000");
  EXPECT_EQ(State(TextRecord(u"Bay 3", 0, 16)), "Bay 3");
  EXPECT_EQ(State(TextRecord(u"p\u00E4ss", CF_MASKED, 16)), "****");
  ControlRecord box = Record(kTypeCheckBox);
  box.value = 255;
  EXPECT_EQ(State(box), "ON");
  box.value = 0;
  EXPECT_EQ(State(box), "OFF");
  EXPECT_EQ(State(ListRecord({u"Off", u"Drip"}, 1)), "Drip");
  EXPECT_EQ(State(ListRecord({u"Off", u"Drip"}, 5)), "");
  EXPECT_EQ(State(ListRecord({u"Off", u"Drip"}, -1)), "");

  ControlRecord blob = Record(kTypeBlob);
  blob.data = {1, 2, 3, 4};
  blob.size = 4;
  EXPECT_EQ(State(blob), "AQIDBA==");

  std::string none;
  EXPECT_FALSE(StateText(Record(kTypePassword), &none));
  EXPECT_FALSE(StateText(Record(kTypeMatrix), &none));
  EXPECT_FALSE(StateText(Record(kTypeMessage), &none));
}

TEST(GatewayValues, DateTimesInIso8601ByTheirFields) {
  DateTime v{15, 30, 8, 3, 5, 3, 2006};
  EXPECT_EQ(IsoDateTime(v, 0), "2006-03-03T08:30:15");
  EXPECT_EQ(IsoDateTime(v, CF_HOUR | CF_MINUTE), "08:30:15");
  EXPECT_EQ(IsoDateTime(v, CF_DAY | CF_MONTH | CF_YEAR), "2006-03-03");
  DateTime time_only{0, 5, 9, 0, 1, 0, 0};
  EXPECT_EQ(IsoDateTime(time_only, 0), "09:05:00");
  EXPECT_EQ(IsoDateTime(time_only, CF_WEEKDAY), "Monday");
}

TEST(GatewayValues, UnitsFromTheFormatText) {
  EXPECT_EQ(FormatUnit(u"Temp %% C"), "C");
  EXPECT_EQ(FormatUnit(u"Vent open %% %"), "%");
  EXPECT_EQ(FormatUnit(u"%%"), "");
  EXPECT_EQ(FormatUnit(u"no placeholder"), "");
}

TEST(GatewayValues, NumberCommands) {
  const uint32_t limits = CF_EDITABLE | CF_MINIMUM | CF_MAXIMUM | kFixed;
  ControlRecord r = NumberRecord(0, -1, 1, limits);
  r.minimum = 100;
  r.maximum = 350;
  struct Case {
    const char* payload;
    Refusal why;
    int32_t raw;
  } cases[] = {
      {"21.5", Refusal::kNone, 215},      {"10", Refusal::kNone, 100},
      {" 35.0 ", Refusal::kNone, 350},    {"0.30000000000000004e2", Refusal::kNone, 300},
      {"21.56", Refusal::kNone, 216},     {"+12", Refusal::kNone, 120},
      {"9.9", Refusal::kOutOfRange, 0},   {"35.1", Refusal::kOutOfRange, 0},
      {"1e30", Refusal::kOutOfRange, 0},  {"abc", Refusal::kUnparseable, 0},
      {"", Refusal::kUnparseable, 0},     {"nan", Refusal::kUnparseable, 0},
      {"0x10", Refusal::kUnparseable, 0}, {"12,5", Refusal::kUnparseable, 0},
  };
  for (const Case& c : cases) {
    ControlChange change;
    std::string detail;
    EXPECT_EQ(ParseCommand(r, c.payload, &change, &detail), c.why) << c.payload;
    if (c.why == Refusal::kNone) {
      EXPECT_EQ(Raw(change), c.raw) << c.payload;
    }
  }
  std::string detail;
  ControlChange change;
  ParseCommand(r, "99", &change, &detail);
  EXPECT_EQ(detail, "allowed: 10.0 to 35.0");
  EXPECT_EQ(ParseCommand(NumberRecord(0, 0, 0, 0), "1", &change, &detail), Refusal::kReadOnly);
}

TEST(GatewayValues, SwitchButtonListAndPressCommands) {
  ControlChange change;
  std::string detail;
  ControlRecord box = Record(kTypeCheckBox);
  EXPECT_EQ(ParseCommand(box, "ON", &change, &detail), Refusal::kNone);
  EXPECT_EQ(change.bytes, std::vector<uint8_t>{255});
  EXPECT_EQ(ParseCommand(box, "off", &change, &detail), Refusal::kNone);
  EXPECT_EQ(change.bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(ParseCommand(box, "toggle", &change, &detail), Refusal::kUnparseable);
  EXPECT_EQ(ParseCommand(Record(kTypeCheckBox, CF_FIXED_BOX), "ON", &change, &detail),
            Refusal::kReadOnly);
  EXPECT_EQ(ParseCommand(Record(kTypeCheckBox, CF_FIXED_BOX), "OFF", &change, &detail),
            Refusal::kNone);

  EXPECT_EQ(ParseCommand(Record(kTypeButton), "PRESS", &change, &detail), Refusal::kNone);
  EXPECT_EQ(change.bytes, std::vector<uint8_t>{255});
  EXPECT_EQ(ParseCommand(Record(kTypeFiles), "PRESS", &change, &detail), Refusal::kNone);
  EXPECT_TRUE(change.bytes.empty());
  EXPECT_EQ(ParseCommand(Record(kTypeImage), "PRESS", &change, &detail), Refusal::kReadOnly);
  EXPECT_EQ(ParseCommand(Record(kTypeImage, CF_CLICKABLE), "PRESS", &change, &detail),
            Refusal::kNone);

  ControlRecord list = ListRecord({u"Off", u"Drip", u"Mist"}, 0);
  EXPECT_EQ(ParseCommand(list, "Mist", &change, &detail), Refusal::kNone);
  EXPECT_EQ(Raw(change), 2);
  EXPECT_EQ(ParseCommand(list, "mist", &change, &detail), Refusal::kUnparseable);

  for (uint16_t type : {kTypeMatrix, kTypeBlob, kTypeMessage}) {
    EXPECT_EQ(ParseCommand(Record(type), "x", &change, &detail), Refusal::kReadOnly) << type;
  }
  EXPECT_EQ(ParseCommand(Record(kTypePassword), "x", &change, &detail), Refusal::kUnknownControl);
  EXPECT_EQ(
      ParseCommand(Record(kTypeButton), std::string(kMaxShortCommand + 1, 'P'), &change, &detail),
      Refusal::kOversized);
}

TEST(GatewayValues, RadioGroupsChooseByTitle) {
  ControlRecord records[3] = {Record(kTypeCheckBox, 0, 1), Record(kTypeCheckBox, CF_FIXED_BOX, 2),
                              Record(kTypeCheckBox, 0, 3)};
  records[0].title = u"Auto";
  records[1].title = u"Locked";
  records[2].title = u"Manual";
  for (auto& r : records) r.group = 4;
  records[2].value = 255;
  ControlList list{3, records};
  std::vector<RadioGroup> groups = RadioGroups(list);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(GroupStateText(groups[0]), "Manual");
  uint32_t id = 0;
  std::string detail;
  EXPECT_EQ(ParseGroupCommand(groups[0], "Auto", &id, &detail), Refusal::kNone);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(ParseGroupCommand(groups[0], "Locked", &id, &detail), Refusal::kReadOnly);
  EXPECT_EQ(ParseGroupCommand(groups[0], "Other", &id, &detail), Refusal::kUnparseable);
}

TEST(GatewayValues, TextCommandsFitTheControl) {
  ASSERT_TRUE(SetSystemCodePage("windows-1252"));
  ControlChange change;
  std::string detail;
  ControlRecord narrow = TextRecord(u"", CF_EDITABLE, 8);  // 7 bytes and the terminator
  EXPECT_EQ(ParseCommand(narrow, "caf\xC3\xA9 ok", &change, &detail), Refusal::kNone);
  std::u16string sent(reinterpret_cast<const char16_t*>(change.bytes.data()),
                      change.bytes.size() / 2);
  EXPECT_EQ(sent, std::u16string(u"caf\u00E9 ok") + u'\0');
  EXPECT_EQ(ParseCommand(narrow, "12345678", &change, &detail), Refusal::kOversized);
  EXPECT_EQ(detail, "at most 7 characters");
  // A character the device's code page lacks is not sent as '?'.
  EXPECT_EQ(ParseCommand(narrow, "\xE2\x82\xAC", &change, &detail),
            Refusal::kNone);  // the euro sign is in 1252
  EXPECT_EQ(ParseCommand(narrow, "\xE4\xB8\xAD", &change, &detail), Refusal::kUnparseable);
  EXPECT_EQ(ParseCommand(narrow, "\xF0\x9F\x98\x80", &change, &detail), Refusal::kUnparseable);

  ControlRecord wide =
      TextRecord(u"", CF_EDITABLE | CF_WIDE, 8);  // 3 UTF-16 units and the terminator
  EXPECT_EQ(ParseCommand(wide, "\xE4\xB8\xAD\xE6\x96\x87!", &change, &detail), Refusal::kNone);
  EXPECT_EQ(ParseCommand(wide, "abcd", &change, &detail), Refusal::kOversized);
  EXPECT_EQ(ParseCommand(TextRecord(u"", 0, 8), "a", &change, &detail), Refusal::kReadOnly);
}

TEST(GatewayValues, DateTimeCommandsChangeTheFieldsOffered) {
  ControlChange change;
  std::string detail;
  auto sent = [&] {
    DateTime v{};
    EXPECT_EQ(change.bytes.size(), sizeof v);
    std::memcpy(&v, change.bytes.data(), sizeof v);
    return v;
  };
  ControlRecord all = Record(kTypeDateTime, CF_EDITABLE);
  all.date_time = DateTime{1, 2, 3, 4, 5, 6, 2000};
  ASSERT_EQ(ParseCommand(all, "2026-05-01T08:30:15", &change, &detail), Refusal::kNone);
  DateTime v = sent();
  EXPECT_EQ(v.year, 2026);
  EXPECT_EQ(v.month, 5);
  EXPECT_EQ(v.day, 1);
  EXPECT_EQ(v.hour, 8);
  EXPECT_EQ(v.minute, 30);
  EXPECT_EQ(v.second, 15);
  EXPECT_EQ(v.weekday, 5);  // a Friday

  ControlRecord time = Record(kTypeDateTime, CF_EDITABLE | CF_HOUR | CF_MINUTE);
  time.date_time = DateTime{9, 0, 0, 4, 2, 6, 2000};
  ASSERT_EQ(ParseCommand(time, "2026-05-01 21:45:59", &change, &detail), Refusal::kNone);
  v = sent();
  EXPECT_EQ(v.hour, 21);
  EXPECT_EQ(v.minute, 45);
  EXPECT_EQ(v.second, 9);  // not offered: kept
  EXPECT_EQ(v.year, 2000);
  EXPECT_EQ(v.weekday, 2);
  EXPECT_EQ(ParseCommand(time, "2026-05-01", &change, &detail), Refusal::kReadOnly);

  ControlRecord date = Record(kTypeDateTime, CF_EDITABLE | CF_DAY | CF_MONTH | CF_YEAR);
  ASSERT_EQ(ParseCommand(date, "2004-02-29", &change, &detail), Refusal::kNone);
  EXPECT_EQ(sent().weekday, 7);  // date fields without the weekday, as the editor sends them

  for (auto [text, why] : {std::pair{"2005-02-29", Refusal::kOutOfRange},
                           {"24:00", Refusal::kOutOfRange},
                           {"2026-05-01T08:30:00Z", Refusal::kUnparseable},
                           {"2026-05-01T08:30:00+02:00", Refusal::kUnparseable},
                           {"tomorrow", Refusal::kUnparseable},
                           {"2026-5-1", Refusal::kUnparseable}}) {
    EXPECT_EQ(ParseCommand(all, text, &change, &detail), why) << text;
  }
}

TEST(GatewayValues, Utf8Check) {
  for (const char* good : {"", "plain", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    EXPECT_TRUE(IsValidUtf8(good)) << good;
  }
  for (const char* bad :
       {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

}  // namespace
