// The number editor: the conversion of typed text as a table, and the
// dialog's display, commit and Back paths against the device.
#include "editor_fixture.h"
#include "resources/dialogs_editors.h"
#include "resources/texts_editors.h"

namespace editors_test {
namespace {

constexpr uint32_t kNoLimits = 0;
constexpr uint32_t kBoth = CF_MINIMUM | CF_MAXIMUM;

TEST(ConvertNumberText, TypedTextToRawValue) {
  struct Case {
    const char16_t* text;
    int8_t scale;
    uint32_t flags;
    bool converted;
    int32_t raw;
  } cases[] = {
      {u"12.345", -2, kNoLimits, true, 1234},  // truncated, not rounded
      {u"-12.345", -2, kNoLimits, true, -1234},
      {u"5999", 3, kNoLimits, true, 5},  // integer division
      {u"12.5", 0, kNoLimits, true, 12},
      {u"#7*5", -1, kNoLimits, true, -75},  // '#' is '-', '*' is '.'
      {u"  42", 0, kNoLimits, true, 42},
      {u"", 0, kNoLimits, true, 0},
      {u"   ", -2, kNoLimits, true, 0},
      {u"abc", 0, kNoLimits, false, 0},
      {u"abc", -1, kNoLimits, false, 0},
      {u"-", 0, kNoLimits, false, 0},
      {u"150", 0, kBoth, true, 100},
      {u"-3", 0, kBoth, true, 0},
      {u"", 0, kBoth, true, 0},
      {u"99999", 0, CF_MINIMUM, true, 99999},  // only the minimum applies
      {u"-99999", 0, CF_MAXIMUM, true, -99999},
      {u"1e3", -1, kNoLimits, true, 10000},
      // Beyond 32 bits: saturated, then clamped.
      {u"99999999999", 0, kNoLimits, true, 2147483647},
      {u"-99999999999999999999999", 0, kNoLimits, true, -2147483647 - 1},
      {u"1e400", -1, kNoLimits, true, 2147483647},
      {u"99999999999", 0, kBoth, true, 100},
      // Exponents too large for a 32-bit divisor.
      {u"123456789012", 10, kNoLimits, true, 12},
      {u"5", 30, kNoLimits, true, 0},
  };
  NumberInfo info{100, 0, 0, 0, u""};
  for (const Case& c : cases) {
    int32_t raw = -7;
    bool converted = ConvertNumberText(c.text, c.scale, c.flags, info, &raw);
    std::u16string text = c.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()) + " e=" + std::to_string(c.scale));
    EXPECT_EQ(converted, c.converted);
    if (c.converted) {
      EXPECT_EQ(raw, c.raw);
    }
  }
}

// The typed decimal text is scaled by moving its decimal point, not through
// binary floating point: 0.29 at e = -2 is 29, never 28. Digits beyond the
// exponent are cut (toward zero), and results beyond 32 bits saturate.
TEST(ConvertNumberText, DecimalTextIsScaledExactlyForEveryExponent) {
  constexpr int32_t kMax = 2147483647;
  struct Case {
    const char16_t* text;
    int32_t raw[11];  // e = -7 ... 3
  } cases[] = {
      {u"0.29", {2900000, 290000, 29000, 2900, 290, 29, 2, 0, 0, 0, 0}},
      {u"1.15", {11500000, 1150000, 115000, 11500, 1150, 115, 11, 1, 0, 0, 0}},
      {u"4.35", {43500000, 4350000, 435000, 43500, 4350, 435, 43, 4, 0, 0, 0}},
      {u"#2*675", {-26750000, -2675000, -267500, -26750, -2675, -267, -26, -2, 0, 0, 0}},
      {u"9876.54321", {kMax, kMax, 987654321, 98765432, 9876543, 987654, 98765, 9876, 987, 98, 9}},
      {u"0.0000001", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {u"007.50", {75000000, 7500000, 750000, 75000, 7500, 750, 75, 7, 0, 0, 0}},
  };
  NumberInfo info{0, 0, 0, 0, u""};
  for (const Case& c : cases) {
    for (int e = -7; e <= 3; ++e) {
      std::u16string text = c.text;
      SCOPED_TRACE(std::string(text.begin(), text.end()) + " e=" + std::to_string(e));
      int32_t raw = -7;
      ASSERT_TRUE(ConvertNumberText(c.text, static_cast<int8_t>(e), kNoLimits, info, &raw));
      EXPECT_EQ(raw, c.raw[e + 7]);
    }
  }
}

constexpr char kNumberPanel[] = R"({
  "title": "Numbers",
  "controls": [
    {"id": 1, "type": "number", "title": "Target", "editable": true, "scale": -2,
     "value": 1234},
    {"id": 2, "type": "number", "title": "Coarse", "editable": true, "scale": 3, "value": 5},
    {"id": 3, "type": "number", "title": "Level", "style": "fixed", "decimals": 2, "scale": -2,
     "format": "Level: %% m", "value": 150},
    {"id": 4, "type": "number", "title": "Pct", "editable": true, "min": 0, "max": 100,
     "value": 50},
    {"id": 5, "type": "number", "title": "Tiny", "editable": true, "scale": -7, "value": 1},
    {"id": 6, "type": "number", "title": "Heat", "editable": true, "scale": -1, "min": 100,
     "max": 350, "format": "%% \u00b0C", "value": 215},
    {"id": 7, "type": "number", "title": "Floor", "editable": true, "min": -5, "format": "%% kg",
     "value": 3}
  ]
})";

class NumberEditorTest : public EditorTest {
 protected:
  void SetUp() override { Start(kNumberPanel); }
  void Replace(const std::u16string& text) {
    DriveOnUi([] { SetEditSelection(GetOpenDialog(), kItemEditorValue, 0, -1); });
    Type(text);
  }
  // The note under the field, empty while it is hidden.
  std::u16string Note() {
    ItemState note = Item(kItemEditorNote);
    return note.visible ? note.text : u"";
  }
};

// The field shows exactly the number the device holds (also beyond six
// decimals, so that Done without typing keeps it); the limits that apply
// and the unit show under it.
TEST_F(NumberEditorTest, EditableShowsTheHeldNumberAndItsLimits) {
  struct Case {
    uint32_t id;
    const char16_t* shown;
    const char16_t* limits;  // empty: the line is hidden
  } cases[] = {{1, u"12.34", u""},
               {2, u"5000", u""},
               {5, u"0.0000001", u""},
               {4, u"50", u"0 \u2013 100"},
               {6, u"21.5", u"10.0 \u2013 35.0 \u00b0C"},
               {7, u"3", u"\u2265 -5 kg"}};
  for (const Case& c : cases) {
    Open(c.id);
    ItemState field = Item(kItemEditorValue);
    EXPECT_EQ(Screen().dialog, kDialogEditFS);
    EXPECT_EQ(field.text, c.shown) << c.id;
    EXPECT_TRUE(field.numeric_mode);
    EXPECT_EQ(field.selection_end, static_cast<int>(field.text.size()));
    ItemState limits = Item(kItemEditorLimits);
    EXPECT_EQ(limits.visible ? limits.text : u"", c.limits) << c.id;
    Keys({kKeyBack});  // deletes the selection, does not close
    EXPECT_EQ(Item(kItemEditorValue).text, u"");
    DriveOnUi([] { NotifyOpenDialogClose(); });
    ASSERT_TRUE(WaitClosed());
  }
  EXPECT_EQ(ValueFrames(), 0);
}

// A number the device holds as typed goes out at the first Done.
TEST_F(NumberEditorTest, DoneSendsANumberHeldAsTyped) {
  struct Case {
    uint32_t id;
    std::initializer_list<int> keys;  // typed over the selected text
    const char16_t* text;
    int32_t raw;
  } cases[] = {
      {1, {kKeyHash, kKey0 + 7, kKeyStar, kKey0 + 5}, u"#7*5", -750},  // keypad '-' and '.'
      {1, {}, u"0.29", 29},                                            // exactly 29
      {6, {}, u" 35.00 ", 350},
      {5, {}, nullptr, 1},  // untouched: the value stays
  };
  for (const Case& c : cases) {
    Open(c.id);
    if (c.keys.size() > 0) {
      Keys(c.keys);
    } else if (c.text) {
      Type(c.text);
    }
    if (c.text) {
      EXPECT_EQ(Item(kItemEditorValue).text, c.text);
    }
    Done();
    ASSERT_TRUE(WaitClosed()) << c.id;
    EXPECT_EQ(As<int32_t>(Received(c.id)), c.raw) << c.id;
  }
}

// A typed number the limits or the device's precision would change is
// shown as it would be held, with the reason; the next Done (or Enter)
// sends that.
TEST_F(NumberEditorTest, AChangedNumberIsToldBeforeItIsSent) {
  struct Case {
    uint32_t id;
    const char16_t* typed;
    const char16_t* note;
    const char16_t* field;
    int32_t raw;
  } cases[] = {
      {6, u"35.5", u"35.5 \u2192 35.0, the maximum", u"35.0", 350},
      {6, u"#3", u"-3 \u2192 10.0, the minimum", u"10.0", 100},
      {6, u"", u"0 \u2192 10.0, the minimum", u"10.0", 100},
      {4, u"150", u"150 \u2192 100, the maximum", u"100", 100},
      {1, u"12.345", u"12.345 \u2192 12.34, the device's precision", u"12.34", 1234},
      {2, u"5999", u"5999 \u2192 5000, the device's precision", u"5000", 5},
      {1, u"99999999999", u"99999999999 \u2192 21474836.47, the maximum", u"21474836.47",
       2147483647},
  };
  for (const Case& c : cases) {
    Open(c.id);
    Replace(c.typed);
    if (*c.typed == 0) Keys({kKeyBack});
    Done();
    EXPECT_EQ(Note(), c.note) << c.id;
    EXPECT_EQ(Item(kItemEditorValue).text, c.field);
    EXPECT_EQ(Screen().dialog, kDialogEditFS);  // still open
    Keys({kKeyAction});                         // Enter confirms as Done does
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(As<int32_t>(Received(c.id)), c.raw) << c.id;
  }
  // Typing again takes the note away.
  Open(6);
  Replace(u"99");
  Done();
  EXPECT_FALSE(Note().empty());
  Type(u"1");
  EXPECT_EQ(Note(), u"");
  DriveOnUi([] { NotifyOpenDialogClose(); });
  ASSERT_TRUE(WaitClosed());
}

// A text that is not a plain number is refused with its reason; the editor
// stays open and nothing goes out.
TEST_F(NumberEditorTest, TextThatIsNotANumberIsRefused) {
  for (const char16_t* text : {u"abc", u"abc-5", u"4e1", u"1.2.3", u"-", u"5-", u"1 2"}) {
    std::u16string shown = text;
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    Open(6);
    Replace(text);
    Done();
    EXPECT_EQ(Note(), kTextNotANumber);
    EXPECT_EQ(Item(kItemEditorValue).text, text);
    Keys({kKeyEscape});
    ASSERT_TRUE(WaitClosed());
  }
  EXPECT_EQ(ValueFrames(), 0);
  EXPECT_EQ(DeviceValue(6), "215");
}

TEST_F(NumberEditorTest, ReadOnlyShowsTheRowTextAndFollowsUpdates) {
  Open(3);
  EXPECT_EQ(Screen().dialog, kDialogStaticFS);
  EXPECT_EQ(Item(kItemEditorValue).text, u"Level: 1.50 m");
  Push(3, "275");
  EXPECT_EQ(Item(kItemEditorValue).text, u"Level: 2.75 m");
  Keys({kKeyBack});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), 0);
}

}  // namespace
}  // namespace editors_test
