// The device's panel: the session, every control with its state, the rules, and the
// loader that builds it from a panel file (JSON) with errors that name the place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire.h"

namespace kvtdev {

using Json = nlohmann::json;

// Control kinds with their wire letters.
enum class Kind : char {
  kText = KVT_LETTER_TEXT,
  kButton = KVT_LETTER_BUTTON,
  kCheckBox = KVT_LETTER_CHECK_BOX,
  kSection = KVT_LETTER_SECTION,
  kDateTime = KVT_LETTER_DATE_TIME,
  kNumber = KVT_LETTER_NUMBER,
  kMatrix = KVT_LETTER_MATRIX,
  kPassword = KVT_LETTER_PASSWORD,
  kList = KVT_LETTER_LIST,
  kMessage = KVT_LETTER_MESSAGE,
  kBlob = KVT_LETTER_BLOB,
  kFiles = KVT_LETTER_FILES,
  kImage = KVT_LETTER_IMAGE,
  kUnknown = '?',
};

// Flag bits as the client reads them.
inline constexpr uint32_t kFlagHidden = KVT_CF_HIDDEN;
inline constexpr uint32_t kFlagWide = KVT_CF_WIDE;
inline constexpr uint32_t kFlagFocus = KVT_CF_FOCUS;
inline constexpr uint32_t kFlagKind = KVT_CF_KIND_BIT;  // editable, fixed box, clickable, text blob
inline constexpr uint32_t kFlagMasked = KVT_CF_MASKED;  // Text
// Date Time: the fields the client's editor offers, by panel-file name.
struct DateTimeFieldFlag {
  const char* name;
  uint32_t flag;
};
inline constexpr DateTimeFieldFlag kDateTimeFields[] = {
    {"second", KVT_CF_SECOND},   {"minute", KVT_CF_MINUTE}, {"hour", KVT_CF_HOUR},
    {"weekday", KVT_CF_WEEKDAY}, {"day", KVT_CF_DAY},       {"month", KVT_CF_MONTH},
    {"year", KVT_CF_YEAR},
};
inline constexpr uint32_t kAttrColour = KVT_ATTR_COLOUR;
inline constexpr uint32_t kMessageIconMask = KVT_CF_ICON_MASK;

// Wire order: second, minute, hour, day, weekday, month, year (u16).
struct DevDateTime {
  int8_t second = 0, minute = 0, hour = 0, day = 1, weekday = 0, month = 1;
  uint16_t year = 2000;
};

struct FileItem {
  std::string name;  // as transmitted
  Bytes content;
};

// A generated signal for matrix logging: base + amplitude * sin(2 pi (t / period + phase))
// + noise * (deterministic pseudo-random in [-1, 1]), in raw cell units.
struct Signal {
  double base = 0, amplitude = 0, period = 60, phase = 0, noise = 0;
};

struct Matrix {
  uint32_t rows = 0, columns = 0;
  int label_kind = 0;                   // 0 none, 1 number, 2 text, 3 date-time
  int label_width = 0;                  // code: 0 32-bit, 1 16-bit, 2 8-bit
  int cell_width = 0;                   // code: 0 32-bit, 1 16-bit, 2 8-bit, 3 no cells
  int label_style = 0, cell_style = 0;  // number style - 1
  std::string label_format = " ", cell_format = " ", row_axis_title;
  std::vector<std::string> series;
  int8_t label_decimals = 0, label_scale = 0, cell_decimals = 0, cell_scale = 0;
  std::vector<int32_t> cells;  // rows * columns, column after column
  std::vector<int32_t> number_labels;
  std::vector<std::string> text_labels;
  std::vector<DevDateTime> time_labels;
  int32_t used_rows = 0;
  // Logging: every log_period seconds one row of signals goes into the ring.
  double log_period = 0;
  std::vector<Signal> signals;
  uint32_t prefill = 0;          // rows logged before the first session (history at start)
  std::vector<int64_t> current;  // per column: a Number control that shows the latest sample, or -1
  uint64_t samples = 0;          // rows logged so far (drives the ring and the noise)
};

struct Control {
  Kind kind = Kind::kUnknown;
  char letter = '?';  // sent letter (differs from the kind's only for unknown controls)
  uint32_t id = 0;
  uint32_t flags = 0;  // every bit as sent
  std::string title;
  std::optional<uint32_t> colour;  // 0x00BBGGRR
  // Values by kind.
  std::string text;        // Text, Message, text Blob
  Bytes data;              // data Blob, Image
  uint8_t byte = 0;        // Button, Check Box, Section, Password (logged in)
  int32_t number = 0;      // Number value, list index
  DevDateTime time;        // Date Time
  double live_period = 0;  // Date Time: pushes the wall clock every so many seconds;
                           // Number: pushes the wall clock's milliseconds (mod 10^9)
  double flood = 0;        // Number: pushes this many new values a second (a counter)
  uint64_t flood_sent = 0;
  uint64_t flood_counted = 0;  // pushed since the last report
  int64_t flood_reported = 0;  // device clock of the last report
  uint32_t limit = 0;  // Text size limit, Message capacity, Blob capacity (8-bit units)
  uint32_t group = 0;
  std::string format;
  int32_t minimum = 0, maximum = 0;
  int8_t decimals = 0, scale = 0;
  std::vector<std::string> items;
  std::string password;  // Password: the secret the client must send; never logged
  std::vector<FileItem> files;
  Matrix matrix;
  // Section: closing it hides the controls after it, up to the next section.
  bool folds = true;
  // Hidden because the section above is closed (apart from the control's own hidden flag,
  // which opening the section leaves as it was).
  bool folded = false;

  // The flags as the client gets them.
  uint32_t SentFlags() const { return folded ? flags | kFlagHidden : flags; }
  bool Wide() const { return (flags & kFlagWide) != 0; }
  bool TextBlob() const { return kind == Kind::kBlob && (flags & kFlagKind) && !Wide(); }
};

struct Setting {
  uint32_t control = 0, tag = 0;
  int32_t value = 0;
};

struct Action {
  enum Type { kSet, kAttributes, kMessage, kSendFiles, kRestart, kEndSession, kLayout, kPing };
  Type type = kSet;
  uint32_t target = 0;
  Json value;  // kSet
  std::optional<bool> hidden, focus;
  std::optional<uint32_t> colour, icon;
  std::optional<std::string> text;  // kMessage
  std::vector<Setting> settings;    // kLayout
};

struct Rule {
  uint32_t control = 0;
  std::optional<Json> equals;
  std::optional<double> above, below;
  std::vector<Action> actions;
};

struct Panel {
  std::string title = "Device", licence;
  bool wide_title = false;
  bool keep_alive = true;
  bool keep_panel_on_disconnect = false;
  bool answer_keep_alives = true;
  bool request_acks = false;     // header flag 0x0008 on control lists, updates, files
  double ping_period = 0;        // seconds; 0: no pings of its own
  std::vector<Setting> layout;   // sent in answer to MsgDefaultLayout
  bool layout_on_hello = false;  // also send them after every control list
  std::vector<Control> controls;
  std::vector<Rule> rules;
};

// Builds a panel from JSON text. name is used in error texts (a file path or "panel").
// base_dir resolves file references ("path" keys). 0 or kDevBadPanel with *error.
int LoadPanel(std::string_view text, const std::string& name, const std::string& base_dir,
              Panel* panel, std::string* error);
int LoadPanelFile(const std::string& path, Panel* panel, std::string* error);

// Hides the controls after each closed section that folds, up to the next section, and
// shows those after an open one, as a device does through the hidden flag; messages are
// pop-ups, not rows, and never fold. The indexes of the controls whose folding changed.
std::vector<size_t> FoldSections(Panel& panel);

// Sets a control's value from the panel file's value syntax; "" or an error text.
std::string ApplyJsonValue(Control& c, const Json& value);
// The control's value in the panel file's value syntax.
Json ValueToJson(const Control& c);

// Date-time helpers for the device's wall clock.
DevDateTime DateTimeFromEpoch(int64_t seconds);  // local wall time
int WeekdayOf(int year, int month, int day);     // 0 = Sunday

// Setting tags by name ("ControlStyle", ...), for the loader and for logs.
std::optional<uint32_t> SettingTag(std::string_view name);

}  // namespace kvtdev
