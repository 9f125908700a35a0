// The date-time editor: DaysInMonth, the commit's clamping and weekday rule
// as tables, and the dialog's fields by flags against the device.
#include "charts/calendar.h"
#include "editor_fixture.h"
#include "format/format.h"
#include "platform/ui/screen.h"
#include "resources/dialogs_editors.h"

namespace editors_test {
namespace {

constexpr uint32_t kDateFlags = CF_DAY | CF_MONTH | CF_YEAR;
constexpr uint32_t kTimeFlags = CF_HOUR | CF_MINUTE | CF_SECOND;

TEST(DaysInMonth, MonthLengthsAndLeapYears) {
  struct Case {
    int month, year, days;
  } cases[] = {{1, 2005, 31},  {4, 2005, 30},  {6, 2005, 30}, {9, 2005, 30}, {11, 2005, 30},
               {12, 2005, 31}, {2, 2004, 29},  {2, 2005, 28}, {2, 1900, 28}, {2, 2000, 29},
               {0, 2005, 31},  {13, 2005, 31}, {2, 0, 29}};
  for (const Case& c : cases) {
    EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
  }
}

TEST(CommitDateTime, FieldsAreClampedInOrder) {
  // Saturday 31 January 2004, 10:20:30.
  const DateTime current = {30, 20, 10, 31, 6, 1, 2004};
  struct Case {
    const char* what;
    uint32_t flags;
    DateTimeTexts texts;
    DateTime expected;
  } cases[] = {
      {"31 April becomes 30",
       kDateFlags,
       {u"", u"", u"", u"31", u"4", u"2004", -1},
       {30, 20, 10, 30, 7, 4, 2004}},
      {"29 February 2004 stays",
       kDateFlags,
       {u"", u"", u"", u"31", u"2", u"2004", -1},
       {30, 20, 10, 29, 7, 2, 2004}},
      {"28 February 2005",
       kDateFlags,
       {u"", u"", u"", u"31", u"2", u"2005", -1},
       {30, 20, 10, 28, 7, 2, 2005}},
      {"year 40000, month 0, day 0",
       kDateFlags,
       {u"", u"", u"", u"0", u"0", u"40000", -1},
       {30, 20, 10, 1, 7, 1, 32767}},
      {"hour 25, minute -1, second 99",
       kTimeFlags,
       {u"99", u"-1", u"25", u"", u"", u"", -1},
       {59, 0, 23, 31, 6, 1, 2004}},
      {"unflagged fields keep the model's value",
       CF_HOUR | CF_MINUTE,
       {u"1", u"2", u"3", u"4", u"5", u"6", 2},
       {30, 2, 3, 31, 6, 1, 2004}},
      {"a field without a number keeps its value",
       CF_HOUR | CF_MINUTE,
       {u"", u"", u"x", u"", u"", u"", -1},
       {30, 20, 10, 31, 6, 1, 2004}},
      {"a kept day still fits the new month",
       kDateFlags,
       {u"", u"", u"", u"", u"4", u"", -1},
       {30, 20, 10, 30, 7, 4, 2004}},
      {"weekday flagged: the selection",
       CF_WEEKDAY | kDateFlags,
       {u"", u"", u"", u"1", u"2", u"2004", 0},
       {30, 20, 10, 1, 0, 2, 2004}},
      {"weekday flagged without a selection",
       CF_WEEKDAY | CF_HOUR,
       {u"", u"", u"11", u"", u"", u"", -1},
       {30, 20, 11, 31, -1, 1, 2004}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DateTime got = CommitDateTime(current, c.flags, c.texts);
    EXPECT_EQ(got.second, c.expected.second);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.weekday, c.expected.weekday);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.year, c.expected.year);
  }
}

constexpr char kDateTimePanel[] = R"({
  "title": "Clock",
  "controls": [
    {"id": 1, "type": "date_time", "title": "Alarm", "editable": true,
     "fields": ["hour", "minute"],
     "value": {"year": 2004, "month": 1, "day": 31, "hour": 6, "minute": 30, "second": 0,
               "weekday": 6}},
    {"id": 2, "type": "date_time", "title": "Wake", "editable": true,
     "fields": ["hour", "minute", "weekday"],
     "value": {"year": 2004, "month": 1, "day": 31, "hour": 7, "minute": 15, "second": 0,
               "weekday": 3}},
    {"id": 3, "type": "date_time", "title": "Due", "editable": true,
     "fields": ["day", "month", "year"],
     "value": {"year": 2004, "month": 1, "day": 31, "hour": 0, "minute": 0, "second": 0,
               "weekday": 6}},
    {"id": 4, "type": "date_time", "title": "Now", "format": "%HH%:%mm%",
     "value": "2004-01-31 09:05:00"},
    {"id": 5, "type": "date_time", "title": "Odd", "editable": true, "fields": ["weekday"],
     "value": {"year": 2004, "month": 1, "day": 31, "hour": 0, "minute": 0, "second": 0,
               "weekday": 9}}
  ]
})";

class DateTimeEditorTest : public EditorTest {
 protected:
  void SetUp() override { Start(kDateTimePanel); }
  void Replace(int item, const std::u16string& text) {
    DriveOnUi([item] {
      SetFocus(GetOpenDialog(), item);
      SetEditSelection(GetOpenDialog(), item, 0, -1);
    });
    Type(text);
  }
  // The eight bytes sent: second, minute, hour, day, weekday, month, year.
  DateTime Sent(uint32_t id) { return As<DateTime>(Received(id)); }
  // Done, then the hour and minute the device received.
  void DoneSends(uint32_t id, int hour, int minute) {
    Done();
    ASSERT_TRUE(WaitClosed());
    DateTime sent = Sent(id);
    EXPECT_EQ(sent.hour, hour);
    EXPECT_EQ(sent.minute, minute);
  }
};

TEST_F(DateTimeEditorTest, TimeFieldsOnlyKeepTheModelsWeekday) {
  Open(1);
  ScreenState screen = Screen();
  EXPECT_EQ(screen.dialog, kDialogDateTime);
  EXPECT_EQ(screen.caption, u"Alarm");
  ItemState hour = Item(kItemHourEdit);
  EXPECT_TRUE(hour.focused);
  EXPECT_EQ(hour.text, u"6");
  EXPECT_TRUE(Item(kItemMinuteEdit).enabled);
  ItemState second = Item(kItemSecondEdit);
  EXPECT_TRUE(second.visible);
  EXPECT_FALSE(second.enabled);
  EXPECT_FALSE(Item(kItemSecondLabel).enabled);
  for (int id : {kItemDayEdit, kItemMonthEdit, kItemYearEdit, kItemDayLabel, kItemWeekdayList,
                 kItemWeekdayLabel}) {
    EXPECT_FALSE(Item(id).visible) << id;
  }
  Replace(kItemHourEdit, u"25");
  Done();
  ASSERT_TRUE(WaitClosed());
  DateTime sent = Sent(1);
  EXPECT_EQ(sent.hour, 23);
  EXPECT_EQ(sent.minute, 30);
  EXPECT_EQ(sent.weekday, 6);
  EXPECT_EQ(sent.day, 31);
}

TEST_F(DateTimeEditorTest, WeekdayListShowsTheWeekSelectedOnTheValue) {
  Open(2);
  ItemState list = Item(kItemWeekdayList);
  EXPECT_TRUE(list.visible);
  ASSERT_EQ(list.entries.size(), 7u);
  EXPECT_EQ(list.selected, 3);
  EXPECT_FALSE(Item(kItemDayEdit).visible);
  // The same names FormatDateTime gives, Sunday first.
  for (int weekday = 0; weekday < 7; ++weekday) {
    DateTime day{};
    day.weekday = static_cast<int8_t>(weekday);
    char16_t name[kFormatBufferSize];
    EXPECT_EQ(list.entries[weekday], FormatDateTime(name, day, u"%dddd%"));
  }
  Keys({kKeyDown, kKeyDown});  // hour, minute, then the weekday list
  ASSERT_TRUE(Item(kItemWeekdayList).focused);
  Keys({kKeyRight});
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Sent(2).weekday, 4);
}

TEST_F(DateTimeEditorTest, DateFieldsSendWeekdaySevenAndClampTheDay) {
  Open(3);
  EXPECT_TRUE(Item(kItemYearEdit).focused);  // year comes before month and day
  EXPECT_FALSE(Item(kItemWeekdayList).visible);
  EXPECT_FALSE(Item(kItemHourEdit).visible);
  Replace(kItemMonthEdit, u"2");
  Done();
  ASSERT_TRUE(WaitClosed());
  DateTime sent = Sent(3);
  EXPECT_EQ(sent.day, 29);
  EXPECT_EQ(sent.month, 2);
  EXPECT_EQ(sent.year, 2004);
  EXPECT_EQ(sent.weekday, 7);
}

TEST_F(DateTimeEditorTest, UnknownWeekdaySelectsNothingAndSendsMinusOne) {
  Open(5);
  ItemState list = Item(kItemWeekdayList);
  EXPECT_TRUE(list.visible);
  EXPECT_TRUE(list.focused);
  EXPECT_EQ(list.selected, -1);
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Sent(5).weekday, -1);
}

TEST_F(DateTimeEditorTest, EditableViewKeepsWhatTheUserSeesOnUpdates) {
  Open(1);
  Replace(kItemMinuteEdit, u"45");
  Push(1, R"({"year": 2004, "month": 1, "day": 31, "hour": 8, "minute": 0, "second": 0,
               "weekday": 6})");
  EXPECT_EQ(Item(kItemHourEdit).text, u"6");
  EXPECT_EQ(Item(kItemMinuteEdit).text, u"45");
  Keys({kKeyBack});  // deletes in the focused field
  EXPECT_EQ(Item(kItemMinuteEdit).text, u"4");
  DoneSends(1, 6, 4);
}

// Focus into a field selects its text, so that typing replaces it: opening
// the editor and moving down to the next field alike.
TEST_F(DateTimeEditorTest, TypingIntoAFieldTheFocusMovedToReplacesIt) {
  Open(1);
  Keys({kKey0 + 7});
  EXPECT_EQ(Item(kItemHourEdit).text, u"7");
  Keys({kKeyDown, kKey0 + 4, kKey0 + 5});
  EXPECT_EQ(Item(kItemMinuteEdit).text, u"45");
  Done();
  ASSERT_TRUE(WaitClosed());
  DateTime sent = Sent(1);
  EXPECT_EQ(sent.hour, 7);
  EXPECT_EQ(sent.minute, 45);

  Open(3);  // the year gets the focus first
  Type(u"2030");
  Done();
  ASSERT_TRUE(WaitClosed());
  sent = Sent(3);
  EXPECT_EQ(sent.year, 2030);
  EXPECT_EQ(sent.month, 1);
  EXPECT_EQ(sent.day, 31);
}

// The fields are right-aligned: the caret after the last digit is drawn in
// the column kept free for it inside the border.
TEST_F(DateTimeEditorTest, TheCaretShowsAfterTheLastDigitOfARightAlignedField) {
  Open(1);
  Keys({kKeyRight});  // the selection collapses to the caret after the "6"
  ItemState hour = Item(kItemHourEdit);
  ASSERT_EQ(hour.selection_end, 1);
  Canvas canvas;
  DriveOnUi([&] { canvas = RenderScreen(); });
  const Rect field = hour.rect;
  auto dark_rows = [&](int x) {
    int dark = 0;
    for (int y = field.top + 3; y < field.bottom - 3; ++y)
      dark += GetPixel(canvas.image, x, y) == kBlack;
    return dark;
  };
  int caret = -1;
  for (int x = field.left + 3; x < field.right - 3; ++x) {
    if (dark_rows(x) >= RectHeight(field) - 10) caret = x;
  }
  EXPECT_EQ(caret, field.right - 4);
  DriveOnUi([] { NotifyOpenDialogClose(); });
  ASSERT_TRUE(WaitClosed());
}

// Right and the right arrow make a field larger, Left and the left arrow
// smaller, wrapping at the ends of the field's range; the wheel over a
// field steps it too (up larger) and takes the focus to it.
TEST_F(DateTimeEditorTest, RightAndTheRightArrowMakeAFieldLarger) {
  Open(1);  // hour 6, minute 30
  Keys({kKeyRight});
  EXPECT_EQ(Item(kItemHourEdit).text, u"7");
  Keys({kKeyLeft, kKeyLeft});
  EXPECT_EQ(Item(kItemHourEdit).text, u"5");
  Replace(kItemHourEdit, u"23");
  Keys({kKeyRight});
  EXPECT_EQ(Item(kItemHourEdit).text, u"0");  // wraps
  Keys({kKeyLeft});
  EXPECT_EQ(Item(kItemHourEdit).text, u"23");

  // The arrows beside the minute field: the right one larger.
  // The up-down's screen rectangle: its place in the dialog moved as the
  // minute field's is.
  const Rect minute = Item(kItemMinuteEdit).rect;
  Rect spin{};
  DriveOnUi([&] {
    const Rect in_dialog = GetItemRect(GetOpenDialog(), kItemMinuteEdit);
    const Rect r = GetItemRect(GetOpenDialog(), kItemMinuteSpin);
    const int dx = minute.left - in_dialog.left, dy = minute.top - in_dialog.top;
    spin = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  });
  // A narrow up-down shows its left arrow above its right one.
  const int cx = (spin.left + spin.right) / 2;
  PressPointer(cx, spin.bottom - 2);
  DriveFor(5);
  EXPECT_EQ(Item(kItemMinuteEdit).text, u"31");
  PressPointer(cx, spin.top + 1);
  DriveFor(5);
  PressPointer(cx, spin.top + 1);
  DriveFor(5);
  EXPECT_EQ(Item(kItemMinuteEdit).text, u"29");

  // The wheel over the hour field: the focus goes there, a notch up is larger.
  const Rect hour = Item(kItemHourEdit).rect;
  ScrollPointer((hour.left + hour.right) / 2, (hour.top + hour.bottom) / 2, 2);
  DriveFor(5);
  EXPECT_TRUE(Item(kItemHourEdit).focused);
  EXPECT_EQ(Item(kItemHourEdit).text, u"1");
  ScrollPointer((hour.left + hour.right) / 2, (hour.top + hour.bottom) / 2, -1);
  DriveFor(5);
  EXPECT_EQ(Item(kItemHourEdit).text, u"0");
  DoneSends(1, 0, 29);
}

// A click into a field that has not been typed in selects its whole text,
// so typing replaces it; a second click places the caret.
TEST_F(DateTimeEditorTest, AClickIntoAFieldSelectsItsTextThenPlacesTheCaret) {
  Open(3);  // the year has the focus; the day shows 31
  const Rect day = Item(kItemDayEdit).rect;
  const int cy = (day.top + day.bottom) / 2;
  PressPointer(day.right - 4, cy);
  DriveFor(5);
  ItemState field = Item(kItemDayEdit);
  EXPECT_TRUE(field.focused);
  EXPECT_EQ(field.selection_start, 0);
  EXPECT_EQ(field.selection_end, 2);
  Type(u"20");
  EXPECT_EQ(Item(kItemDayEdit).text, u"20");
  // Typed in since: a click places the caret.
  PressPointer(day.right - 4, cy);
  DriveFor(5);
  field = Item(kItemDayEdit);
  EXPECT_EQ(field.selection_start, field.selection_end);
  // The year field, which had the focus but was not typed in: the first
  // click selects, the second places the caret.
  const Rect year = Item(kItemYearEdit).rect;
  PressPointer(year.left + 3, (year.top + year.bottom) / 2);
  DriveFor(5);
  EXPECT_EQ(Item(kItemYearEdit).selection_end - Item(kItemYearEdit).selection_start, 4);
  PressPointer(year.left + 3, (year.top + year.bottom) / 2);
  DriveFor(5);
  EXPECT_EQ(Item(kItemYearEdit).selection_end, Item(kItemYearEdit).selection_start);
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Sent(3).day, 20);
}

TEST_F(DateTimeEditorTest, ReadOnlyShowsTheFormattedValue) {
  Open(4);
  EXPECT_EQ(Screen().dialog, kDialogStaticFS);
  EXPECT_EQ(Screen().caption, u"Clock");
  EXPECT_EQ(Item(kItemEditorValue).text, u"09:05");
  Push(4, "\"2004-01-31 10:15:00\"");
  EXPECT_EQ(Item(kItemEditorValue).text, u"10:15");
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), 0);
}

}  // namespace
}  // namespace editors_test
