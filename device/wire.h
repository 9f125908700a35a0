// Byte-level helpers of the device: little-endian writing and bounded reading, frames, and
// the text encodings of the wire (UTF-16LE and the 8-bit code page windows-1252).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvathene_wire.h"

namespace kvtdev {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kFrameMarker[KVT_FRAME_MARKER_SIZE] = {KVT_FRAME_MARKER_BYTES};
inline constexpr size_t kHeaderSize = KVT_FRAME_HEAD_SIZE;  // marker + two words + id + flags
inline constexpr uint32_t kHeaderWord1 = KVT_HEADER_WORD_1;
inline constexpr uint32_t kHeaderWord2 = KVT_HEADER_WORD_2;

// Appends little-endian integers and byte runs.
struct Writer {
  Bytes out;
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Put(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  void Put(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
  // u32 length, then the bytes.
  void Counted(const Bytes& b);
};

// Reads little-endian integers from a bounded range; a read past the end fails (ok false)
// and yields 0.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;
  Reader(const uint8_t* data, size_t size) : p(data), n(size) {}
  size_t Left() const { return pos <= n ? n - pos : 0; }
  bool Has(size_t k) const { return Left() >= k; }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Takes k bytes (fails without moving when fewer are left).
  const uint8_t* Take(size_t k);
};

uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);

// A whole frame: marker, header words, id, flags, payload.
Bytes MakeFrame(uint16_t msg_id, uint16_t flags, const Bytes& payload);

// Text conversions. UTF-8 is the panel file's encoding; invalid sequences become U+FFFD,
// characters outside windows-1252 become '?'.
std::u32string Utf8ToCodepoints(std::string_view utf8);
std::string CodepointsToUtf8(const std::u32string& cps);
Bytes EncodeUtf16(std::string_view utf8);              // UTF-16LE, no terminator
Bytes EncodeCp1252(std::string_view utf8);             // one byte per character, no terminator
std::string DecodeUtf16(const uint8_t* p, size_t n);   // stops at a zero character
std::string DecodeCp1252(const uint8_t* p, size_t n);  // stops at a zero byte
// The wire form of a control's string: UTF-16LE when wide, else windows-1252.
Bytes EncodeText(std::string_view utf8, bool wide);
std::string DecodeText(const uint8_t* p, size_t n, bool wide);
// The first character of utf8 that windows-1252 cannot carry, or 0 when there is none.
char32_t FirstNonCp1252(std::string_view utf8);
// Characters of utf8 in the wire form's units (UTF-16 units or bytes).
size_t TextUnits(std::string_view utf8, bool wide);

}  // namespace kvtdev
