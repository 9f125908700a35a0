#include "protocol/wire.h"

#include <algorithm>
#include <cstring>

#include "platform/text/codepage.h"
#include "protocol/protocol.h"

namespace {
constexpr size_t kReadAhead = 65536;

void NoteBytesArrived(WireSource& source) {
  if (source.arrived) source.arrived->store(true, std::memory_order_relaxed);
}
}  // namespace

WireSource MemorySource(const void* data, size_t size) {
  WireSource source;
  source.data = static_cast<const uint8_t*>(data);
  source.size = size;
  return source;
}

int ReadFrom(WireSource& source, void* out, size_t n) {
  uint8_t* dest = static_cast<uint8_t*>(out);
  while (n > 0) {
    if (source.pos < source.size) {
      size_t take = std::min(n, source.size - source.pos);
      std::memcpy(dest, source.data + source.pos, take);
      source.pos += take;
      dest += take;
      n -= take;
      continue;
    }
    if (!source.stream) return kConnectionGone;
    // Large reads go straight into the destination; small ones read ahead.
    if (n >= kReadAhead) {
      long got = StreamRead(*source.stream, dest, n);
      if (got <= 0) return kConnectionGone;
      NoteBytesArrived(source);
      dest += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    source.buffer.resize(kReadAhead);
    long got = StreamRead(*source.stream, source.buffer.data(), kReadAhead);
    if (got <= 0) return kConnectionGone;
    NoteBytesArrived(source);
    source.data = source.buffer.data();
    source.size = static_cast<size_t>(got);
    source.pos = 0;
  }
  return kOk;
}

int ReadU32(WireSource& source, uint32_t* value) {
  uint8_t bytes[4];
  int rc = ReadFrom(source, bytes, 4);
  if (rc == kOk) *value = LoadU32(bytes);
  return rc;
}

void AppendU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void AppendU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::u16string Utf16FromLe(const uint8_t* bytes, size_t n) {
  std::u16string text(n / 2, u'\0');
  for (size_t i = 0; i < n / 2; ++i) text[i] = LoadU16(bytes + 2 * i);
  return text;
}

std::u16string WireText(const uint8_t* bytes, size_t n, bool wide) {
  return wide ? Utf16FromLe(bytes, n) : CodePageToUtf16(bytes, n);
}

int ParseFieldSection(const uint8_t* begin, const uint8_t* end, FieldSection* section) {
  section->last.fill(0);
  section->fields.clear();
  size_t avail = static_cast<size_t>(end - begin);
  if (avail < 4) return kOk;
  uint32_t k = LoadU32(begin);
  if (k > kMaxFieldCount) return kBadInput;
  const uint8_t* tags = begin + 4;
  avail -= 4;
  // A section cut short keeps the fields it fully names.
  k = static_cast<uint32_t>(std::min<size_t>(k, avail));
  const uint8_t* lengths = tags + k;
  avail -= k;
  uint32_t with_length = static_cast<uint32_t>(std::min<size_t>(k, avail / 4));
  const uint8_t* data = lengths + 4 * static_cast<size_t>(with_length);
  avail -= 4 * static_cast<size_t>(with_length);
  section->fields.reserve(with_length);
  for (uint32_t i = 0; i < with_length; ++i) {
    uint32_t length = LoadU32(lengths + 4 * i);
    uint32_t take = static_cast<uint32_t>(std::min<size_t>(length, avail));
    section->fields.push_back({data, take});
    data += take;
    avail -= take;
    section->last[tags[i]] = static_cast<int16_t>(i + 1);
  }
  return kOk;
}

namespace {
const FieldSection::Field* FindField(const FieldSection& section, uint8_t tag) {
  int16_t index = section.last[tag];
  return index ? &section.fields[index - 1] : nullptr;
}
}  // namespace

bool ReadStringField(std::u16string* destination, const FieldSection& section, uint8_t tag,
                     bool wide) {
  const FieldSection::Field* field = FindField(section, tag);
  if (!field) return false;
  *destination = WireText(field->data, field->length, wide);
  return true;
}

bool ReadIntField(void* destination, size_t width, const FieldSection& section, uint8_t tag) {
  const FieldSection::Field* field = FindField(section, tag);
  if (!field) return false;
  uint64_t value = 0;
  size_t n = std::min<size_t>(field->length, width);
  for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(field->data[i]) << (8 * i);
  // Little-endian host: the low bytes of value are the integer.
  std::memcpy(destination, &value, width);
  return true;
}
