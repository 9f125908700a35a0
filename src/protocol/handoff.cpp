// Whether the bytes a stream has read ahead hold the whole next frame, so
// that the user-interface thread can apply it at once instead of waking the
// receiver thread for it.
#include "protocol/protocol.h"
#include "protocol/wire.h"

namespace {

bool Skip(WireSource& source, uint64_t n) {
  if (source.size - source.pos < n) return false;
  source.pos += static_cast<size_t>(n);
  return true;
}

// Value-update and attribute entries: each id, length and value is there,
// or the decoder stops early on a count or length beyond its limits.
bool EntriesThere(WireSource& source) {
  uint32_t count = 0;
  if (ReadU32(source, &count) != kOk) return false;
  if (count > kMaxValueEntries) return true;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, length = 0;
    if (ReadU32(source, &id) != kOk || ReadU32(source, &length) != kOk) return false;
    if (length > kMaxValueLength) return true;
    if (!Skip(source, length)) return false;
  }
  return true;
}

bool LayoutRecordsThere(WireSource& source) {
  uint32_t n = 0;
  if (ReadU32(source, &n) != kOk) return false;
  return n > kMaxLayoutRecords || Skip(source, uint64_t{n} * kLayoutRecordSize);
}

}  // namespace

bool HoldsWholeFrame(const uint8_t* data, size_t size) {
  WireSource source = MemorySource(data, size);
  if (SyncToMarkerOn(source) != kOk) return false;
  uint8_t header[kFrameHeaderSize];
  if (ReadFrom(source, header, sizeof header) != kOk) return false;
  switch (LoadU16(header + 8)) {
    case MsgHello:
    case MsgEndSession:
    case MsgPing:
    case MsgKeepAliveReply:
    case MsgIdle:
    case MsgRestart:
      return true;
    case MsgValueUpdate:
    case MsgAttributes:
      return EntriesThere(source);
    case MsgLayoutSettings:
      return LayoutRecordsThere(source);
    default:  // lists, files, session texts and unknown ids go to the receiver thread
      return false;
  }
}
