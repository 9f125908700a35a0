// The date-time editor: the formatted value read-only (StaticFS), or the six
// numeric fields and the weekday list of dialog 120, shown and enabled by the
// control's flags.
#include <algorithm>
#include <string>
#include <type_traits>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "format/format.h"
#include "format/gregorian.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"
#include "resources/menus.h"
#include "resources/texts_editors.h"
#include "resources/texts_ui.h"
#include "services/ui_services.h"

namespace {

constexpr uint32_t kTimeFlags = CF_HOUR | CF_MINUTE | CF_SECOND;
constexpr uint32_t kDateFlags = CF_DAY | CF_MONTH | CF_YEAR;
// Written as the weekday when date fields change and the weekday is not
// edited: the remote device works it out.
constexpr int8_t kWeekdayUnknown = 7;
constexpr int kDaysInWeek = 7;
// Each edit field's text is read into 1023 characters.
constexpr size_t kFieldTextCapacity = 1023;

const KeyHints kDateTimeKeyHints = {kHintDone, kHintCancel, kHintArrows};

// One numeric field of dialog 120. The spin range runs from the smaller
// number to the larger, so that Right and the right arrow make the field
// larger (and the wheel up does); it wraps at both ends.
struct DateTimeField {
  uint32_t flag;
  int edit;
  int spin;
  int label;
  int spin_minimum;
  int spin_maximum;
};
constexpr DateTimeField kHour = {CF_HOUR, kItemHourEdit, kItemHourSpin, kItemHourLabel, 0, 23};
constexpr DateTimeField kMinute = {CF_MINUTE, kItemMinuteEdit, kItemMinuteSpin, kItemMinuteLabel, 0,
                                   59};
constexpr DateTimeField kSecond = {CF_SECOND, kItemSecondEdit, kItemSecondSpin, kItemSecondLabel, 0,
                                   59};
constexpr DateTimeField kDay = {CF_DAY, kItemDayEdit, kItemDaySpin, kItemDayLabel, 1, 31};
constexpr DateTimeField kMonth = {CF_MONTH, kItemMonthEdit, kItemMonthSpin, kItemMonthLabel, 1, 12};
constexpr DateTimeField kYear = {CF_YEAR, kItemYearEdit, kItemYearSpin, kItemYearLabel, 0, 32767};
constexpr const DateTimeField* kTimeGroup[] = {&kHour, &kMinute, &kSecond};
constexpr const DateTimeField* kDateGroup[] = {&kDay, &kMonth, &kYear};

struct DateTimeEditor {
  EditorFrame frame;
  Session* session = nullptr;  // the panel\'s, whose control this is
  uint32_t id = 0;
  uint32_t flags = 0;
  bool editable = false;
  std::u16string format;
  std::u16string title;
};

DateTime ReadDateTime(const DateTimeEditor& editor) {
  DateTime value{};
  uint32_t size = sizeof value;
  ReadControlValue(editor.session->controls, editor.id, &value, &size);
  return value;
}

// The field's number clamped to low..high; a field holding no number keeps
// `previous`, clamped the same way.
int64_t FieldValue(std::u16string_view text, int64_t low, int64_t high, int64_t previous) {
  size_t blanks = 0;
  while (blanks < text.size() &&
         (text[blanks] == u' ' || (text[blanks] >= u'\t' && text[blanks] <= u'\r'))) {
    ++blanks;
  }
  int64_t value = previous;
  ScanLong(text.substr(blanks), &value);
  return std::clamp(value, low, high);
}

void ShowReadOnly(const DateTimeEditor& editor) {
  char16_t text[kFormatBufferSize];
  FormatDateTime(text, ReadDateTime(editor), editor.format);
  SetItemText(editor.frame.dialog, kItemEditorValue, text);
}

void ShowField(Hwnd dialog, const DateTimeField& field, bool visible, uint32_t flags) {
  bool enabled = (flags & field.flag) != 0;
  for (int item : {field.edit, field.spin, field.label}) {
    ShowItem(dialog, item, visible);
    EnableItem(dialog, item, enabled);
  }
}

void ShowWeekday(Hwnd dialog, bool visible) {
  for (int item : {kItemWeekdayList, kItemWeekdaySpin, kItemWeekdayLabel}) {
    ShowItem(dialog, item, visible);
  }
}

void SetUpFields(const DateTimeEditor& editor) {
  Hwnd dialog = editor.frame.dialog;
  for (const DateTimeField* field : {&kHour, &kMinute, &kSecond, &kDay, &kMonth, &kYear}) {
    UpDownSetRange(dialog, field->spin, field->spin_minimum, field->spin_maximum);
  }
  DateTime value = ReadDateTime(editor);
  UpDownSetPos(dialog, kHour.spin, value.hour);
  UpDownSetPos(dialog, kMinute.spin, value.minute);
  UpDownSetPos(dialog, kSecond.spin, value.second);
  UpDownSetPos(dialog, kDay.spin, value.day);
  UpDownSetPos(dialog, kMonth.spin, value.month);
  UpDownSetPos(dialog, kYear.spin, value.year);

  ListBoxClear(dialog, kItemWeekdayList);
  for (int weekday = 0; weekday < kDaysInWeek; ++weekday) {
    DateTime day{};
    day.weekday = static_cast<int8_t>(weekday);
    char16_t name[kFormatBufferSize];
    ListBoxAdd(dialog, kItemWeekdayList, FormatDateTime(name, day, kTextWeekdayFormat));
  }
  bool known_weekday = value.weekday >= 0 && value.weekday < kDaysInWeek;
  ListBoxSetSelection(dialog, kItemWeekdayList, known_weekday ? value.weekday : -1);

  bool time_shown = (editor.flags & kTimeFlags) != 0;
  for (const DateTimeField* field : kTimeGroup) ShowField(dialog, *field, time_shown, editor.flags);
  bool date_shown = (editor.flags & kDateFlags) != 0;
  for (const DateTimeField* field : kDateGroup) ShowField(dialog, *field, date_shown, editor.flags);
  ShowWeekday(dialog, !date_shown && (editor.flags & CF_WEEKDAY));
}

// The first flagged field in the order hour, minute, second, year, month,
// day, weekday list; the dialog itself when none is.
int FirstFlaggedItem(uint32_t flags) {
  for (const DateTimeField* field : {&kHour, &kMinute, &kSecond, &kYear, &kMonth, &kDay}) {
    if (flags & field->flag) return field->edit;
  }
  return (flags & CF_WEEKDAY) ? kItemWeekdayList : 0;
}

void CommitFields(const DateTimeEditor& editor) {
  Hwnd dialog = editor.frame.dialog;
  DateTimeTexts texts;
  texts.second = ReadFieldText(dialog, kSecond.edit, kFieldTextCapacity);
  texts.minute = ReadFieldText(dialog, kMinute.edit, kFieldTextCapacity);
  texts.hour = ReadFieldText(dialog, kHour.edit, kFieldTextCapacity);
  texts.day = ReadFieldText(dialog, kDay.edit, kFieldTextCapacity);
  texts.month = ReadFieldText(dialog, kMonth.edit, kFieldTextCapacity);
  texts.year = ReadFieldText(dialog, kYear.edit, kFieldTextCapacity);
  texts.weekday_selection = ListBoxGetSelection(dialog, kItemWeekdayList);
  DateTime value = CommitDateTime(ReadDateTime(editor), editor.flags, texts);
  WriteControlValue(editor.session->controls, editor.id, &value, sizeof value);
  SendEditorChanges(*editor.session);
}

bool IsFieldEdit(int item) {
  for (const DateTimeField* field : {&kHour, &kMinute, &kSecond, &kDay, &kMonth, &kYear}) {
    if (field->edit == item) return true;
  }
  return false;
}

EditorHooks DateTimeEditorHooks(DateTimeEditor& editor) {
  EditorHooks hooks;
  hooks.set_up = [&editor](Hwnd dialog) {
    if (editor.editable) {
      editor.frame.focus_item = FirstFlaggedItem(editor.flags);
      SetDialogCaptions(dialog, editor.title);
      SetUpFields(editor);
      SetKeyHints(dialog, kDateTimeKeyHints);
    } else {
      editor.frame.focus_item = kItemEditorValue;
      SetDialogCaptions(dialog, GetPanelTitle(*editor.session));
      ShowReadOnly(editor);
      SetItemText(dialog, kItemEditorLabel, editor.title);
      SetItemFont(dialog, kItemEditorValue, GetMainFont());  // template positions kept
      SetKeyHints(dialog, kViewKeyHints);
    }
    return editor.editable ? kMenuDoneCancel : kMenuDone;
  };
  hooks.command = [&editor](Hwnd dialog, intptr_t command) {
    if (!editor.editable) {
      HandleDoneBack(&editor.frame, command, nullptr, 0);
    } else if (command == kCmdDone || command == kCommandAction) {
      CommitFields(editor);
      CloseDialogFrame(&editor.frame);
    } else if (command == kCommandBack) {
      // Back deletes in the focused field; elsewhere it does nothing.
      int item = GetFocusedItem(dialog);
      if (IsFieldEdit(item)) EditDeleteBack(dialog, item);
    }
  };
  // The editable view keeps what the user sees.
  hooks.changed = [&editor] {
    if (!editor.editable) ShowReadOnly(editor);
  };
  return hooks;
}

}  // namespace

DateTime CommitDateTime(const DateTime& current, uint32_t flags, const DateTimeTexts& texts) {
  DateTime value = current;
  auto field = [flags](uint32_t flag, std::u16string_view text, int64_t low, int64_t high,
                       auto* stored) {
    if (!(flags & flag)) return;
    *stored =
        static_cast<std::remove_pointer_t<decltype(stored)>>(FieldValue(text, low, high, *stored));
  };
  field(CF_SECOND, texts.second, 0, 59, &value.second);
  field(CF_MINUTE, texts.minute, 0, 59, &value.minute);
  field(CF_HOUR, texts.hour, 0, 23, &value.hour);
  field(CF_YEAR, texts.year, 0, 32767, &value.year);
  field(CF_MONTH, texts.month, 1, 12, &value.month);
  field(CF_DAY, texts.day, 1, DaysInMonth(value.month, value.year), &value.day);
  if (flags & CF_WEEKDAY) {
    value.weekday = static_cast<int8_t>(texts.weekday_selection);
  } else if (flags & kDateFlags) {
    value.weekday = kWeekdayUnknown;
  }
  return value;
}

int OpenDateTimeEditor(Session& session, uint32_t id, const ControlHeader& header,
                       std::u16string_view format) {
  DateTimeEditor editor;
  editor.session = &session;
  editor.id = id;
  editor.flags = header.flags;
  editor.editable = (header.flags & CF_EDITABLE) != 0;
  editor.format = format;
  editor.title = header.title ? header.title : u"";
  const DialogTemplate& dialog_template = editor.editable ? kDateTimeTemplate : kStaticFSTemplate;
  return RunEditor(&editor.frame, dialog_template, id, DateTimeEditorHooks(editor));
}
