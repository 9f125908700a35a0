#include "wire.h"

#include <cstring>

namespace kvtdev {

void Writer::U16(uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::Counted(const Bytes& b) {
  U32(static_cast<uint32_t>(b.size()));
  Put(b);
}

uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const uint8_t* Reader::Take(size_t k) {
  if (!ok || !Has(k)) {
    ok = false;
    return nullptr;
  }
  const uint8_t* at = p + pos;
  pos += k;
  return at;
}

uint8_t Reader::U8() {
  const uint8_t* at = Take(1);
  return at ? at[0] : 0;
}

uint16_t Reader::U16() {
  const uint8_t* at = Take(2);
  return at ? GetU16(at) : 0;
}

uint32_t Reader::U32() {
  const uint8_t* at = Take(4);
  return at ? GetU32(at) : 0;
}

Bytes MakeFrame(uint16_t msg_id, uint16_t flags, const Bytes& payload) {
  Writer w;
  w.Put(kFrameMarker, sizeof kFrameMarker);
  w.U32(kHeaderWord1);
  w.U32(kHeaderWord2);
  w.U16(msg_id);
  w.U16(flags);
  w.Put(payload);
  return std::move(w.out);
}

namespace {

// windows-1252 bytes 0x80..0x9F; the five unassigned ones map to the C1 control of the
// same value, as common converters do.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint8_t ToCp1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) return static_cast<uint8_t>(0x80 + i);
  }
  return '?';
}

char32_t FromCp1252(uint8_t b) {
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
}

}  // namespace

std::u32string Utf8ToCodepoints(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      uint8_t t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    if (!good || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

std::string CodepointsToUtf8(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Bytes EncodeUtf16(std::string_view utf8) {
  Writer w;
  for (char32_t c : Utf8ToCodepoints(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      w.U16(static_cast<uint16_t>(0xD800 + (c >> 10)));
      w.U16(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      w.U16(static_cast<uint16_t>(c));
    }
  }
  return std::move(w.out);
}

char32_t FirstNonCp1252(std::string_view utf8) {
  for (char32_t c : Utf8ToCodepoints(utf8)) {
    if (c != '?' && ToCp1252(c) == '?') return c;
  }
  return 0;
}

Bytes EncodeCp1252(std::string_view utf8) {
  Bytes out;
  for (char32_t c : Utf8ToCodepoints(utf8)) out.push_back(ToCp1252(c));
  return out;
}

std::string DecodeUtf16(const uint8_t* p, size_t n) {
  std::u32string cps;
  for (size_t i = 0; i + 1 < n; i += 2) {
    char32_t u = GetU16(p + i);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      char32_t lo = GetU16(p + i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cps.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    cps.push_back((u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return CodepointsToUtf8(cps);
}

std::string DecodeCp1252(const uint8_t* p, size_t n) {
  std::u32string cps;
  for (size_t i = 0; i < n && p[i] != 0; ++i) cps.push_back(FromCp1252(p[i]));
  return CodepointsToUtf8(cps);
}

Bytes EncodeText(std::string_view utf8, bool wide) {
  return wide ? EncodeUtf16(utf8) : EncodeCp1252(utf8);
}

std::string DecodeText(const uint8_t* p, size_t n, bool wide) {
  return wide ? DecodeUtf16(p, n) : DecodeCp1252(p, n);
}

size_t TextUnits(std::string_view utf8, bool wide) {
  return wide ? EncodeUtf16(utf8).size() / 2 : Utf8ToCodepoints(utf8).size();
}

}  // namespace kvtdev
