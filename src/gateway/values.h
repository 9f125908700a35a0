// Controls as MQTT users read and change them: the state text of each control
// (as a user reads it), its raw form as JSON, the rows of a matrix, and the
// commands each kind accepts, checked before anything goes to the device.
//
// State texts: numbers as the panel shows them without the format's words
// (scaled by the power of ten, in the control's style and decimal places);
// date-times in ISO 8601 ("2026-05-01T08:30:00", the date or the time alone
// when the control has only those fields); check boxes, sections and buttons
// "ON"/"OFF"; lists by the selected entry's text; texts as they are, a masked
// one as one '*' per character; a text blob (or a web address) as its text,
// other blobs in base64; a files control by the path of the file it got.
//
// Commands: "ON"/"OFF" for check boxes and sections, "PRESS" for buttons,
// files controls and clickable images, an entry's text for lists and radio
// groups, a decimal number for numbers (in shown units; rounded to the
// nearest raw step), ISO 8601 for date-times (only the fields the control
// offers change), the text itself for texts.
//
// Everything here works on a record the caller holds under the control lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/controls.h"
#include "model/matrix.h"

// Why a command is not acted on.
enum class Refusal : uint8_t {
  kNone,
  kUnknownControl,
  kReadOnly,
  kOutOfRange,
  kUnparseable,
  kOversized,
  kNotUtf8,
  kOffline,
  kRetained,
  kBusy,
};

// Commands longer than this are refused before anything else is looked at.
constexpr size_t kMaxCommandBytes = 0x100000;
// Commands of kinds that take no text (numbers, switches, lists, date-times)
// are at most this long.
constexpr size_t kMaxShortCommand = 4096;
// A matrix's rows in its attributes: the newest ones, at most this many.
constexpr uint32_t kMaxAttributeRows = 100;

// The state text of a control, or false when the control has none (matrices
// have one per series, messages only events; passwords are never shown).
bool StateText(const ControlRecord& record, std::string* text);
// The raw form: id, kind, flags, colour, hidden, focus and the kind's fields.
nlohmann::ordered_json RawAttributes(const ControlRecord& record);
// What a "Message" control pops up: its text and icon.
nlohmann::ordered_json MessageEvent(const ControlRecord& record);

// A number as the control shows it without the format's words.
std::string NumberText(const ControlRecord& record, int32_t raw);
// The words after the number in a format text ("Temp %% C" gives "C"); empty
// when there are none.
std::string FormatUnit(std::u16string_view format);
// Raw x 10^scale.
double ScaledValue(int32_t raw, int8_t scale);

// ISO 8601 texts of date-times.
std::string IsoDateTime(const DateTime& value, uint32_t flags);

// Matrix series: the text of the newest row's cell of series `column`, and
// the newest rows with their labels ({"rows": [{"row": LABEL, "value": V}]}).
std::string SeriesState(const MatrixView& view, uint32_t column);
nlohmann::ordered_json SeriesAttributes(const MatrixView& view, uint32_t column);
std::string SeriesTitle(const ControlRecord& record, uint32_t column);

// The control takes commands (a user may change it on the panel).
bool TakesCommands(const ControlRecord& record);

// The check boxes of one radio group, in list order: one choice among them.
struct RadioGroup {
  uint32_t group = 0;
  std::vector<const ControlRecord*> boxes;
};
// The radio groups of a list, by number.
std::vector<RadioGroup> RadioGroups(const ControlList& list);
// The title of the group's checked box; empty when none is.
std::string GroupStateText(const RadioGroup& group);
// The box a group command chooses (by its title); kNone with *id, or the
// refusal with *detail.
Refusal ParseGroupCommand(const RadioGroup& group, std::string_view payload, uint32_t* id,
                          std::string* detail);

// A command checked and turned into the value to write.
struct ControlChange {
  std::vector<uint8_t> bytes;  // for WriteControlValue
  bool clear_group = false;    // clear the record's radio group first
};
// Checks `payload` (valid UTF-8, at most kMaxCommandBytes) for the control;
// kNone with *change filled, or the refusal with *detail saying what is wrong.
Refusal ParseCommand(const ControlRecord& record, std::string_view payload, ControlChange* change,
                     std::string* detail);

// True for well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool IsValidUtf8(std::string_view text);
// UTF-8 of a text that may hold lone surrogates (each becomes U+FFFD).
std::string TextToUtf8(std::u16string_view text);
// A text of src/resources with each "%s" filled in order.
std::string FillUtf8(const char* pattern, std::initializer_list<std::string> values);
// The title of a control for users: its own, or "Control ID".
std::string ControlTitle(const ControlRecord& record);
