// The control model: the ControlList of ControlRecords that the remote device
// describes, its type codes, flag bits, marks and payloads, the controls of a
// session under their re-entrant control lock, and every operation through
// which the user interface reads and writes controls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvathene_wire.h"
#include "model/results.h"
#include "platform/sys/id_map.h"
#include "platform/sys/locks.h"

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
// The icon field of a "Message" ((flags & CF_ICON_MASK) >> CF_ICON_SHIFT).
enum MessageIcon : uint32_t {
  kMessageIconNone = 0,
  kMessageIconStop = 2,
  kMessageIconExclamation = 3,
  kMessageIconQuestion = 4,
};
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

  // It waits among the records whose value arrived (MarkValueReceived).
  uint8_t value_queued = 0;
};

// The ordered list of controls. It owns every record and buffer in it.
struct ControlList {
  uint32_t count = 0;
  ControlRecord* records = nullptr;  // array of `count` records, or null
};

// The control lock of one session: re-entrant (an operation that sends while
// holding it may take it again), guarding the session's control list and
// state, and held around every outbound frame. Take it through
// ControlLockHold. A thread holds at most one session's control lock at a
// time. No modal box opens while a thread holds one: reports made under it
// are shown once the thread's outermost hold ends.
class CAPABILITY("control lock") ControlLock {
 public:
  ControlLock() = default;
  ControlLock(const ControlLock&) = delete;
  ControlLock& operator=(const ControlLock&) = delete;
  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  // True when the calling thread holds this lock.
  bool HeldHere() const;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // holds of the owner
};

// True when the calling thread holds any session's control lock.
bool ControlLockHeldHere();
// Tells the toolkit's modal check and the reports about the control locks;
// once per process, before the first session (SessionInit calls it).
void InstallControlLockGuards();

// The first index of each id of a list, built on the first lookup after the
// list changed. Ids that lie close together (as devices number their
// controls) are looked up in a table indexed by id, whose neighbouring ids
// share cache lines; scattered ids in a hash map.
struct IdIndex {
  bool valid = false;
  std::vector<int32_t> by_id;  // index of each id up to its size, -1 for none
  IdMap<uint32_t, uint32_t> first;
};

// The controls of one session: the live list, its lookup index and the
// records whose value arrived since the panel last took them, all under the
// session's control lock.
struct Controls {
  ControlLock lock;
  ControlList live GUARDED_BY(lock);
  IdIndex index GUARDED_BY(lock);
  // Indices into `live` of the records whose value arrived, in arrival order.
  std::vector<uint32_t> value_received GUARDED_BY(lock);

  Controls() = default;
  Controls(const Controls&) = delete;
  Controls& operator=(const Controls&) = delete;
  ~Controls();
};

// The live list, for code that walks its records under the lock.
inline ControlList& LiveControlList(Controls& controls) REQUIRES(controls.lock) {
  return controls.live;
}

// Holds a session's control lock for a scope.
class SCOPED_CAPABILITY ControlLockHold {
 public:
  explicit ControlLockHold(Controls& controls) ACQUIRE(controls.lock) : lock_(controls.lock) {
    lock_.Lock();
  }
  ~ControlLockHold() RELEASE() { lock_.Unlock(); }
  ControlLockHold(const ControlLockHold&) = delete;
  ControlLockHold& operator=(const ControlLockHold&) = delete;

 private:
  ControlLock& lock_;
};

// Makes `list` the live list and returns the one it replaces (for the caller
// to free). Takes the control lock.
ControlList SwapLiveControlList(Controls& controls, const ControlList& list);
// Frees the live list; the list becomes empty. Takes the control lock.
void ClearLiveControlList(Controls& controls);

// Sets the value-received mark of a record of the live list and notes it
// among the records whose value arrived, once until they are taken.
void MarkValueReceived(Controls& controls, ControlRecord* record) REQUIRES(controls.lock);
// Hands out the indices noted since the last call in `indices` (its old
// contents are dropped), in the order their values first arrived, and starts
// a new list. The marks themselves stay as they are.
void TakeValueReceived(Controls& controls, std::vector<uint32_t>* indices) REQUIRES(controls.lock);
// Clears a record's value-received mark: the explicit end of a reader's
// interest (RefreshChangedRows after it showed the value).
inline void ClearValueReceived(ControlRecord* record) {
  record->value_received = 0;
}

// Frees every record's buffers and the array of a list no one else sees (a
// staging list, or one swapped out); the list becomes empty. Meeting an
// unfilled record (type outside 1..14) shows "Data transmission error." and
// stops freeing there; the list is emptied anyway.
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

// Id-keyed operations: each takes the control lock itself (the caller may
// hold it already). An absent id gives 0 and changes nothing.
int WriteControlValue(Controls& controls, uint32_t id, const void* data, uint32_t size);
// With data null, *size receives the read size; otherwise min(*size, read
// size) bytes are copied and *size is left as it was. Clears the
// value-received mark.
int ReadControlValue(Controls& controls, uint32_t id, void* data, uint32_t* size);
// Hands out the record's usedRows and its cell and label buffers (valid under
// the lock only). Any of the out pointers may be null.
int ReadMatrixData(Controls& controls, uint32_t id, int32_t* used_rows, const uint8_t** cells,
                   const uint8_t** labels);
int ReadControlAttributes(Controls& controls, uint32_t id, uint32_t* flags, uint32_t* colour);
// The ControlType, or -1 when no control has the id.
int GetControlType(Controls& controls, uint32_t id);
void ClearCheckBoxGroup(Controls& controls, uint32_t group);
bool IsValueReceived(Controls& controls, uint32_t id);
bool IsAttributeReceived(Controls& controls, uint32_t id);
uint32_t GetControlCount(Controls& controls);
// The passwords' sends (SubmitPassword, ChangePassword, LogOutPassword) and
// SendChangedValues are the protocol's (protocol/protocol.h).

// Password lengths kept by the password sends, in characters.
constexpr size_t kPasswordCharsWide = 16;
constexpr size_t kPasswordChars8Bit = 33;

// Index-keyed operations: the caller holds the control lock. Lookups by id
// go through the index of the live list (first record of each id), built
// once per list.
ControlRecord* FindControl(Controls& controls, uint32_t id) REQUIRES(controls.lock);
// FindControl for use: null also for a record of no valid type (reported,
// its value mark cleared).
ControlRecord* FindUsableControl(Controls& controls, uint32_t id) REQUIRES(controls.lock);
int FindControlIndex(Controls& controls, uint32_t id) REQUIRES(controls.lock);
// The record at `index` of the live list, or null.
ControlRecord* ControlAt(Controls& controls, int index) REQUIRES(controls.lock);
uint32_t GetControlIdAt(Controls& controls, int index) REQUIRES(controls.lock);
void GetControlHeaderAt(Controls& controls, int index, ControlHeader* header)
    REQUIRES(controls.lock);
uint32_t GetTextLimitAt(Controls& controls, int index) REQUIRES(controls.lock);
uint32_t GetCheckBoxGroupAt(Controls& controls, int index) REQUIRES(controls.lock);
const char16_t* GetDateTimeFormatAt(Controls& controls, int index) REQUIRES(controls.lock);
void GetNumberInfoAt(Controls& controls, int index, NumberInfo* info) REQUIRES(controls.lock);
void GetListInfoAt(Controls& controls, int index, ListInfo* info) REQUIRES(controls.lock);
void GetMatrixHeaderAt(Controls& controls, int index, MatrixHeader* header) REQUIRES(controls.lock);
uint32_t GetBlobCapacityAt(Controls& controls, int index) REQUIRES(controls.lock);
// The stored path of a "Files" control; null until a file arrived; the empty
// text when no control has the id.
const char16_t* GetReceivedFile(Controls& controls, uint32_t id) REQUIRES(controls.lock);

// The copies of a record found already (what the index-keyed operations
// hand out, without a second lookup).
ControlHeader HeaderOf(const ControlRecord& record);
NumberInfo NumberInfoOf(const ControlRecord& record);
ListInfo ListInfoOf(const ControlRecord& record);
MatrixHeader MatrixHeaderOf(const ControlRecord& record);
// The value of a record found already, as ReadControlValue copies it, without
// touching its marks: the read size, and min(size, read size) bytes into
// `data` when given. kNotApplicable for a matrix.
int CopyRecordValue(const ControlRecord& record, void* data, uint32_t* size);
