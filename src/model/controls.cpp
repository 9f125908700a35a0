#include "model/controls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/ui.h"
#include "resources/texts_protocol.h"
#include "services/report.h"

namespace {

// Ids up to this many slots per control (plus a few) take the table.
constexpr uint64_t kIdTableSlotsPerControl = 4;
constexpr uint64_t kIdTableSpare = 1024;

// How many holds of control locks the calling thread has, over all sessions.
thread_local int t_control_holds = 0;
// The control lock the calling thread holds, if any.
thread_local const ControlLock* t_control_lock = nullptr;

void ForgetLiveList(Controls& c) REQUIRES(c.lock) {
  c.index.valid = false;
  c.index.by_id = {};  // their arrays go with the list
  c.index.first = {};
  c.value_received.clear();
}

const IdIndex& Index(Controls& c) REQUIRES(c.lock) {
  IdIndex& index = c.index;
  if (!index.valid) {
    const uint32_t count = c.live.count;
    const ControlRecord* records = c.live.records;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < count; ++i) highest = std::max(highest, records[i].id);
    index.by_id.clear();
    index.first.Clear();
    if (highest < kIdTableSlotsPerControl * count + kIdTableSpare) {
      index.by_id.assign(size_t{highest} + 1, -1);
      for (uint32_t i = count; i-- > 0;) index.by_id[records[i].id] = int32_t(i);
    } else {
      index.first.Reserve(count);
      for (uint32_t i = 0; i < count; ++i) index.first.Insert(records[i].id, i);
    }
    index.valid = true;
  }
  return index;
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

// Only the outermost hold of the owner takes the mutex: the nested holds of
// the update path cost no atomic read-modify-write.
void ControlLock::Lock() {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++depth_;
    ++t_control_holds;
    return;
  }
#ifndef NDEBUG
  if (t_control_lock != nullptr) {
    // Two sessions' locks on one thread could deadlock against another thread
    // taking them the other way round.
    std::fprintf(stderr, "lock order: a second session's control lock taken\n");
    std::abort();
  }
#endif
  NoteLockAcquired(LockRank::kControl);
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
  ++t_control_holds;
  t_control_lock = this;
}

void ControlLock::Unlock() {
  --t_control_holds;
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  t_control_lock = nullptr;
  mutex_.unlock();
  NoteLockReleased(LockRank::kControl);
  // What was reported under the lock is shown now that it is free.
  ShowDeferredReports();
}

bool ControlLock::HeldHere() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool ControlLockHeldHere() {
  return t_control_holds > 0;
}

void InstallControlLockGuards() {
  SetModalLockGuard(ControlLockHeldHere);
  SetReportDeferral(ControlLockHeldHere);
}

Controls::~Controls() {
  ClearLiveControlList(*this);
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
  for (uint32_t i = 0; i < list->count; ++i) {
    if (!IsValidControlType(list->records[i].type)) {
      damaged = true;
      break;
    }
  }
  delete[] list->records;
  list->records = nullptr;
  list->count = 0;
  // Deferred when the caller holds a control lock: the box waits for the user.
  if (damaged) ShowProtocolMessage(kTextDataTransmissionError, kTextProductName, MB_OK);
}

void ClearLiveControlList(Controls& controls) {
  ControlList old;
  {
    ControlLockHold hold(controls);
    old = controls.live;
    controls.live = ControlList{};
    ForgetLiveList(controls);
  }
  FreeControlList(&old);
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

uint32_t GetControlCount(Controls& controls) {
  ControlLockHold hold(controls);
  return controls.live.count;
}

int FindControlIndex(Controls& controls, uint32_t id) {
  const IdIndex& index = Index(controls);
  if (!index.by_id.empty()) return id < index.by_id.size() ? index.by_id[id] : -1;
  const uint32_t* found = index.first.Find(id);
  return found ? static_cast<int>(*found) : -1;
}

ControlRecord* ControlAt(Controls& controls, int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= controls.live.count) return nullptr;
  return &controls.live.records[index];
}

ControlRecord* FindControl(Controls& controls, uint32_t id) {
  return ControlAt(controls, FindControlIndex(controls, id));
}

ControlHeader HeaderOf(const ControlRecord& r) {
  return ControlHeader{r.id, r.type, r.flags, r.colour, r.title.c_str()};
}

NumberInfo NumberInfoOf(const ControlRecord& r) {
  return NumberInfo{r.maximum, r.minimum, r.decimals, r.scale, r.format.c_str()};
}

ListInfo ListInfoOf(const ControlRecord& r) {
  return ListInfo{r.item_count, r.items.c_str()};
}

MatrixHeader MatrixHeaderOf(const ControlRecord& r) {
  return MatrixHeader{r.rows,
                      r.columns,
                      r.format.c_str(),
                      r.cell_format.c_str(),
                      r.axis_title.c_str(),
                      r.series_names.c_str(),
                      r.decimals,
                      r.scale,
                      r.cell_decimals,
                      r.cell_scale,
                      static_cast<uint32_t>(r.cells.size()),
                      static_cast<uint32_t>(r.labels.size())};
}

uint32_t GetControlIdAt(Controls& controls, int index) {
  ControlRecord* r = ControlAt(controls, index);
  return r ? r->id : 0;
}

void GetControlHeaderAt(Controls& controls, int index, ControlHeader* header) {
  ControlRecord* r = ControlAt(controls, index);
  *header = r ? HeaderOf(*r) : ControlHeader{0, 0, 0, 0, u""};
}

uint32_t GetTextLimitAt(Controls& controls, int index) {
  ControlRecord* r = ControlAt(controls, index);
  return r ? r->size_limit : 0;
}

uint32_t GetCheckBoxGroupAt(Controls& controls, int index) {
  ControlRecord* r = ControlAt(controls, index);
  return r ? r->group : 0;
}

const char16_t* GetDateTimeFormatAt(Controls& controls, int index) {
  ControlRecord* r = ControlAt(controls, index);
  return r ? r->format.c_str() : u"";
}

void GetNumberInfoAt(Controls& controls, int index, NumberInfo* info) {
  ControlRecord* r = ControlAt(controls, index);
  *info = r ? NumberInfoOf(*r) : NumberInfo{0, 0, 0, 0, u""};
}

void GetListInfoAt(Controls& controls, int index, ListInfo* info) {
  ControlRecord* r = ControlAt(controls, index);
  *info = r ? ListInfoOf(*r) : ListInfo{0, u""};
}

void GetMatrixHeaderAt(Controls& controls, int index, MatrixHeader* header) {
  ControlRecord* r = ControlAt(controls, index);
  *header = r ? MatrixHeaderOf(*r) : MatrixHeader{0, 0, u"", u"", u"", u"", 0, 0, 0, 0, 0, 0};
}

uint32_t GetBlobCapacityAt(Controls& controls, int index) {
  ControlRecord* r = ControlAt(controls, index);
  return r ? r->capacity : 0;
}

bool IsValueReceived(Controls& controls, uint32_t id) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindControl(controls, id);
  return r && r->value_received;
}

bool IsAttributeReceived(Controls& controls, uint32_t id) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindControl(controls, id);
  return r && r->attribute_received;
}

const char16_t* GetReceivedFile(Controls& controls, uint32_t id) {
  ControlRecord* r = FindControl(controls, id);
  if (!r) return u"";
  return r->has_received_file ? r->received_file.c_str() : nullptr;
}

// ---- id-keyed ----

ControlRecord* FindUsableControl(Controls& controls, uint32_t id) {
  ControlRecord* r = FindControl(controls, id);
  if (!r) return nullptr;
  if (!IsValidControlType(r->type)) {
    ReportProtocol(__LINE__, r->type);
    r->value_received = 0;
    return nullptr;
  }
  return r;
}

namespace {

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

int CopyRecordValue(const ControlRecord& r, void* data, uint32_t* size) {
  bool applicable;
  uint32_t read_size = ReadSize(r, &applicable);
  if (!applicable) return kNotApplicable;
  if (!data) {
    *size = read_size;
    return kOk;
  }
  uint32_t n = std::min(*size, read_size);
  const void* source = ValueBytes(r);
  if (n && source) std::memcpy(data, source, n);
  return kOk;
}

int WriteControlValue(Controls& controls, uint32_t id, const void* data, uint32_t size) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindUsableControl(controls, id);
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

int ReadControlValue(Controls& controls, uint32_t id, void* data, uint32_t* size) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindUsableControl(controls, id);
  if (!r) return kOk;
  r->value_received = 0;
  return CopyRecordValue(*r, data, size);
}

int ReadMatrixData(Controls& controls, uint32_t id, int32_t* used_rows, const uint8_t** cells,
                   const uint8_t** labels) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindUsableControl(controls, id);
  if (!r) return kOk;
  r->value_received = 0;
  if (r->type != kTypeMatrix) return kNotApplicable;
  if (used_rows) *used_rows = r->used_rows;
  if (cells) *cells = r->cells.data();
  if (labels) *labels = r->labels.data();
  return kOk;
}

int ReadControlAttributes(Controls& controls, uint32_t id, uint32_t* flags, uint32_t* colour) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindControl(controls, id);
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

int GetControlType(Controls& controls, uint32_t id) {
  ControlLockHold hold(controls);
  ControlRecord* r = FindControl(controls, id);
  return r ? r->type : -1;
}

void ClearCheckBoxGroup(Controls& controls, uint32_t group) {
  ControlLockHold hold(controls);
  for (uint32_t i = 0; i < controls.live.count; ++i) {
    ControlRecord& r = controls.live.records[i];
    if (r.type == kTypeCheckBox && r.group == group && !(r.flags & CF_FIXED_BOX)) {
      r.value = 0;
      r.client_changed = 1;
    }
  }
}

// ---- the live list and the values that arrived ----

ControlList SwapLiveControlList(Controls& controls, const ControlList& list) {
  ControlLockHold hold(controls);
  ControlList old = controls.live;
  controls.live = list;
  ForgetLiveList(controls);
  return old;
}

void MarkValueReceived(Controls& controls, ControlRecord* record) {
  record->value_received = 1;
  const ControlRecord* first = controls.live.records;
  if (record->value_queued || record < first || record >= first + controls.live.count) return;
  record->value_queued = 1;
  controls.value_received.push_back(static_cast<uint32_t>(record - controls.live.records));
}

void TakeValueReceived(Controls& controls, std::vector<uint32_t>* indices) {
  indices->clear();
  indices->swap(controls.value_received);
  for (uint32_t index : *indices) {
    if (ControlRecord* r = ControlAt(controls, static_cast<int>(index))) r->value_queued = 0;
  }
}
