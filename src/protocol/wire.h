// Internals of the protocol shared by its source files, the tests, the fuzz
// targets and the benchmarks: the byte source the decoders read from (the
// session socket or a memory buffer), the field section of a control block,
// and the decoders and encoders in a form that takes the source explicitly.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/controls.h"
#include "platform/io/stream.h"
#include "platform/sys/locks.h"

// Where a decoder reads: a stream (buffered: one read takes what is there) or
// a memory block (its end is the end of the stream).
struct WireSource {
  ByteStream* stream = nullptr;
  // Set at every read that takes bytes from the stream: they show the device
  // alive to the keep-alive check. May be null.
  std::atomic<bool>* arrived = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  std::vector<uint8_t> buffer;  // stream mode: bytes read ahead
};
WireSource MemorySource(const void* data, size_t size);
// Fills exactly n bytes; 0, or kConnectionGone at the end or on an error.
[[nodiscard]] int ReadFrom(WireSource& source, void* out, size_t n);
[[nodiscard]] int ReadU32(WireSource& source, uint32_t* value);

// A valid pointer for empty buffers (memcpy and friends want one).
inline const uint8_t* BytesOf(const std::vector<uint8_t>& bytes) {
  static const uint8_t kNone[8] = {};
  return bytes.empty() ? kNone : bytes.data();
}

// Little-endian loads.
inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Little-endian stores.
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void AppendU16(std::string* out, uint16_t v);
void AppendU32(std::string* out, uint32_t v);

// UTF-16LE bytes (an odd last byte dropped) to text.
std::u16string Utf16FromLe(const uint8_t* bytes, size_t n);
// 8-bit text in the system code page, or UTF-16LE, to text.
std::u16string WireText(const uint8_t* bytes, size_t n, bool wide);

// The field section of one control block, parsed once: for each tag byte the
// last field with it. Fields are clamped to the block.
struct FieldSection {
  struct Field {
    const uint8_t* data;
    uint32_t length;
  };
  std::array<int16_t, 256> last{};  // index into fields + 1, 0 = absent
  std::vector<Field> fields;
};
// 0, or kBadInput when K is beyond kMaxFieldCount.
[[nodiscard]] int ParseFieldSection(const uint8_t* begin, const uint8_t* end,
                                    FieldSection* section);
// The field as text; unchanged when absent. True when present.
bool ReadStringField(std::u16string* destination, const FieldSection& section, uint8_t tag,
                     bool wide);
// The first min(length, width) bytes into a little-endian integer starting
// at 0; unchanged when absent. True when present.
bool ReadIntField(void* destination, size_t width, const FieldSection& section, uint8_t tag);

// One control block into a zeroed record. 0, or kBadInput when a size in it
// is beyond the limits (the record is then left valid but partial).
[[nodiscard]] int DecodeControlBlock(const uint8_t* block, size_t length, ControlRecord* record);
// Bytes a decoded record holds in its buffers.
uint64_t RecordBytes(const ControlRecord& record);

struct Session;

// The decoders of the inbound messages, each applying what it reads from
// `source` to the session. A source of a link the session no longer has (a
// run left over from an ended session) leaves the session alone.
[[nodiscard]] int DecodeControlListFrom(Session& session, WireSource& source);
[[nodiscard]] int DecodeValueUpdateFrom(Session& session, WireSource& source);
[[nodiscard]] int DecodeAttributesFrom(Session& session, WireSource& source);
[[nodiscard]] int DecodeFilesFrom(Session& session, WireSource& source);
[[nodiscard]] int DecodeSessionInfoFrom(Session& session, WireSource& source,
                                        uint16_t header_flags);
[[nodiscard]] int DecodeLayoutSettingsFrom(Session& session, WireSource& source);

// Applies one inbound value or attribute entry to a record of type 1..14 of
// the live list. ApplyValue returns the value to give the internal report
// with when the type takes no inbound value, else 0.
[[nodiscard]] int ApplyValue(Controls& controls, ControlRecord* record, const uint8_t* value,
                             uint32_t length) REQUIRES(controls.lock);
void ApplyAttributes(ControlRecord* record, const uint8_t* value, uint32_t length);
// The outbound value of a record: 0 with the bytes, or kNotApplicable /
// kImageNotClickable (reported) when the record cannot be sent.
[[nodiscard]] int EncodeValue(const ControlRecord& record, std::string* value);

// False when `source` reads a link the session no longer has: such a run
// leaves the control list alone. A memory source is always current.
bool IsRunCurrent(Session& session, const WireSource& source);

// Reads until the last 8 bytes read are the frame marker: 0 or the read code.
[[nodiscard]] int SyncToMarkerOn(WireSource& source);

// True when `size` bytes read ahead from the stream hold the whole next frame
// and it is one of the small messages that apply without waiting for anyone
// (header-only messages, value updates, attributes, layout settings): a run
// for it never waits on the stream.
bool HoldsWholeFrame(const uint8_t* data, size_t size);

// One receiver run on `source`: reads one frame and applies it to the
// session. Returns true with the event when one is to be posted, false when
// the connection went.
bool ReceiveFrameFrom(Session& session, WireSource& source, int32_t* event);

// Whether a frame can go out now: 0, kNoSocket without a link, kSendFailed
// once the link broke.
int SendReadiness(Session& session);

// Posts `message` to the window the session's receiver posts to; false when
// none.
bool PostToPanel(Session& session, uint32_t message);
// False when the session's last MsgFiles left a file unsaved (it is then not
// acknowledged).
bool LastFilesSaved(Session& session);
