#include "model/controls.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/sys/id_map.h"
#include "platform/ui/ui.h"
#include "resources/texts_protocol.h"
#include "session/report.h"

namespace {

// The control lock lives for the whole process, so a late receiver run or
// pop-up never meets a destroyed lock.
std::recursive_mutex& ControlMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

ControlList g_live;

// The first index of each id of the live list, built on the first lookup
// after the list changed. Ids that lie close together (as devices number
// their controls) are looked up in a table indexed by id, whose neighbouring
// ids share cache lines; scattered ids in a hash map.
struct IdIndex {
  bool valid = false;
  std::vector<int32_t> by_id;  // index of each id up to its size, -1 for none
  IdMap<uint32_t, uint32_t> first;
};
IdIndex g_index;

// Ids up to this many slots per control (plus a few) take the table.
constexpr uint64_t kIdTableSlotsPerControl = 4;
constexpr uint64_t kIdTableSpare = 1024;

// Ids of live records whose value arrived since the panel last looked.
std::vector<uint32_t> g_value_received_ids;

void ForgetLiveList() {
  g_index.valid = false;
  g_index.by_id = {};  // their arrays go with the list
  g_index.first = {};
  g_value_received_ids.clear();
}

const IdIndex& Index() {
  if (!g_index.valid) {
    uint32_t highest = 0;
    for (uint32_t i = 0; i < g_live.count; ++i) highest = std::max(highest, g_live.records[i].id);
    g_index.by_id.clear();
    g_index.first.Clear();
    if (highest < kIdTableSlotsPerControl * g_live.count + kIdTableSpare) {
      g_index.by_id.assign(size_t{highest} + 1, -1);
      for (uint32_t i = g_live.count; i-- > 0;) g_index.by_id[g_live.records[i].id] = int32_t(i);
    } else {
      g_index.first.Reserve(g_live.count);
      for (uint32_t i = 0; i < g_live.count; ++i) g_index.first.Insert(g_live.records[i].id, i);
    }
    g_index.valid = true;
  }
  return g_index;
}

ControlRecord* RecordAt(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= g_live.count) return nullptr;
  return &g_live.records[index];
}

size_t TextLength(const std::vector<char16_t>& buffer) {
  size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  return n;
}

// memcpy that accepts a null source when there is nothing to copy.
void CopyBytes(void* dest, const void* source, size_t n) {
  if (n) std::memcpy(dest, source, n);
}

}  // namespace

ControlList& LiveControlList() {
  return g_live;
}

namespace {
// How deep the calling thread holds the control lock.
thread_local int t_lock_depth = 0;
}  // namespace

// Only the outermost hold of a thread takes the mutex: the nested holds of
// the update path cost no atomic operations.
void LockControls() {
  if (t_lock_depth == 0) ControlMutex().lock();
  ++t_lock_depth;
}
void UnlockControls() {
  if (--t_lock_depth > 0) return;
  ControlMutex().unlock();
  // What was reported under the lock is shown now that it is free.
  ShowDeferredReports();
}

bool ControlLockHeldHere() {
  return t_lock_depth > 0;
}

void InstallControlLockGuards() {
  SetModalLockGuard(ControlLockHeldHere);
  SetReportDeferral(ControlLockHeldHere);
}

uint32_t DefaultControlColour(uint32_t type, uint32_t flags) {
  switch (type) {
    case kTypeText:
    case kTypePassword:
    case kTypeList:
      return kColourWhite;
    case kTypeNumber:
    case kTypeDateTime:
      return (flags & CF_EDITABLE) ? kColourGrey : kColourWhite;
    case kTypeMessage:
    case kTypeUnknown:
      return kColourBlack;
    default:
      return kColourGrey;
  }
}

const char16_t* ControlTypeName(uint32_t type, int32_t style) {
  switch (type) {
    case kTypeText:
      return kTextTypeText;
    case kTypeButton:
      return kTextTypeButton;
    case kTypeCheckBox:
      return kTextTypeCheckBox;
    case kTypeSection:
      return kTextTypeSection;
    case kTypeDateTime:
      return kTextTypeDateTime;
    case kTypeNumber:
      return style == 1 ? kTextTypeNumberNoSpin : kTextTypeNumber;
    case kTypeMatrix:
      return style == 1   ? kTextTypeColumnChart
             : style == 2 ? kTextTypePointsChart
             : style == 3 ? kTextTypeDataTable
                          : kTextTypeLineChart;
    case kTypePassword:
      return kTextTypePassword;
    case kTypeList:
      return style == 2   ? kTextTypeListNoSpin
             : style == 1 ? kTextTypeListNoLoop
                          : kTextTypeLoopingList;
    case kTypeMessage:
      return kTextTypeMessage;
    case kTypeBlob:
      return kTextTypeBlob;
    case kTypeFiles:
      return kTextTypeFiles;
    case kTypeUnknown:
      return kTextTypeUnknown;
    case kTypeImage:
      return kTextTypeImage;
    default:
      return u"";
  }
}

void FreeControlList(ControlList* list) {
  bool damaged = false;
  {
    ControlLockHold hold;
    if (list == &g_live) ForgetLiveList();
    for (uint32_t i = 0; i < list->count; ++i) {
      if (!IsValidControlType(list->records[i].type)) {
        damaged = true;
        break;
      }
    }
    delete[] list->records;
    list->records = nullptr;
    list->count = 0;
  }
  // Shown once the lock is released (deferred when the caller holds it too):
  // the box waits for the user.
  if (damaged) ShowProtocolMessage(kTextDataTransmissionError, kTextProductName, MB_OK);
}

const char16_t* MultiTextAt(const char16_t* multi, uint32_t index) {
  while (index-- > 0) multi += std::char_traits<char16_t>::length(multi) + 1;
  return multi;
}

uint32_t MatrixStorageRow(int32_t used_rows, uint32_t rows, uint32_t row) {
  if (used_rows >= 0 || rows == 0) return row;
  uint64_t start = static_cast<uint64_t>(-static_cast<int64_t>(used_rows));
  return static_cast<uint32_t>((row + start) % rows);
}

uint32_t MatrixDisplayedRows(int32_t used_rows, uint32_t rows) {
  if (used_rows < 0) return rows;
  return std::min(static_cast<uint32_t>(used_rows), rows);
}

// ---- index-keyed ----

uint32_t GetControlCount() {
  ControlLockHold hold;
  return g_live.count;
}

int FindControlIndex(uint32_t id) {
  ControlLockHold hold;
  const IdIndex& index = Index();
  if (!index.by_id.empty()) return id < index.by_id.size() ? index.by_id[id] : -1;
  const uint32_t* found = index.first.Find(id);
  return found ? static_cast<int>(*found) : -1;
}

ControlRecord* FindControl(uint32_t id) {
  return RecordAt(FindControlIndex(id));
}

uint32_t GetControlIdAt(int index) {
  ControlRecord* r = RecordAt(index);
  return r ? r->id : 0;
}

void GetControlHeaderAt(int index, ControlHeader* header) {
  ControlRecord* r = RecordAt(index);
  if (!r) {
    *header = ControlHeader{0, 0, 0, 0, u""};
    return;
  }
  *header = ControlHeader{r->id, r->type, r->flags, r->colour, r->title.c_str()};
}

uint32_t GetTextLimitAt(int index) {
  ControlRecord* r = RecordAt(index);
  return r ? r->size_limit : 0;
}

uint32_t GetCheckBoxGroupAt(int index) {
  ControlRecord* r = RecordAt(index);
  return r ? r->group : 0;
}

const char16_t* GetDateTimeFormatAt(int index) {
  ControlRecord* r = RecordAt(index);
  return r ? r->format.c_str() : u"";
}

void GetNumberInfoAt(int index, NumberInfo* info) {
  ControlRecord* r = RecordAt(index);
  if (!r) {
    *info = NumberInfo{0, 0, 0, 0, u""};
    return;
  }
  *info = NumberInfo{r->maximum, r->minimum, r->decimals, r->scale, r->format.c_str()};
}

void GetListInfoAt(int index, ListInfo* info) {
  ControlRecord* r = RecordAt(index);
  if (!r) {
    *info = ListInfo{0, u""};
    return;
  }
  *info = ListInfo{r->item_count, r->items.c_str()};
}

void GetMatrixHeaderAt(int index, MatrixHeader* header) {
  ControlRecord* r = RecordAt(index);
  if (!r) {
    *header = MatrixHeader{0, 0, u"", u"", u"", u"", 0, 0, 0, 0, 0, 0};
    return;
  }
  *header = MatrixHeader{r->rows,
                         r->columns,
                         r->format.c_str(),
                         r->cell_format.c_str(),
                         r->axis_title.c_str(),
                         r->series_names.c_str(),
                         r->decimals,
                         r->scale,
                         r->cell_decimals,
                         r->cell_scale,
                         static_cast<uint32_t>(r->cells.size()),
                         static_cast<uint32_t>(r->labels.size())};
}

uint32_t GetBlobCapacityAt(int index) {
  ControlRecord* r = RecordAt(index);
  return r ? r->capacity : 0;
}

bool IsValueReceived(uint32_t id) {
  ControlLockHold hold;
  ControlRecord* r = FindControl(id);
  return r && r->value_received;
}

bool IsAttributeReceived(uint32_t id) {
  ControlLockHold hold;
  ControlRecord* r = FindControl(id);
  return r && r->attribute_received;
}

const char16_t* GetReceivedFile(uint32_t id) {
  ControlRecord* r = FindControl(id);
  if (!r) return u"";
  return r->has_received_file ? r->received_file.c_str() : nullptr;
}

// ---- id-keyed ----

namespace {

// The common frame of the id-keyed operations: the record, or null when the
// id is absent or the record is damaged (reported, value mark cleared).
ControlRecord* FindUsable(uint32_t id) {
  ControlRecord* r = FindControl(id);
  if (!r) return nullptr;
  if (!IsValidControlType(r->type)) {
    ReportProtocol(__LINE__, r->type);
    r->value_received = 0;
    return nullptr;
  }
  return r;
}

uint32_t ReadSize(const ControlRecord& r, bool* applicable) {
  *applicable = true;
  switch (r.type) {
    case kTypeText:
      return static_cast<uint32_t>((TextLength(r.text) + 1) * 2);
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
    case kTypePassword:
      return 1;
    case kTypeDateTime:
      return 8;
    case kTypeNumber:
    case kTypeList:
      return 4;
    case kTypeMessage:
      return 2 * r.capacity;
    case kTypeBlob:
    case kTypeImage:
      return r.size;
    case kTypeMatrix:
      *applicable = false;
      return 0;
    default:
      return 0;
  }
}

const void* ValueBytes(const ControlRecord& r) {
  switch (r.type) {
    case kTypeText:
    case kTypeMessage:
      return r.text.data();
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
    case kTypePassword:
      return &r.value;
    case kTypeDateTime:
      return &r.date_time;
    case kTypeNumber:
      return &r.number;
    case kTypeList:
      return &r.selected;
    case kTypeBlob:
    case kTypeImage:
      return r.data.data();
    default:
      return nullptr;
  }
}

void CopyIntoData(ControlRecord* r, const void* data, uint32_t size) {
  uint32_t kept = std::min({size, r->capacity, static_cast<uint32_t>(r->data.size())});
  if (kept) std::memcpy(r->data.data(), data, kept);
  r->size = kept;
}

}  // namespace

int WriteControlValue(uint32_t id, const void* data, uint32_t size) {
  ControlLockHold hold;
  ControlRecord* r = FindUsable(id);
  if (!r) return kOk;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  switch (r->type) {
    case kTypeText: {
      size_t room = r->text.size() * 2;
      size_t n = std::min<size_t>(size, room);
      if (n) CopyBytes(r->text.data(), bytes, n);
      if (!r->text.empty()) r->text.back() = 0;
      break;
    }
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
      if (size >= 1) r->value = bytes[0];
      break;
    case kTypeDateTime:
      CopyBytes(&r->date_time, bytes, std::min<uint32_t>(size, 8));
      break;
    case kTypeNumber:
      CopyBytes(&r->number, bytes, std::min<uint32_t>(size, 4));
      break;
    case kTypeList:
      CopyBytes(&r->selected, bytes, std::min<uint32_t>(size, 4));
      break;
    case kTypeMatrix:
    case kTypePassword:
      return kNotApplicable;
    case kTypeMessage:
      if (size >= 1) r->response = bytes[0];
      break;
    case kTypeBlob:
      CopyIntoData(r, bytes, size);
      break;
    case kTypeFiles:
      break;
    case kTypeUnknown:
      return kOk;
    case kTypeImage:
      if (!(r->flags & CF_CLICKABLE)) CopyIntoData(r, bytes, size);
      break;
  }
  r->client_changed = 1;
  r->value_received = 0;
  return kOk;
}

int ReadControlValue(uint32_t id, void* data, uint32_t* size) {
  ControlLockHold hold;
  ControlRecord* r = FindUsable(id);
  if (!r) return kOk;
  r->value_received = 0;
  bool applicable;
  uint32_t read_size = ReadSize(*r, &applicable);
  if (!applicable) return kNotApplicable;
  if (!data) {
    *size = read_size;
    return kOk;
  }
  uint32_t n = std::min(*size, read_size);
  const void* source = ValueBytes(*r);
  if (n && source) std::memcpy(data, source, n);
  return kOk;
}

int ReadMatrixData(uint32_t id, int32_t* used_rows, const uint8_t** cells, const uint8_t** labels) {
  ControlLockHold hold;
  ControlRecord* r = FindUsable(id);
  if (!r) return kOk;
  r->value_received = 0;
  if (r->type != kTypeMatrix) return kNotApplicable;
  if (used_rows) *used_rows = r->used_rows;
  if (cells) *cells = r->cells.data();
  if (labels) *labels = r->labels.data();
  return kOk;
}

int ReadControlAttributes(uint32_t id, uint32_t* flags, uint32_t* colour) {
  ControlLockHold hold;
  ControlRecord* r = FindControl(id);
  if (!r) return kOk;
  if (IsValidControlType(r->type) && r->type != kTypeUnknown) {
    if (flags) *flags = r->flags;
    if (colour) *colour = r->colour;
  } else {
    ReportProtocol(__LINE__, r->type);
  }
  r->attribute_received = 0;
  return kOk;
}

int GetControlType(uint32_t id) {
  ControlLockHold hold;
  ControlRecord* r = FindControl(id);
  return r ? r->type : -1;
}

ControlRecord* FindUsableControl(uint32_t id) {
  return FindUsable(id);
}

void ClearCheckBoxGroup(uint32_t group) {
  ControlLockHold hold;
  for (uint32_t i = 0; i < g_live.count; ++i) {
    ControlRecord& r = g_live.records[i];
    if (r.type == kTypeCheckBox && r.group == group && !(r.flags & CF_FIXED_BOX)) {
      r.value = 0;
      r.client_changed = 1;
    }
  }
}

// ---- the live list and the values that arrived ----

ControlList SwapLiveControlList(const ControlList& list) {
  ControlLockHold hold;
  ControlList old = g_live;
  g_live = list;
  ForgetLiveList();
  return old;
}

void MarkValueReceived(ControlRecord* record) {
  record->value_received = 1;
  if (record->value_queued) return;
  record->value_queued = 1;
  g_value_received_ids.push_back(record->id);
}

void TakeValueReceivedIds(std::vector<uint32_t>* ids) {
  ids->clear();
  ids->swap(g_value_received_ids);
  for (uint32_t id : *ids) {
    if (ControlRecord* r = FindControl(id)) r->value_queued = 0;
  }
}
