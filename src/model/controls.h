// The control model: the ControlList of ControlRecords that the remote device
// describes, its type codes, flag bits, marks and payloads, the re-entrant
// control lock, and every operation through which the user interface reads and
// writes controls. Calls only the protocol (for sending), the platform layer
// and the internal report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvathene_wire.h"
#include "model/results.h"

// ControlType codes (the wire carries a letter instead).
enum ControlType : uint16_t {
  kTypeText = 1,
  kTypeButton = 2,
  kTypeCheckBox = 3,
  kTypeSection = 4,
  kTypeDateTime = 5,
  kTypeNumber = 6,
  kTypeMatrix = 7,
  kTypePassword = 8,
  kTypeList = 9,
  kTypeMessage = 10,
  kTypeBlob = 11,
  kTypeFiles = 12,
  kTypeUnknown = 13,
  kTypeImage = 14,
};
constexpr bool IsValidControlType(uint32_t type) {
  return type >= 1 && type <= 14;
}

// Flags common to every type.
constexpr uint32_t CF_HIDDEN = KVT_CF_HIDDEN;
constexpr uint32_t CF_WIDE = KVT_CF_WIDE;
constexpr uint32_t CF_FOCUS = KVT_CF_FOCUS;
// Type-specific flag bits.
constexpr uint32_t CF_EDITABLE = KVT_CF_KIND_BIT;    // "Text", "Number", "Date Time"
constexpr uint32_t CF_FIXED_BOX = KVT_CF_KIND_BIT;   // "Check Box"
constexpr uint32_t CF_CLICKABLE = KVT_CF_KIND_BIT;   // "Image"
constexpr uint32_t CF_TEXT_BLOB = KVT_CF_KIND_BIT;   // "Blob"
constexpr uint32_t CF_MINIMUM = KVT_CF_MINIMUM;      // "Number"
constexpr uint32_t CF_MAXIMUM = KVT_CF_MAXIMUM;      // "Number"
constexpr uint32_t CF_MASKED = KVT_CF_MASKED;        // "Text"
constexpr uint32_t CF_SECOND = KVT_CF_SECOND;        // "Date Time"
constexpr uint32_t CF_MINUTE = KVT_CF_MINUTE;        // "Date Time"
constexpr uint32_t CF_HOUR = KVT_CF_HOUR;            // "Date Time"
constexpr uint32_t CF_WEEKDAY = KVT_CF_WEEKDAY;      // "Date Time"
constexpr uint32_t CF_DAY = KVT_CF_DAY;              // "Date Time": day of month
constexpr uint32_t CF_MONTH = KVT_CF_MONTH;          // "Date Time"
constexpr uint32_t CF_YEAR = KVT_CF_YEAR;            // "Date Time"
constexpr uint32_t CF_ICON_MASK = KVT_CF_ICON_MASK;  // "Message": pop-up icon
constexpr int CF_ICON_SHIFT = KVT_CF_ICON_SHIFT;
constexpr uint32_t CF_NUMBER_STYLE_MASK = KVT_CF_NUMBER_STYLE_MASK;  // "Number": NumberStyle - 1
constexpr int CF_NUMBER_STYLE_SHIFT = KVT_CF_NUMBER_STYLE_SHIFT;
constexpr uint32_t CF_DATA_KIND_MASK = KVT_CF_DATA_KIND_MASK;  // "Blob", "Files": 1 = web document
constexpr int CF_DATA_KIND_SHIFT = KVT_CF_DATA_KIND_SHIFT;
// Matrix layout bits.
constexpr uint32_t CF_ROW_LABEL_KIND_MASK = KVT_CF_ROW_LABEL_KIND_MASK;
constexpr int CF_ROW_LABEL_KIND_SHIFT = KVT_CF_ROW_LABEL_KIND_SHIFT;
constexpr uint32_t CF_LABEL_WIDTH_MASK = KVT_CF_LABEL_WIDTH_MASK;
constexpr int CF_LABEL_WIDTH_SHIFT = KVT_CF_LABEL_WIDTH_SHIFT;
constexpr uint32_t CF_CELL_WIDTH_MASK = KVT_CF_CELL_WIDTH_MASK;
constexpr int CF_CELL_WIDTH_SHIFT = KVT_CF_CELL_WIDTH_SHIFT;
constexpr uint32_t CF_LABEL_STYLE_MASK = KVT_CF_LABEL_STYLE_MASK;
constexpr int CF_LABEL_STYLE_SHIFT = KVT_CF_LABEL_STYLE_SHIFT;
constexpr uint32_t CF_CELL_STYLE_MASK = KVT_CF_CELL_STYLE_MASK;
constexpr int CF_CELL_STYLE_SHIFT = KVT_CF_CELL_STYLE_SHIFT;

// RowLabelKind of a matrix control.
enum RowLabelKind : uint32_t {
  kLabelsNone = 0,
  kLabelsNumber = 1,
  kLabelsText = 2,
  kLabelsDateTime = 3,
};
constexpr RowLabelKind GetRowLabelKind(uint32_t flags) {
  return static_cast<RowLabelKind>((flags & CF_ROW_LABEL_KIND_MASK) >> CF_ROW_LABEL_KIND_SHIFT);
}
// The width codes (0: 4 bytes, 1: 2 bytes, 2: 1 byte, 3: none) and the
// style fields of the labels and cells.
constexpr uint32_t LabelWidthCode(uint32_t flags) {
  return (flags & CF_LABEL_WIDTH_MASK) >> CF_LABEL_WIDTH_SHIFT;
}
constexpr uint32_t CellWidthCode(uint32_t flags) {
  return (flags & CF_CELL_WIDTH_MASK) >> CF_CELL_WIDTH_SHIFT;
}
constexpr uint32_t LabelStyleField(uint32_t flags) {
  return (flags & CF_LABEL_STYLE_MASK) >> CF_LABEL_STYLE_SHIFT;
}
constexpr uint32_t CellStyleField(uint32_t flags) {
  return (flags & CF_CELL_STYLE_MASK) >> CF_CELL_STYLE_SHIFT;
}
// Bytes stored for one numeric label (4, 2 or 1; the unused code 3 is stored
// as 4 bytes and read as 0).
constexpr uint32_t GetLabelWidth(uint32_t flags) {
  uint32_t code = LabelWidthCode(flags);
  return code == 1 ? 2 : code == 2 ? 1 : 4;
}
// Bytes of one cell (4, 2, 1, or 0 for "no cells").
constexpr uint32_t GetCellWidth(uint32_t flags) {
  uint32_t code = CellWidthCode(flags);
  return code == 0 ? 4 : code == 1 ? 2 : code == 2 ? 1 : 0;
}

// Default colours (0x00BBGGRR).
constexpr uint32_t kColourWhite = 0xFFFFFF;
constexpr uint32_t kColourGrey = 0xC0C0C0;
constexpr uint32_t kColourBlack = 0x000000;
// The colour a control of this type and these flags has when the remote device
// sends none.
uint32_t DefaultControlColour(uint32_t type, uint32_t flags);

// The display name of a type under a ControlStyle setting; empty outside 1..14.
const char16_t* ControlTypeName(uint32_t type, int32_t style);

#pragma pack(push, 1)
// Date and time, 8 bytes, the same on the wire and in memory.
struct DateTime {
  int8_t second;
  int8_t minute;
  int8_t hour;
  int8_t day;
  int8_t weekday;  // 0 = Sunday .. 6 = Saturday
  int8_t month;    // 1..12
  uint16_t year;   // little-endian
};
#pragma pack(pop)
static_assert(sizeof(DateTime) == 8);

// One control. Texts are UTF-16; the zero-terminated buffers ("Text",
// "Message") always hold at least the terminator. A multi-text is one
// std::u16string of consecutive strings, each followed by a zero character.
// Only the fields of the record's type are meaningful.
struct ControlRecord {
  uint32_t id = 0;
  uint32_t flags = 0;
  uint8_t value_received = 0;      // the remote device sent a new value or file
  uint8_t client_changed = 0;      // the user changed the value, not yet sent
  uint8_t attribute_received = 0;  // the remote device sent new flags or colour
  uint32_t colour = 0;
  uint16_t type = 0;  // ControlType; 0 while a staging record is unfilled
  // An update and its row text read the fields up to `format`: they come
  // first, in two cache lines.
  // "Number".
  int32_t number = 0;
  int32_t maximum = 0;
  int32_t minimum = 0;
  int8_t decimals = 0;  // matrix: label decimal places
  int8_t scale = 0;     // matrix: label scale exponent
  std::u16string title;
  // "Date Time" and "Number": format; matrix: label format.
  std::u16string format;

  // "Text": size limit (bytes on the wire, terminator included). The buffer
  // holds size limit / 2 characters with CF_WIDE, size limit otherwise.
  // "Message": the buffer holds `capacity` characters.
  uint32_t size_limit = 0;
  std::vector<char16_t> text;  // "Text", "Message": zero-terminated buffer

  // "Button", "Check Box", "Section": the value byte; "Password": logged-in.
  uint8_t value = 0;
  uint32_t group = 0;  // "Check Box": radio group, 0 = none

  DateTime date_time{};  // "Date Time"

  // Matrix (see the layout in GetMatrixHeaderAt / ReadMatrixData).
  std::vector<uint8_t> labels;
  std::vector<uint8_t> cells;
  uint32_t rows = 0;
  int32_t used_rows = 0;
  uint32_t columns = 0;
  std::u16string cell_format;
  std::u16string axis_title;
  std::u16string series_names;  // multi-text, at least max(columns, 1) names
  int8_t cell_decimals = 0;
  int8_t cell_scale = 0;
  uint32_t cells_size = 0;   // rows x columns x cell width
  uint32_t labels_size = 0;  // label bytes as received (the stored buffer may be longer)

  // "Password": lent only while a password is being sent.
  const char16_t* password = nullptr;
  const char16_t* new_password = nullptr;

  // List.
  std::u16string items;  // multi-text, at least max(item_count, 1) items
  int32_t selected = 0;  // -1 or out of range = none
  uint32_t item_count = 0;

  // "Message".
  uint32_t capacity = 0;  // also "Blob" and "Image": bytes of data
  uint8_t response = 0;

  // "Blob", "Image": data bytes (a text blob keeps UTF-16 characters).
  std::vector<uint8_t> data;
  uint32_t size = 0;  // bytes in use

  // "Files": the local path of the first file of the last MsgFiles.
  std::u16string received_file;
  bool has_received_file = false;

  // Its id waits in the list of controls whose value arrived (see
  // MarkValueReceived).
  uint8_t value_queued = 0;
};

// The ordered list of controls. It owns every record and buffer in it.
struct ControlList {
  uint32_t count = 0;
  ControlRecord* records = nullptr;  // array of `count` records, or null
};

// The live list (guarded by the control lock). It is replaced only through
// SwapLiveControlList, which keeps the lookup index by id in step.
ControlList& LiveControlList();
// Makes `list` the live list and returns the one it replaces (for the caller
// to free). Takes the control lock.
ControlList SwapLiveControlList(const ControlList& list);

// Sets the value-received mark of a record of the live list and notes its id
// in the list of controls whose value arrived, once until that list is taken.
// The caller holds the control lock.
void MarkValueReceived(ControlRecord* record);
// Hands out the ids noted since the last call in `ids` (its old contents are
// dropped), in the order their values first arrived, and starts a new list.
// The marks themselves stay as they are. The caller holds the control lock.
void TakeValueReceivedIds(std::vector<uint32_t>* ids);

// Frees every record's buffers and the array; the list becomes empty. Meeting
// an unfilled record (type outside 1..14) shows "Data transmission error." and
// stops freeing there; the list is emptied anyway. Takes the control lock.
void FreeControlList(ControlList* list);

// Copies handed out by the index-keyed operations. Their texts point into the
// record and stay valid only while the caller holds the control lock.
struct ControlHeader {
  uint32_t id;
  uint32_t type;
  uint32_t flags;
  uint32_t colour;
  const char16_t* title;
};
struct NumberInfo {
  int32_t maximum;
  int32_t minimum;
  int8_t decimals;
  int8_t scale;
  const char16_t* format;
};
struct ListInfo {
  uint32_t item_count;
  const char16_t* items;  // multi-text
};
struct MatrixHeader {
  uint32_t rows;
  uint32_t columns;
  const char16_t* label_format;
  const char16_t* cell_format;
  const char16_t* axis_title;
  const char16_t* series_names;  // multi-text, one name per column
  int8_t label_decimals;
  int8_t label_scale;
  int8_t cell_decimals;
  int8_t cell_scale;
  // The bytes the buffers of ReadMatrixData span: readers bound every read by
  // these. The labels are stored as kept, not as received: 8-bit text labels
  // as UTF-16, number and date-time labels padded to one per row.
  uint32_t cells_size;
  uint32_t labels_size;
};

// The string at `index` of a multi-text of at least index + 1 strings.
const char16_t* MultiTextAt(const char16_t* multi, uint32_t index);
// The storage row shown as displayed row `row` (usedRows < 0 is a ring).
uint32_t MatrixStorageRow(int32_t used_rows, uint32_t rows, uint32_t row);
// The number of displayed rows of a matrix.
uint32_t MatrixDisplayedRows(int32_t used_rows, uint32_t rows);

// The control lock: re-entrant, guards the live list and the session state and
// is held around every outbound frame. Take it through ControlLockHold only.
// No modal box opens while it is held: reports made under it are shown once
// the thread's outermost hold ends.
void LockControls();
void UnlockControls();
// True when the calling thread holds the control lock.
bool ControlLockHeldHere();
// Tells the toolkit's modal check and the reports about the lock; start-up
// (SessionInit) calls it.
void InstallControlLockGuards();
// Holds the control lock for a scope.
struct ControlLockHold {
  ControlLockHold() { LockControls(); }
  ~ControlLockHold() { UnlockControls(); }
  ControlLockHold(const ControlLockHold&) = delete;
  ControlLockHold& operator=(const ControlLockHold&) = delete;
};

// Id-keyed operations: each takes the lock itself. An absent id gives 0 and
// changes nothing.
int WriteControlValue(uint32_t id, const void* data, uint32_t size);
// With data null, *size receives the read size; otherwise min(*size, read
// size) bytes are copied and *size is left as it was.
int ReadControlValue(uint32_t id, void* data, uint32_t* size);
// Hands out the record's usedRows and its cell and label buffers (valid under
// the lock only). Any of the out pointers may be null.
int ReadMatrixData(uint32_t id, int32_t* used_rows, const uint8_t** cells, const uint8_t** labels);
int ReadControlAttributes(uint32_t id, uint32_t* flags, uint32_t* colour);
// The ControlType, or -1 when no control has the id.
int GetControlType(uint32_t id);
void ClearCheckBoxGroup(uint32_t group);
// The passwords' sends (SubmitPassword, ChangePassword, LogOutPassword) and
// SendChangedValues are the protocol's (protocol/protocol.h).

// Password lengths kept by the password sends, in characters.
constexpr size_t kPasswordCharsWide = 16;
constexpr size_t kPasswordChars8Bit = 33;

// Index-keyed operations: the caller holds the control lock. Lookups by id
// go through an index of the live list (first record of each id), built once
// per list.
uint32_t GetControlCount();  // takes the lock briefly itself
ControlRecord* FindControl(uint32_t id);
// FindControl for use: null also for a record of no valid type (reported,
// its value mark cleared).
ControlRecord* FindUsableControl(uint32_t id);
int FindControlIndex(uint32_t id);
uint32_t GetControlIdAt(int index);
void GetControlHeaderAt(int index, ControlHeader* header);
uint32_t GetTextLimitAt(int index);
uint32_t GetCheckBoxGroupAt(int index);
const char16_t* GetDateTimeFormatAt(int index);
void GetNumberInfoAt(int index, NumberInfo* info);
void GetListInfoAt(int index, ListInfo* info);
void GetMatrixHeaderAt(int index, MatrixHeader* header);
uint32_t GetBlobCapacityAt(int index);
bool IsValueReceived(uint32_t id);
bool IsAttributeReceived(uint32_t id);
// The stored path of a "Files" control; null until a file arrived; the empty
// text when no control has the id.
const char16_t* GetReceivedFile(uint32_t id);
