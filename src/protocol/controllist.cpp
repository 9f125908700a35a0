// MsgControlList: the whole panel, decoded into a staging list and swapped in.
#include <algorithm>
#include <cstring>

#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "resources/texts_protocol.h"
#include "services/report.h"

namespace {

constexpr size_t kBlockHead = 14;  // letter, flags, id, V
constexpr uint32_t kImageLimit = 0x1000000;
constexpr size_t kImageTitleLimit = 65536;

void DriverError() {
  ShowProtocolMessage(kTextBluetoothDriverError, kTextProductName, MB_ICONSTOP);
}

ControlType TypeOfLetter(uint16_t letter) {
  switch (letter) {
    case KVT_LETTER_TEXT:
      return kTypeText;
    case KVT_LETTER_BUTTON:
      return kTypeButton;
    case KVT_LETTER_CHECK_BOX:
      return kTypeCheckBox;
    case KVT_LETTER_SECTION:
      return kTypeSection;
    case KVT_LETTER_DATE_TIME:
      return kTypeDateTime;
    case KVT_LETTER_NUMBER:
      return kTypeNumber;
    case KVT_LETTER_MATRIX:
      return kTypeMatrix;
    case KVT_LETTER_PASSWORD:
      return kTypePassword;
    case KVT_LETTER_LIST:
      return kTypeList;
    case KVT_LETTER_MESSAGE:
      return kTypeMessage;
    case KVT_LETTER_BLOB:
      return kTypeBlob;
    case KVT_LETTER_FILES:
      return kTypeFiles;
    case KVT_LETTER_IMAGE:
      return kTypeImage;
    default:
      return kTypeUnknown;
  }
}

// The value size a fixed-size letter must have, or 0.
uint32_t FixedValueSize(ControlType type) {
  switch (type) {
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
    case kTypePassword:
      return 1;
    case kTypeDateTime:
      return 8;
    case kTypeNumber:
      return 4;
    default:
      return 0;
  }
}

size_t CountStrings(const std::u16string& multi) {
  return static_cast<size_t>(std::count(multi.begin(), multi.end(), u'\0'));
}

// Makes a multi-text hold at least `count` strings, each terminated.
void PadMultiText(std::u16string* multi, size_t count) {
  if (!multi->empty() && multi->back() != 0) multi->push_back(0);
  size_t have = CountStrings(*multi);
  if (have < count) multi->append(count - have, u'\0');
}

// A "Text" or "Message" value: the buffer as decoded, terminated.
std::vector<char16_t> TextValue(const uint8_t* value, size_t v, bool wide) {
  std::u16string text;
  if (wide) {
    text = Utf16FromLe(value, v);
  } else {
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(value, 0, v));
    text = WireText(value, zero ? static_cast<size_t>(zero - value) : v, false);
  }
  std::vector<char16_t> buffer(text.begin(), text.end());
  buffer.push_back(0);
  return buffer;
}

// Resizes a text buffer to `chars` characters (at least the terminator),
// keeping the text, cut and terminated if longer.
void ResizeTextBuffer(std::vector<char16_t>* buffer, size_t chars) {
  buffer->resize(std::max<size_t>(chars, 1), u'\0');
  buffer->back() = 0;
}

int DecodeMatrix(ControlRecord* r, const FieldSection& fields, const uint8_t* value, size_t v) {
  bool wide = r->flags & CF_WIDE;
  ReadIntField(&r->rows, 4, fields, KVT_TAG_ROWS);
  ReadIntField(&r->columns, 4, fields, KVT_TAG_COLUMNS);
  if (r->rows > kMaxMatrixRows || r->columns > kMaxMatrixColumns) return kBadInput;
  r->format = u" ";
  ReadStringField(&r->format, fields, KVT_TAG_FORMAT, wide);
  r->cell_format = u" ";
  ReadStringField(&r->cell_format, fields, KVT_TAG_CELL_FORMAT, wide);
  ReadStringField(&r->axis_title, fields, KVT_TAG_ROW_AXIS_TITLE, wide);
  ReadStringField(&r->series_names, fields, KVT_TAG_SERIES, wide);
  PadMultiText(&r->series_names, std::max<uint32_t>(r->columns, 1));
  ReadIntField(&r->decimals, 1, fields, KVT_TAG_DECIMALS);
  ReadIntField(&r->cell_decimals, 1, fields, KVT_TAG_CELL_DECIMALS);
  ReadIntField(&r->scale, 1, fields, KVT_TAG_SCALE);
  ReadIntField(&r->cell_scale, 1, fields, KVT_TAG_CELL_SCALE);

  uint64_t cells_size = static_cast<uint64_t>(r->rows) * r->columns * GetCellWidth(r->flags);
  if (cells_size > kMaxMatrixCellBytes) return kBadInput;
  r->cells_size = static_cast<uint32_t>(cells_size);
  // A value shorter than its cells leaves the missing cells 0.
  r->cells.assign(r->cells_size, 0);
  size_t cells_taken = std::min<size_t>(v, r->cells_size);
  if (cells_taken) std::memcpy(r->cells.data(), value, cells_taken);
  size_t rest = v - cells_taken;
  size_t labels_size = rest >= 4 ? rest - 4 : 0;
  const uint8_t* labels = value + cells_taken;
  if (rest >= 4) std::memcpy(&r->used_rows, labels + labels_size, 4);
  r->labels_size = static_cast<uint32_t>(labels_size);

  switch (GetRowLabelKind(r->flags)) {
    case kLabelsNone:
      r->labels.assign(labels, labels + labels_size);
      break;
    case kLabelsNumber:
    case kLabelsDateTime: {
      uint32_t width = GetRowLabelKind(r->flags) == kLabelsNumber ? GetLabelWidth(r->flags) : 8;
      r->labels.assign(labels, labels + labels_size);
      // Readers index labels by row: missing ones are 0.
      if (r->labels.size() < static_cast<size_t>(r->rows) * width)
        r->labels.resize(static_cast<size_t>(r->rows) * width, 0);
      break;
    }
    case kLabelsText: {
      std::u16string text = WireText(labels, labels_size, wide);
      PadMultiText(&text, r->rows);
      r->labels.resize(text.size() * 2);
      if (!text.empty()) std::memcpy(r->labels.data(), text.data(), r->labels.size());
      break;
    }
  }
  return kOk;
}

}  // namespace

uint64_t RecordBytes(const ControlRecord& r) {
  return sizeof(ControlRecord) +
         2 * (r.title.size() + r.text.size() + r.format.size() + r.cell_format.size() +
              r.axis_title.size() + r.series_names.size() + r.items.size()) +
         r.labels.size() + r.cells.size() + r.data.size();
}

int DecodeControlBlock(const uint8_t* block, size_t length, ControlRecord* r) {
  uint8_t head[kBlockHead] = {};
  std::memcpy(head, block, std::min(length, kBlockHead));
  uint16_t letter = LoadU16(head);
  ControlType type = TypeOfLetter(letter);
  r->type = type;
  r->flags = LoadU32(head + 2);
  r->id = LoadU32(head + 6);
  r->value_received = r->client_changed = r->attribute_received = 0;
  r->colour = DefaultControlColour(type, r->flags);
  if (type == kTypeUnknown) return kOk;

  uint32_t declared = LoadU32(head + 10);
  size_t body = length > kBlockHead ? length - kBlockHead : 0;
  size_t v = std::min<size_t>(declared, body);
  const uint8_t* value = block + std::min(length, kBlockHead);
  const uint8_t* end = block + length;
  bool wide = r->flags & CF_WIDE;

  uint32_t fixed = FixedValueSize(type);
  if (fixed && (declared != fixed || v != fixed)) {
    ReportProtocol(__LINE__, declared);
    return kOk;
  }
  if (type == kTypeImage && declared >= kImageLimit) {
    DriverError();
    return kOk;
  }

  switch (type) {
    case kTypeText:
    case kTypeMessage:
      r->text = TextValue(value, v, wide);
      break;
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
    case kTypePassword:
      r->value = value[0];
      break;
    case kTypeDateTime:
      std::memcpy(&r->date_time, value, 8);
      break;
    case kTypeNumber:
      std::memcpy(&r->number, value, 4);
      break;
    case kTypeList: {
      uint8_t selected[4] = {};
      std::memcpy(selected, value, std::min<size_t>(body, 4));
      r->selected = static_cast<int32_t>(LoadU32(selected));
      if (declared != 4) ReportProtocol(__LINE__, declared);
      break;
    }
    case kTypeBlob:
      if ((r->flags & CF_TEXT_BLOB) && !wide) {
        std::u16string text = WireText(value, v, false);
        r->data.resize(text.size() * 2);
        if (!text.empty()) std::memcpy(r->data.data(), text.data(), r->data.size());
      } else {
        r->data.assign(value, value + v);
      }
      r->size = static_cast<uint32_t>(r->data.size());
      break;
    case kTypeImage:
      r->data.assign(value, value + v);
      r->size = r->capacity = static_cast<uint32_t>(v);
      break;
    default:
      break;
  }

  FieldSection fields;
  int rc = ParseFieldSection(value + v, end, &fields);
  if (rc != kOk) return rc;

  ReadStringField(&r->title, fields, KVT_TAG_TITLE, wide);
  if (type == kTypeImage && r->title.size() >= kImageTitleLimit) {
    DriverError();
    r->title.clear();
  }

  switch (type) {
    case kTypeText:
      if (ReadIntField(&r->size_limit, 4, fields, KVT_TAG_SIZE_LIMIT)) {
        if (r->size_limit > kMaxTextLimit) return kBadInput;
        ResizeTextBuffer(&r->text, wide ? r->size_limit / 2 : r->size_limit);
      } else {
        ReportProtocol(__LINE__, 0);
      }
      break;
    case kTypeCheckBox:
      ReadIntField(&r->group, 4, fields, KVT_TAG_GROUP);
      break;
    case kTypeDateTime:
      if (!ReadStringField(&r->format, fields, KVT_TAG_FORMAT, wide)) ReportProtocol(__LINE__, 0);
      break;
    case kTypeNumber:
      r->format = u"%%";
      ReadStringField(&r->format, fields, KVT_TAG_FORMAT, wide);
      ReadIntField(&r->minimum, 4, fields, KVT_TAG_MINIMUM);
      ReadIntField(&r->maximum, 4, fields, KVT_TAG_MAXIMUM);
      ReadIntField(&r->decimals, 1, fields, KVT_TAG_DECIMALS);
      ReadIntField(&r->scale, 1, fields, KVT_TAG_SCALE);
      break;
    case kTypeMatrix:
      rc = DecodeMatrix(r, fields, value, v);
      if (rc != kOk) return rc;
      break;
    case kTypeList:
      ReadIntField(&r->item_count, 4, fields, KVT_TAG_ITEM_COUNT);
      if (r->item_count > kMaxListItems) return kBadInput;
      ReadStringField(&r->items, fields, KVT_TAG_ITEMS, wide);
      PadMultiText(&r->items, std::max<uint32_t>(r->item_count, 1));
      break;
    case kTypeMessage:
      if (!ReadIntField(&r->capacity, 4, fields, KVT_TAG_SIZE_LIMIT)) {
        ReportProtocol(__LINE__, 0);
        ResizeTextBuffer(&r->text, 0);
        return kOk;
      }
      if (r->capacity > kMaxMessageCapacity) return kBadInput;
      ResizeTextBuffer(&r->text, r->capacity);
      return kOk;  // a "Message" reads no colour
    case kTypeBlob: {
      bool text_blob = (r->flags & CF_TEXT_BLOB) && !wide;
      uint32_t m = 0;
      if (ReadIntField(&m, 4, fields, KVT_TAG_SIZE_LIMIT)) {
        if (m > kMaxBlobCapacity) return kBadInput;
      } else {
        ReportProtocol(__LINE__, 0);
      }
      r->capacity = text_blob ? 2 * m : m;
      r->data.resize(r->capacity, 0);
      uint32_t in_use = 0;
      if (ReadIntField(&in_use, 4, fields, KVT_TAG_BLOB_SIZE))
        r->size = text_blob ? 2 * in_use : in_use;
      r->size = std::min(r->size, r->capacity);
      break;
    }
    default:
      break;
  }

  ReadIntField(&r->colour, 4, fields, KVT_TAG_COLOUR);
  return kOk;
}

int DecodeControlListFrom(Session& session, WireSource& source) {
  uint32_t n = 0;
  int rc = ReadU32(source, &n);
  if (rc != kOk) return rc;
  if (n > kMaxControls) return kBadInput;

  ControlList staging;
  staging.count = n;
  staging.records = n ? new ControlRecord[n] : nullptr;
  std::vector<uint8_t> block;
  uint64_t total = 0;
  for (uint32_t k = 0; k < n && rc == kOk; ++k) {
    uint32_t length = 0;
    rc = ReadU32(source, &length);
    if (rc != kOk) break;
    if (length > kMaxBlockLength) {
      rc = kBadInput;
      break;
    }
    block.resize(length);
    rc = ReadFrom(source, block.data(), length);
    if (rc != kOk) break;
    rc = DecodeControlBlock(BytesOf(block), length, &staging.records[k]);
    total += RecordBytes(staging.records[k]);
    if (rc == kOk && total > kMaxListBytes) rc = kBadInput;
  }
  if (rc != kOk) {
    FreeControlList(&staging);
    return rc;
  }

  ControlList old = staging;  // dropped when the session has ended meanwhile
  {
    ControlLockHold hold(session.controls);
    if (IsRunCurrent(session, source)) old = SwapLiveControlList(session.controls, staging);
  }
  FreeControlList(&old);
  return kOk;
}
