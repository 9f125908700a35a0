// Values and attributes in both directions: MsgValueUpdate and MsgAttributes
// applied to records, MsgValues built from the records the user changed.
#include <algorithm>
#include <cstring>

#include "platform/text/codepage.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "services/report.h"

namespace {

constexpr size_t kPasswordField = KVT_PASSWORD_FIELD_SIZE;
constexpr uint32_t kAttrHidden = KVT_ATTR_HIDDEN;
constexpr uint32_t kAttrFocus = KVT_ATTR_FOCUS;
constexpr uint32_t kAttrColour = KVT_ATTR_COLOUR;
constexpr uint32_t kValueNoFiles = 12;
constexpr uint32_t kValueNoImage = 777;

// Writes `text` into a zero-terminated buffer, cut to fit.
void StoreText(std::vector<char16_t>* buffer, const std::u16string& text) {
  if (buffer->empty()) buffer->push_back(0);
  size_t n = std::min(text.size(), buffer->size() - 1);
  std::copy_n(text.begin(), n, buffer->begin());
  (*buffer)[n] = 0;
  buffer->back() = 0;
}

// Copies raw UTF-16LE bytes over the start of a buffer, kept terminated.
void StoreWideBytes(std::vector<char16_t>* buffer, const uint8_t* bytes, size_t n) {
  if (buffer->empty()) buffer->push_back(0);
  n = std::min(n, buffer->size() * 2);
  std::memcpy(buffer->data(), bytes, n);
  buffer->back() = 0;
}

void CopyPrefix(void* dest, size_t width, const uint8_t* value, uint32_t length) {
  std::memcpy(dest, value, std::min<size_t>(length, width));
}

void ApplyMatrix(ControlRecord* r, const uint8_t* value, uint32_t length) {
  size_t cells = std::min<size_t>({length, r->cells_size, r->cells.size()});
  if (cells) std::memcpy(r->cells.data(), value, cells);
  size_t pos = r->cells_size;
  if (length <= pos) return;
  if (GetRowLabelKind(r->flags) != kLabelsText) {
    size_t labels = std::min<size_t>({length - pos, r->labels_size, r->labels.size()});
    if (labels) std::memcpy(r->labels.data(), value + pos, labels);
    pos += r->labels_size;
  }
  if (length > pos) CopyPrefix(&r->used_rows, 4, value + pos, static_cast<uint32_t>(length - pos));
}

// The first `room` bytes of a text converted to 8 bits: shortened by whole
// characters until it fits.
std::string NarrowFitting(const char16_t* text, size_t length, size_t room) {
  std::string bytes = Utf16ToCodePage(text, length);
  while (bytes.size() > room && length > 0) {
    --length;
    if (length > 0 && text[length] >= 0xDC00 && text[length] <= 0xDFFF &&
        text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
      --length;
    bytes = Utf16ToCodePage(text, length);
  }
  return bytes;
}

size_t BufferTextLength(const char16_t* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

void AppendPasswordField(std::string* out, const char16_t* text, bool wide) {
  std::string field(kPasswordField, '\0');
  if (text) {
    size_t length = std::char_traits<char16_t>::length(text);
    if (wide) {
      length = std::min(length, kPasswordCharsWide);
      for (size_t i = 0; i < length; ++i) {
        field[2 * i] = static_cast<char>(text[i] & 0xFF);
        field[2 * i + 1] = static_cast<char>(text[i] >> 8);
      }
    } else {
      std::string bytes = Utf16ToCodePage(text, std::min(length, kPasswordChars8Bit));
      bytes.resize(std::min(bytes.size(), kPasswordChars8Bit));
      std::memcpy(field.data(), bytes.data(), bytes.size());
    }
  }
  out->append(field);
}

}  // namespace

int ApplyValue(Controls& controls, ControlRecord* r, const uint8_t* value, uint32_t length) {
  bool wide = r->flags & CF_WIDE;
  switch (r->type) {
    case kTypeText:
      if (wide) {
        StoreWideBytes(&r->text, value, std::min(length, r->size_limit));
      } else {
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(value, 0, length));
        size_t n = zero ? static_cast<size_t>(zero - value) : length;
        StoreText(&r->text, CodePageToUtf16(value, std::min<size_t>(n, r->size_limit)));
      }
      break;
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
    case kTypePassword:
      if (length >= 1) r->value = value[0];
      break;
    case kTypeDateTime:
      CopyPrefix(&r->date_time, 8, value, length);
      break;
    case kTypeNumber:
      CopyPrefix(&r->number, 4, value, length);
      break;
    case kTypeList:
      CopyPrefix(&r->selected, 4, value, length);
      break;
    case kTypeMatrix:
      ApplyMatrix(r, value, length);
      break;
    case kTypeMessage:
      if (wide)
        StoreWideBytes(&r->text, value, std::min<size_t>(length, 2ull * r->capacity));
      else
        StoreText(&r->text, CodePageToUtf16(value, std::min(length, r->capacity)));
      break;
    case kTypeBlob:
      if ((r->flags & CF_TEXT_BLOB) && !wide) {
        size_t chars = std::min<size_t>(length, r->capacity / 2);
        std::u16string text = CodePageToUtf16(value, chars);
        if (chars) std::memcpy(r->data.data(), text.data(), 2 * chars);
        r->size = static_cast<uint32_t>(2 * chars);
      } else {
        size_t n = std::min<size_t>({length, r->capacity, r->data.size()});
        if (n) std::memcpy(r->data.data(), value, n);
        r->size = static_cast<uint32_t>(n);
      }
      break;
    case kTypeFiles:
      return kValueNoFiles;
    case kTypeImage:
      return kValueNoImage;
    default:
      return 0;
  }
  MarkValueReceived(controls, r);
  return 0;
}

void ApplyAttributes(ControlRecord* r, const uint8_t* value, uint32_t length) {
  if (r->type == kTypeUnknown) return;
  uint8_t word_bytes[4] = {};
  std::memcpy(word_bytes, value, std::min<uint32_t>(length, 4));
  uint32_t word = LoadU32(word_bytes);
  uint32_t mask = kAttrHidden | kAttrFocus;
  if (r->type == kTypeMessage) mask |= KVT_ATTR_ICON_MASK;
  r->flags = (r->flags & ~mask) | (word & mask);
  // A colour cut short is not taken.
  if ((word & kAttrColour) && length >= 8) r->colour = LoadU32(value + 4);
  r->attribute_received = 1;
}

int EncodeValue(const ControlRecord& r, std::string* out) {
  out->clear();
  bool wide = r.flags & CF_WIDE;
  switch (r.type) {
    case kTypeText: {
      if (wide) {
        out->assign(r.size_limit, '\0');
        size_t n = std::min<size_t>(r.size_limit, r.text.size() * 2);
        std::memcpy(out->data(), r.text.data(), n);
      } else if (r.size_limit > 0) {
        size_t length = BufferTextLength(r.text.data(), r.text.size());
        std::string bytes = NarrowFitting(r.text.data(), length, r.size_limit - 1);
        out->assign(r.size_limit, '\0');
        std::memcpy(out->data(), bytes.data(), bytes.size());
      }
      return kOk;
    }
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
      out->push_back(static_cast<char>(r.value));
      return kOk;
    case kTypeDateTime:
      out->assign(reinterpret_cast<const char*>(&r.date_time), 8);
      return kOk;
    case kTypeNumber:
      AppendU32(out, static_cast<uint32_t>(r.number));
      return kOk;
    case kTypeList:
      AppendU32(out, static_cast<uint32_t>(r.selected));
      return kOk;
    case kTypePassword:
      AppendPasswordField(out, r.password, wide);
      AppendPasswordField(out, r.new_password, wide);
      return kOk;
    case kTypeMessage:
      out->push_back(static_cast<char>(r.response));
      return kOk;
    case kTypeBlob:
      if ((r.flags & CF_TEXT_BLOB) && !wide) {
        size_t room = r.capacity / 2;
        const char16_t* text = reinterpret_cast<const char16_t*>(r.data.data());
        size_t length = BufferTextLength(text, std::min<size_t>(r.size, r.data.size()) / 2);
        std::string bytes = NarrowFitting(text, length, room);
        out->assign(room, '\0');
        std::memcpy(out->data(), bytes.data(), bytes.size());
      } else {
        out->assign(reinterpret_cast<const char*>(BytesOf(r.data)),
                    std::min<size_t>(r.size, r.data.size()));
      }
      return kOk;
    case kTypeFiles:
      return kOk;
    case kTypeImage:
      if (r.flags & CF_CLICKABLE) return kOk;
      ReportProtocol(__LINE__, kImageNotClickable);
      return kImageNotClickable;
    default:
      ReportProtocol(__LINE__, r.type);
      return kNotApplicable;
  }
}

namespace {

int DecodeEntries(Session& session, WireSource& source, bool attributes) {
  uint32_t count = 0;
  int rc = ReadU32(source, &count);
  if (rc != kOk) return rc;
  if (count > kMaxValueEntries) return kBadInput;
  std::vector<uint8_t> value;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, length = 0;
    if ((rc = ReadU32(source, &id)) != kOk) return rc;
    if ((rc = ReadU32(source, &length)) != kOk) return rc;
    if (length > kMaxValueLength) return kBadInput;
    // A value already read ahead is applied where it lies; only one split
    // across reads is copied together first.
    const uint8_t* bytes = BytesOf(value);
    if (length > 0 && source.size - source.pos >= length) {
      bytes = source.data + source.pos;
      source.pos += length;
    } else {
      value.resize(length);
      if ((rc = ReadFrom(source, value.data(), length)) != kOk) return rc;
      bytes = BytesOf(value);
    }
    bool damaged = false;
    uint16_t bad_type = 0;
    int refused = 0;
    {
      Controls& controls = session.controls;
      ControlLockHold hold(controls);
      ControlRecord* r = IsRunCurrent(session, source) ? FindControl(controls, id) : nullptr;
      if (!r) continue;
      if (!IsValidControlType(r->type)) {
        damaged = true;
        bad_type = r->type;
      } else if (attributes) {
        ApplyAttributes(r, bytes, length);
      } else {
        refused = ApplyValue(controls, r, bytes, length);
      }
    }
    // Reports wait for the user: they are shown with the lock released, so
    // the user-interface thread is never left waiting for it meanwhile.
    if (refused) ReportProtocol(__LINE__, refused);
    if (damaged) {
      ReportProtocol(__LINE__, bad_type);
      return kRefused;
    }
  }
  return kOk;
}

}  // namespace

int DecodeValueUpdateFrom(Session& session, WireSource& source) {
  return DecodeEntries(session, source, false);
}
int DecodeAttributesFrom(Session& session, WireSource& source) {
  return DecodeEntries(session, source, true);
}

int SendChangedValues(Session& session) {
  Controls& controls = session.controls;
  ControlLockHold hold(controls);
  // Without a link the marks stay: nothing is taken for sent.
  int rc = SendReadiness(session);
  if (rc != kOk) return rc;
  // The whole frame in one buffer: one value edit is one write on the stream.
  std::string frame(kFrameHeadSize, '\0');
  BuildFrameHead(MsgValues, reinterpret_cast<uint8_t*>(frame.data()));
  const ControlList& list = LiveControlList(controls);
  uint32_t count = 0;
  for (uint32_t i = 0; i < list.count; ++i) count += list.records[i].client_changed ? 1 : 0;
  AppendU32(&frame, count);

  std::string value;
  for (uint32_t i = 0; i < list.count; ++i) {
    ControlRecord& r = list.records[i];
    if (!r.client_changed) continue;
    r.client_changed = 0;
    rc = EncodeValue(r, &value);
    if (r.type == kTypeButton) r.value = 0;
    if (rc != kOk) break;
    AppendU32(&frame, r.id);
    AppendU32(&frame, static_cast<uint32_t>(value.size()));
    frame += value;
  }
  // A value that cannot be encoded ends the frame there, after the entries
  // before it.
  int sent = SendBytes(session, frame.data(), frame.size());
  return rc != kOk ? rc : sent;
}

// ---- passwords ----

namespace {

std::u16string CutPassword(const char16_t* text, bool wide) {
  std::u16string copy = text ? text : u"";
  size_t limit = wide ? kPasswordCharsWide : kPasswordChars8Bit;
  if (copy.size() > limit) copy.resize(limit);
  return copy;
}

int SendPassword(Session& session, uint32_t id, const char16_t* password,
                 const char16_t* new_password) {
  ControlLockHold hold(session.controls);
  ControlRecord* r = FindUsableControl(session.controls, id);
  if (!r) return kOk;
  if (r->type != kTypePassword) return kNotApplicable;
  bool wide = r->flags & CF_WIDE;
  std::u16string first = CutPassword(password, wide);
  std::u16string second = CutPassword(new_password, wide);
  r->password = first.c_str();
  r->new_password = second.c_str();
  r->client_changed = 1;
  int rc = SendChangedValues(session);
  // The lock is still held, so the record is still in the live list.
  r->password = nullptr;
  r->new_password = nullptr;
  return rc;
}

}  // namespace

int SubmitPassword(Session& session, uint32_t id, const char16_t* password) {
  return SendPassword(session, id, password, u"");
}

int ChangePassword(Session& session, uint32_t id, const char16_t* old_password,
                   const char16_t* new_password) {
  if (!new_password || new_password[0] == 0) return kNotApplicable;
  return SendPassword(session, id, old_password, new_password);
}

int LogOutPassword(Session& session, uint32_t id) {
  return SubmitPassword(session, id, u"");
}
