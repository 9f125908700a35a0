// The full-screen dialogs that show or edit one control, opened by the
// panel's activation with the control lock released, each for a control of
// the session the panel hands it. Each runs modally over the main window,
// stores itself in the open-dialog slot while it is up, follows the
// control-changed notification of its own control and closes on the close
// notification without storing anything.
//
// Lives here: the editor frame (editor_frame), the text editor, the number
// editor, the date-time editor, the list editor and the password dialogs.
//
// A password typed into these dialogs is never logged, traced or shown: the
// fields are masked and the texts are wiped once sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/controls.h"
#include "protocol/protocol.h"

// Each Open* returns when its dialog has closed: 0, or -1 when the dialog
// could not be shown (no soft-key bar). `header.title` needs to live only
// for the call.

// "Text": StaticFS when not editable, PassFS when editable and masked,
// EditFS otherwise. `size_limit` is the control's text size limit in bytes.
int OpenTextEditor(Session& session, uint32_t id, const ControlHeader& header, uint32_t size_limit);
// "Number" and "Number (No Spin)".
int OpenNumberEditor(Session& session, uint32_t id, const ControlHeader& header,
                     const NumberInfo& info);
// "Date Time"; `format` is the control's date-time format text.
int OpenDateTimeEditor(Session& session, uint32_t id, const ControlHeader& header,
                       std::u16string_view format);
// List kinds; `info.items` holds at least max(item_count, 1) strings.
int OpenListEditor(Session& session, uint32_t id, const ControlHeader& header,
                   const ListInfo& info);
// "Password": the entry dialog when not logged in, the change dialog when
// logged in and changeable, else a log-out without any dialog.
int OpenPasswordDialog(Session& session, uint32_t id, const ControlHeader& header);

// The capacity C of a "Text" control in UTF-16 characters, terminator
// included (its edit field takes C - 1): half the size limit with 16-bit
// strings, the size limit otherwise.
uint32_t TextCapacity(uint32_t size_limit, uint32_t flags);

// The number editor's conversion of typed text to the raw value: the keypad's
// '*' reads as '.', '#' as '-'; then a decimal number ("%lf" when the scale
// exponent is negative, "%ld" otherwise) is scaled by 10^-scale and clamped to
// the limits that apply by `flags`. False when the text does not begin with a
// number (an empty or blank text reads as 0). Results beyond 32 bits saturate.
bool ConvertNumberText(std::u16string_view text, int8_t scale, uint32_t flags,
                       const NumberInfo& info, int32_t* raw);

// The date-time editor's commit over `current`: the texts of the flagged
// fields are read as "%ld", clamped to their ranges and stored, in the order
// second, minute, hour, year, month, day (so the day is clamped to
// DaysInMonth of the month and year just stored); a text holding no number
// keeps the field. The weekday: the selected index (-1 none) when flagged,
// else 7 when any date field is flagged, else as it was.
struct DateTimeTexts {
  std::u16string second, minute, hour, day, month, year;
  int weekday_selection = -1;
};
DateTime CommitDateTime(const DateTime& current, uint32_t flags, const DateTimeTexts& texts);
